#ifndef VELARION_APP_VELARION_APP_H
#define VELARION_APP_VELARION_APP_H

#include <Application.h>

// The application: started, it puts the Deskbar item in place and quits.
class VelarionApp : public BApplication
{
public:
	VelarionApp();
	virtual ~VelarionApp();
};

#endif
