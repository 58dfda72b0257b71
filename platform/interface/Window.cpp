/*
 * Owns a flat list of views and, on the window's own thread, attaches them, has them drawn and
 * hands them mouse events. Adding a view to a shown window attaches it at once on that thread, or
 * by a posted message from another; before Show it just waits in the list. Attaching marks a view
 * for drawing, and UpdateIfNeeded then draws the marked ones. Later requests come through
 * _RequestUpdate, which keeps at most one update message pending.
 */
#include <Window.h>

#include <algorithm>
#include <cstring>

#include <AppDefs.h>
#include <Message.h>
#include <View.h>

namespace {

// The window's own bookkeeping, posted to itself so that it happens on its
// thread; never seen by a view.
const uint32 kMsgAttachViews = '_VAT';
const uint32 kMsgUpdateViews = '_UPD';

} // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags,
                 uint32 /*workspace*/)
    : BLooper(title, B_DISPLAY_PRIORITY), fTitle(title != NULL ? title : ""), fFrame(frame),
      fType(type), fFlags(flags), fShown(false), fUpdateRequested(false)
{
}

// The views go with the window.
BWindow::~BWindow()
{
	while (!fChildren.empty()) {
		BView* view = fChildren.back();
		// Removing first clears the view's fWindow, so its destructor does not call back into
		// RemoveChild.
		RemoveChild(view);
		delete view;
	}
}

#pragma mark - Views

// The window takes ownership and deletes the view in its destructor. NULL or a view that already
// has a window is ignored.
void BWindow::AddChild(BView* view)
{
	if (view == NULL || view->fWindow != NULL)
		return;

	fChildren.push_back(view);
	AddHandler(view);
	view->fWindow = this;
	view->fAttached = false;
	view->fNeedsUpdate = false;

	if (!fShown)
		return;
	if (find_thread(NULL) == Thread()) {
		_AttachPending();
		UpdateIfNeeded();
	} else
		PostMessage(kMsgAttachViews);
}

// Takes the view off the list without deleting it, so ownership goes back to the caller.
bool BWindow::RemoveChild(BView* view)
{
	std::vector<BView*>::iterator found = std::find(fChildren.begin(), fChildren.end(), view);
	if (found == fChildren.end())
		return false;

	fChildren.erase(found);
	RemoveHandler(view);
	view->fWindow = NULL;
	view->fAttached = false;
	view->fNeedsUpdate = false;
	return true;
}

int32 BWindow::CountChildren() const
{
	return (int32)fChildren.size();
}

BView* BWindow::ChildAt(int32 index) const
{
	if (index < 0 || index >= CountChildren())
		return NULL;
	return fChildren[index];
}

BView* BWindow::FindView(const char* name) const
{
	if (name == NULL)
		return NULL;
	for (BView* view : fChildren) {
		if (view->Name() != NULL && strcmp(view->Name(), name) == 0)
			return view;
	}
	return NULL;
}

#pragma mark - Window

void BWindow::Show()
{
	if (fShown)
		return;
	// Must be set before the loop runs, since _RequestUpdate drops requests while it is false. It
	// also makes a second Show do nothing.
	fShown = true;
	if (!fChildren.empty())
		PostMessage(kMsgAttachViews);
	Run();
}

const char* BWindow::Title() const
{
	return fTitle.c_str();
}

BRect BWindow::Frame() const
{
	return fFrame;
}

void BWindow::MoveTo(BPoint where)
{
	fFrame.OffsetTo(where.x, where.y);
}

void BWindow::MoveTo(float x, float y)
{
	fFrame.OffsetTo(x, y);
}

BPoint BWindow::ConvertToScreen(BPoint point) const
{
	return point + fFrame.LeftTop();
}

BRect BWindow::ConvertToScreen(BRect rect) const
{
	return rect.OffsetByCopy(fFrame.left, fFrame.top);
}

void BWindow::UpdateIfNeeded()
{
	if (find_thread(NULL) != Thread())
		return;
	// Cleared before the drawing, so that an Invalidate from within a Draw can post a new message.
	fUpdateRequested = false;

	// A view that asks to be drawn again from its Draw is drawn with the next
	// request, not in this loop.
	std::vector<BView*> pending;
	for (BView* view : fChildren) {
		if (view->fAttached && view->fNeedsUpdate)
			pending.push_back(view);
	}
	for (BView* view : pending) {
		// An earlier Draw in this loop may have removed or deleted the view; the check compares
		// addresses and does not touch the object.
		if (!_IsChild(view))
			continue;
		view->fNeedsUpdate = false;
		view->_Update();
	}
}

#pragma mark - Messages

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
	switch (message->what) {
	case kMsgAttachViews:
		_AttachPending();
		UpdateIfNeeded();
		return;

	case kMsgUpdateViews:
		UpdateIfNeeded();
		return;

	case B_MOUSE_DOWN:
	case B_MOUSE_MOVED: {
		BPoint where;
		message->FindPoint("where", &where);
		BView* view = NULL;
		// A message sent to a view itself has its point used as it is. Otherwise the point is in
		// window coordinates: (30, 25) over a view at (10, 20) becomes (20, 5).
		if (_IsChild(handler))
			view = static_cast<BView*>(handler);
		else if (handler == this || handler == NULL) {
			view = _ViewAt(where);
			if (view != NULL)
				where -= view->Frame().LeftTop();
		}
		if (view == NULL || !view->fAttached)
			break;

		if (message->what == B_MOUSE_DOWN)
			view->MouseDown(where);
		else {
			int32 transit;
			if (message->FindInt32("be:transit", &transit) != B_OK)
				transit = B_INSIDE_VIEW;
			view->MouseMoved(where, (uint32)transit, NULL);
		}
		return;
	}
	}

	BLooper::DispatchMessage(message, handler);
}

void BWindow::_AttachPending()
{
	// AttachedToWindow may add or remove views, so look afresh each time.
	for (;;) {
		std::vector<BView*>::iterator next = std::find_if(
		    fChildren.begin(), fChildren.end(), [](BView* view) { return !view->fAttached; });
		if (next == fChildren.end())
			break;
		BView* view = *next;
		// Set before the hook runs, so the next search, or a nested call from AddChild inside the
		// hook, passes over this view.
		view->fAttached = true;
		view->fNeedsUpdate = true;
		view->AttachedToWindow();
	}
}

void BWindow::_RequestUpdate()
{
	if (!fShown || fUpdateRequested)
		return;
	fUpdateRequested = true;
	PostMessage(kMsgUpdateViews);
}

bool BWindow::_IsChild(const BHandler* handler) const
{
	return handler != NULL &&
	       std::find(fChildren.begin(), fChildren.end(), handler) != fChildren.end();
}

BView* BWindow::_ViewAt(BPoint windowPoint) const
{
	// The view added last lies on top.
	for (std::vector<BView*>::const_reverse_iterator view = fChildren.rbegin();
	     view != fChildren.rend(); ++view) {
		if ((*view)->Frame().Contains(windowPoint))
			return *view;
	}
	return NULL;
}
