#ifndef _BE_INCLUDE_APPLICATION_H
#define _BE_INCLUDE_APPLICATION_H

#include <string>

#include <Looper.h>

struct app_info;

// The program's own looper. Unlike other loopers it runs in the thread that
// calls Run, and quitting ends Run without deleting the object.
class BApplication : public BLooper
{
public:
	BApplication(const char* signature);
	virtual ~BApplication();

	status_t InitCheck() const;

	// Runs the message loop in the calling thread until the application quits.
	virtual thread_id Run();
	virtual void Quit();
	virtual bool QuitRequested();

	// The running program's signature, flags and file.
	status_t GetAppInfo(app_info* info) const;

private:
	std::string fSignature;
	status_t fInitStatus;
};

extern BApplication* be_app;

#endif
