// The module's entry point: the host finds make_desktop_module by name after
// loading the module, and drives the desktop front end through it.

#include <DesktopModule.h>

#include "DesktopFrontEnd.h"

namespace BPrivate {

namespace {

class QtDesktopModule : public DesktopModule
{
public:
	FrontEnd* Installable() override { return &fFrontEnd; }
	int Run(BWindow* shelf) override { return fFrontEnd.Run(shelf); }
	void Quit() override { fFrontEnd.Quit(); }
	void ForgetView(const BView* view) override { fFrontEnd.ForgetView(view); }

private:
	DesktopFrontEnd fFrontEnd;
};

} // namespace

} // namespace BPrivate

extern "C" BPrivate::DesktopModule* make_desktop_module()
{
	return new BPrivate::QtDesktopModule();
}
