#include <FrontEnd.h>

#include <atomic>

namespace BPrivate {

static std::atomic<FrontEnd*> sFrontEnd{NULL};

FrontEnd::~FrontEnd() = default;

void FrontEnd::ViewDeleted(BView*) {}

void FrontEnd::ViewToolTipChanged(BView*, const char*) {}

FrontEnd* SetFrontEnd(FrontEnd* frontEnd)
{
	return sFrontEnd.exchange(frontEnd);
}

FrontEnd* CurrentFrontEnd()
{
	return sFrontEnd.load();
}

} // namespace BPrivate
