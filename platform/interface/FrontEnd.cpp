/*
 * Keeps the process-wide current front end in an atomic pointer; set_front_end() hands back the
 * previous one, so callers can restore it.
 */
#include <FrontEnd.h>

#include <atomic>

namespace BPrivate {

static std::atomic<FrontEnd*> sFrontEnd{NULL};

FrontEnd::~FrontEnd() = default;

void FrontEnd::ViewDeleted(BView*) {}

void FrontEnd::ViewToolTipChanged(BView*, const char*) {}

FrontEnd* set_front_end(FrontEnd* frontEnd)
{
	return sFrontEnd.exchange(frontEnd);
}

FrontEnd* current_front_end()
{
	return sFrontEnd.load();
}

} // namespace BPrivate
