#ifndef _BE_INCLUDE_VIEW_H
#define _BE_INCLUDE_VIEW_H

#include <string>
#include <vector>

#include <GraphicsDefs.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Point.h>
#include <Rect.h>

class BBitmap;
class BMessage;
class BWindow;

// Resizing modes.
enum { B_FOLLOW_NONE = 0 };

// View flags.
enum { B_WILL_DRAW = 0x20000000 };

// A rectangle of a window that draws itself and takes the window's events.
//
// Every hook runs on the window's thread with the window locked. A view draws
// into an RGBA image the size of its bounds; after each update the window hands
// that image to the front end. Drawing calls made outside Draw change the image
// too; the front end sees them with the next update.
class BView : public BHandler
{
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	BView(BMessage* archive);
	virtual ~BView();

	static BArchivable* Instantiate(BMessage* archive);
	// Stores the frame, the resizing mode and the flags on top of what the
	// handler stores (the name and the class).
	virtual status_t Archive(BMessage* archive, bool deep = true) const;

	virtual void AttachedToWindow();
	virtual void Draw(BRect updateRect);
	virtual void MouseDown(BPoint where);
	virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);
	virtual void MessageReceived(BMessage* message);

	BWindow* Window() const;

	// The frame is in the window's coordinates; the bounds are the view's own.
	BRect Bounds() const;
	BRect Frame() const;
	void MoveTo(BPoint where);
	void MoveTo(float x, float y);
	uint32 Flags() const;
	uint32 ResizingMode() const;

	BPoint ConvertToScreen(BPoint point) const;
	void ConvertToScreen(BPoint* point) const;
	BRect ConvertToScreen(BRect rect) const;
	void ConvertToScreen(BRect* rect) const;

	// Asks the window to draw the view again, on its thread.
	void Invalidate();

	// What the view's tooltip says (the front end puts the item's name above
	// it); "" for nothing more than the name. On the window's thread.
	void SetToolTip(const char* text);
	const char* ToolTip() const;

	// B_TRANSPARENT_COLOR as the view colour leaves the image as it was before
	// each update instead of filling it.
	void SetViewColor(rgb_color color);
	void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	rgb_color ViewColor() const;
	void SetHighColor(rgb_color color);
	void SetHighColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	void SetLowColor(rgb_color color);
	void SetLowColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	void SetDrawingMode(drawing_mode mode);

	// A set pattern bit paints the high colour, a clear one the low colour.
	void FillRect(BRect rect, pattern fill = B_SOLID_HIGH);
	// Scales the whole bitmap into dest (nearest pixel). B_OP_ALPHA blends it by
	// its alpha channel, B_OP_OVER leaves out its fully transparent pixels.
	void DrawBitmap(const BBitmap* bitmap, BRect dest);

private:
	friend class BWindow;

	BView(const BView&);
	BView& operator=(const BView&);

	void _Init();
	void _PrepareImage();
	void _PutPixel(int32 x, int32 y, rgb_color source, bool opaque);
	void _Update();

	BWindow* fWindow;
	BRect fFrame;
	uint32 fResizingMode;
	uint32 fFlags;
	rgb_color fViewColor;
	rgb_color fHighColor;
	rgb_color fLowColor;
	drawing_mode fDrawingMode;
	std::string fToolTip;

	// Owned by the window's thread: the image, and the states of the window's
	// bookkeeping for this view.
	std::vector<uint8> fImage;
	int32 fImageWidth;
	int32 fImageHeight;
	bool fAttached;
	bool fNeedsUpdate;
};

#endif
