#ifndef _WINDOW_H
#define _WINDOW_H

#include <string>
#include <vector>

#include <Looper.h>
#include <Rect.h>

class BView;

enum window_type {
	B_UNTYPED_WINDOW = 0,
	B_TITLED_WINDOW = 1,
	B_MODAL_WINDOW = 3,
	B_DOCUMENT_WINDOW = 11,
	B_BORDERED_WINDOW = 20,
	B_FLOATING_WINDOW = 21
};

#define B_CURRENT_WORKSPACE 0
#define B_ALL_WORKSPACES 0xffffffff

// A looper that holds views. Its thread starts with the first Show; from then
// on it runs every hook of its views, with the window locked.
//
// Mouse messages: B_MOUSE_DOWN and B_MOUSE_MOVED carry "where" (BPoint) and
// "buttons" (int32); B_MOUSE_MOVED may add "be:transit" (int32). "where" is in
// the coordinates of the view that the message is aimed at; a message aimed at
// the window itself has "where" in window coordinates and goes to the view
// under that point.
class BWindow : public BLooper
{
public:
	// frame: the window's content area, in screen coordinates.
	BWindow(BRect frame, const char* title, window_type type, uint32 flags,
	        uint32 workspace = B_CURRENT_WORKSPACE);
	virtual ~BWindow();

	// Takes the view; called with the window locked (or before the first Show).
	// The view's AttachedToWindow runs on the window's thread, and the view is
	// drawn after it.
	void AddChild(BView* view);
	// Gives the view back to the caller.
	bool RemoveChild(BView* view);
	int32 CountChildren() const;
	BView* ChildAt(int32 index) const;
	BView* FindView(const char* name) const;

	// Starts the window's thread the first time.
	void Show();

	const char* Title() const;
	BRect Frame() const;
	void MoveTo(BPoint where);
	void MoveTo(float x, float y);
	BPoint ConvertToScreen(BPoint point) const;
	BRect ConvertToScreen(BRect rect) const;

	// Draws, on the window's thread and at once, the views that asked for it.
	void UpdateIfNeeded();

	virtual void DispatchMessage(BMessage* message, BHandler* handler);

private:
	friend class BView;

	BWindow(const BWindow&);
	BWindow& operator=(const BWindow&);

	void _AttachPending();
	void _RequestUpdate();
	bool _IsChild(const BHandler* handler) const;
	BView* _ViewAt(BPoint windowPoint) const;

	std::string fTitle;
	BRect fFrame;
	window_type fType;
	uint32 fFlags;
	std::vector<BView*> fChildren;
	bool fShown;
	bool fUpdateRequested;
};

#endif
