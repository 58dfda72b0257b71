/*
 * Gives each view its own pixel image, four bytes per pixel in red, green, blue, alpha order, and
 * draws into it in software. _Update() sizes the image to the frame, fills the background, lets
 * Draw() paint over it and passes the pixels to the front end. Both FillRect() and DrawBitmap()
 * clip to the image and send each pixel through _PutPixel(), which applies the drawing mode. The
 * rest keeps the view's frame, colours, tool tip and archived form, and converts its coordinates
 * to the screen's.
 */
#include <View.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <Bitmap.h>
#include <Message.h>
#include <Window.h>

#include <FrontEnd.h>

namespace {

const char* const kFrameField = "_frame";
const char* const kResizingModeField = "_resize_mode";
const char* const kFlagsField = "_flags";

const rgb_color kDefaultViewColor = {255, 255, 255, 255};
const rgb_color kDefaultHighColor = {0, 0, 0, 255};
const rgb_color kDefaultLowColor = {255, 255, 255, 255};

uint8 clamp(int value)
{
	return (uint8)std::min(255, std::max(0, value));
}

// Used only to compare two colours, so the sum is left undivided. Full green gives 149685 and full
// red 76245, so green counts as brighter.
int brightness(rgb_color color)
{
	// Weights of the eye's sensitivity, in integers.
	return color.red * 299 + color.green * 587 + color.blue * 114;
}

// Source over destination, rounded to the nearest value.
uint8 mix(uint8 source, uint8 destination, int alpha)
{
	// Adding 127 before the division rounds instead of cutting off: source 1 over 0 gives 1 at
	// alpha 128 (255 / 255) and 0 at alpha 127 (254 / 255).
	return (uint8)((source * alpha + destination * (255 - alpha) + 127) / 255);
}

int32 pixel_coordinate(float value)
{
	// Halves round away from zero: 2.5 becomes 3 and -0.5 becomes -1.
	return (int32)std::lround(value);
}

} // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags)
{
	_Init();
}

BView::BView(BMessage* archive)
    : BHandler(archive), fFrame(0, 0, 0, 0), fResizingMode(B_FOLLOW_NONE), fFlags(0)
{
	_Init();
	if (archive == NULL)
		return;

	// A field absent from the archive keeps the default set above, so a partial archive still
	// gives a usable view.
	BRect frame;
	if (archive->FindRect(kFrameField, &frame) == B_OK)
		fFrame = frame;
	int32 value;
	if (archive->FindInt32(kResizingModeField, &value) == B_OK)
		fResizingMode = (uint32)value;
	if (archive->FindInt32(kFlagsField, &value) == B_OK)
		fFlags = (uint32)value;
}

BView::~BView()
{
	// The front end hears of the deletion first, while the view still has its window and image.
	if (BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end())
		frontEnd->ViewDeleted(this);
	if (fWindow != NULL)
		fWindow->RemoveChild(this);
}

void BView::SetToolTip(const char* text)
{
	// NULL counts as empty text and clears the tip. Setting the same text again tells the front
	// end nothing.
	std::string value = text != NULL ? text : "";
	if (value == fToolTip)
		return;
	fToolTip = value;
	if (BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end())
		frontEnd->ViewToolTipChanged(this, fToolTip.c_str());
}

const char* BView::ToolTip() const
{
	return fToolTip.c_str();
}

void BView::_Init()
{
	fWindow = NULL;
	fViewColor = kDefaultViewColor;
	fHighColor = kDefaultHighColor;
	fLowColor = kDefaultLowColor;
	fDrawingMode = B_OP_COPY;
	fImageWidth = 0;
	fImageHeight = 0;
	fAttached = false;
	fNeedsUpdate = false;
}

BArchivable* BView::Instantiate(BMessage* archive)
{
	if (!validate_instantiation(archive, "BView"))
		return NULL;
	return new BView(archive);
}

status_t BView::Archive(BMessage* archive, bool deep) const
{
	// Each field is added only if the step before it succeeded, so the first error is the one
	// returned.
	status_t status = BHandler::Archive(archive, deep);
	if (status == B_OK)
		status = archive->AddRect(kFrameField, fFrame);
	if (status == B_OK)
		status = archive->AddInt32(kResizingModeField, (int32)fResizingMode);
	if (status == B_OK)
		status = archive->AddInt32(kFlagsField, (int32)fFlags);
	return status;
}

#pragma mark - Hooks

void BView::AttachedToWindow() {}

void BView::Draw(BRect /*updateRect*/) {}

void BView::MouseDown(BPoint /*where*/) {}

void BView::MouseMoved(BPoint /*where*/, uint32 /*transit*/, const BMessage* /*dragMessage*/) {}

void BView::MessageReceived(BMessage* message)
{
	BHandler::MessageReceived(message);
}

#pragma mark - Geometry

BWindow* BView::Window() const
{
	return fWindow;
}

BRect BView::Bounds() const
{
	return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

BRect BView::Frame() const
{
	return fFrame;
}

void BView::MoveTo(BPoint where)
{
	// Only the position changes. The image depends on the frame's size alone, so its pixels stay
	// as they are.
	fFrame.OffsetTo(where.x, where.y);
}

void BView::MoveTo(float x, float y)
{
	fFrame.OffsetTo(x, y);
}

uint32 BView::Flags() const
{
	return fFlags;
}

uint32 BView::ResizingMode() const
{
	return fResizingMode;
}

BPoint BView::ConvertToScreen(BPoint point) const
{
	// Goes from the view's coordinates to the window's, then to the screen's. In a view at (10,
	// 20), the point (2, 3) becomes (12, 23) in the window; with no window that is the result.
	point += fFrame.LeftTop();
	if (fWindow != NULL)
		point = fWindow->ConvertToScreen(point);
	return point;
}

void BView::ConvertToScreen(BPoint* point) const
{
	*point = ConvertToScreen(*point);
}

BRect BView::ConvertToScreen(BRect rect) const
{
	// Moving a rectangle keeps its size, so converting the origin gives the offset for all of it.
	BPoint offset = ConvertToScreen(BPoint(0, 0));
	return rect.OffsetByCopy(offset.x, offset.y);
}

void BView::ConvertToScreen(BRect* rect) const
{
	*rect = ConvertToScreen(*rect);
}

void BView::Invalidate()
{
	// The flag is set under the window's lock. A view without a window, or whose window cannot be
	// locked, is left unchanged.
	BWindow* window = fWindow;
	if (window == NULL || !window->Lock())
		return;
	fNeedsUpdate = true;
	window->_RequestUpdate();
	window->Unlock();
}

#pragma mark - Drawing state

void BView::SetViewColor(rgb_color color)
{
	fViewColor = color;
}

void BView::SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetViewColor(rgb_color{red, green, blue, alpha});
}

rgb_color BView::ViewColor() const
{
	return fViewColor;
}

void BView::SetHighColor(rgb_color color)
{
	fHighColor = color;
}

void BView::SetHighColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetHighColor(rgb_color{red, green, blue, alpha});
}

void BView::SetLowColor(rgb_color color)
{
	fLowColor = color;
}

void BView::SetLowColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetLowColor(rgb_color{red, green, blue, alpha});
}

void BView::SetDrawingMode(drawing_mode mode)
{
	fDrawingMode = mode;
}

#pragma mark - Drawing

void BView::FillRect(BRect rect, pattern fill)
{
	_PrepareImage();
	// _PutPixel() does no bounds check, so clipping happens here. Both edges are included: 0 to 3
	// covers four pixels. A rectangle wholly outside leaves an empty range and the loops do
	// nothing.
	int32 left = std::max<int32>(0, pixel_coordinate(rect.left));
	int32 top = std::max<int32>(0, pixel_coordinate(rect.top));
	int32 right = std::min<int32>(fImageWidth - 1, pixel_coordinate(rect.right));
	int32 bottom = std::min<int32>(fImageHeight - 1, pixel_coordinate(rect.bottom));

	for (int32 y = top; y <= bottom; y++) {
		// The 8 by 8 pattern repeats through the & 7: a row byte of 0x80 sets columns 0, 8, 16 and
		// so on.
		for (int32 x = left; x <= right; x++) {
			// Patterns are laid from the view's origin, most significant bit leftmost.
			bool high = (fill.data[y & 7] >> (7 - (x & 7))) & 1;
			// A clear bit paints the low colour in B_OP_COPY and leaves the pixel alone in the
			// other modes.
			_PutPixel(x, y, high ? fHighColor : fLowColor, high);
		}
	}
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect dest)
{
	if (bitmap == NULL || !bitmap->IsValid())
		return;
	_PrepareImage();

	BRect source = bitmap->Bounds();
	// Bounds include both edges, so a width of 31 means 32 pixels.
	int64 sourceWidth = (int64)std::floor(source.Width()) + 1;
	int64 sourceHeight = (int64)std::floor(source.Height()) + 1;
	int32 destLeft = pixel_coordinate(dest.left);
	int32 destTop = pixel_coordinate(dest.top);
	int64 destWidth = pixel_coordinate(dest.right) - destLeft + 1;
	int64 destHeight = pixel_coordinate(dest.bottom) - destTop + 1;
	if (destWidth <= 0 || destHeight <= 0)
		return;

	const uint8* bits = static_cast<const uint8*>(bitmap->Bits());
	bool hasAlpha = bitmap->ColorSpace() == B_RGBA32;
	// Only the loop's range is clipped. Source positions are still counted from destLeft and
	// destTop, so a bitmap partly outside the view keeps its scale and is cut off.
	int32 left = std::max<int32>(0, destLeft);
	int32 top = std::max<int32>(0, destTop);
	int32 right = (int32)std::min<int64>(fImageWidth - 1, destLeft + destWidth - 1);
	int32 bottom = (int32)std::min<int64>(fImageHeight - 1, destTop + destHeight - 1);

	for (int32 y = top; y <= bottom; y++) {
		// The source pixel under the centre of the destination pixel.
		int64 sourceY = ((2 * (y - destTop) + 1) * sourceHeight) / (2 * destHeight);
		const uint8* row = bits + sourceY * bitmap->BytesPerRow();
		for (int32 x = left; x <= right; x++) {
			// Stretching 2 source pixels over 4 picks 0, 0, 1, 1; shrinking 4 to 2 picks 1 and 3.
			// The result stays below sourceWidth, because 2 * (x - destLeft) + 1 is less than 2 *
			// destWidth.
			int64 sourceX = ((2 * (x - destLeft) + 1) * sourceWidth) / (2 * destWidth);
			const uint8* pixel = row + sourceX * 4;
			// Bitmap pixels are read as blue, green, red, alpha, so the order is turned round
			// here. Without an alpha channel the fourth byte is ignored and the pixel is opaque.
			rgb_color color = {pixel[2], pixel[1], pixel[0], hasAlpha ? pixel[3] : (uint8)255};
			_PutPixel(x, y, color, color.alpha != 0);
		}
	}
}

void BView::_PrepareImage()
{
	// A frame width of 99 gives 100 pixels; a width of -1 or less gives none.
	int32 width = std::max<int32>(0, (int32)std::floor(fFrame.Width()) + 1);
	int32 height = std::max<int32>(0, (int32)std::floor(fFrame.Height()) + 1);
	// Drawing calls come through here each time, so an unchanged size must keep what was already
	// drawn. A new size drops it and starts with all bytes zero.
	if (width == fImageWidth && height == fImageHeight)
		return;
	fImageWidth = width;
	fImageHeight = height;
	fImage.assign((size_t)width * height * 4, 0);
}

// opaque: the pixel belongs to the shape (a set pattern bit, or a bitmap pixel
// that is not fully transparent). Only B_OP_COPY paints the rest too.
void BView::_PutPixel(int32 x, int32 y, rgb_color source, bool opaque)
{
	// The caller must have clipped x and y to the image. The cast makes the offset be computed in
	// size_t rather than int32.
	uint8* pixel = &fImage[((size_t)y * fImageWidth + x) * 4];
	rgb_color destination = {pixel[0], pixel[1], pixel[2], pixel[3]};
	rgb_color result = destination;

	if (fDrawingMode == B_OP_COPY)
		result = source;
	else if (!opaque)
		return;

	switch (fDrawingMode) {
	case B_OP_COPY:
		break;
	case B_OP_OVER:
		result = source;
		break;
	case B_OP_ERASE:
		result = fLowColor;
		break;
	// Invert, add, subtract and blend change only the colour channels; the destination's alpha
	// stays.
	case B_OP_INVERT:
		result.red = 255 - destination.red;
		result.green = 255 - destination.green;
		result.blue = 255 - destination.blue;
		break;
	case B_OP_ADD:
		// Sums stop at the ends of the range: 200 + 100 gives 255, and below, 50 - 100 gives 0.
		result.red = clamp(destination.red + source.red);
		result.green = clamp(destination.green + source.green);
		result.blue = clamp(destination.blue + source.blue);
		break;
	case B_OP_SUBTRACT:
		result.red = clamp(destination.red - source.red);
		result.green = clamp(destination.green - source.green);
		result.blue = clamp(destination.blue - source.blue);
		break;
	case B_OP_BLEND:
		result.red = (uint8)((destination.red + source.red) / 2);
		result.green = (uint8)((destination.green + source.green) / 2);
		result.blue = (uint8)((destination.blue + source.blue) / 2);
		break;
	// Min and max take one whole colour, not the lower or higher of each channel. On equal
	// brightness the destination stays.
	case B_OP_MIN:
		if (brightness(source) < brightness(destination))
			result = source;
		break;
	case B_OP_MAX:
		if (brightness(source) > brightness(destination))
			result = source;
		break;
	// Swaps the high and low colours and leaves other colours alone.
	case B_OP_SELECT:
		if (destination == fHighColor)
			result = fLowColor;
		else if (destination == fLowColor)
			result = fHighColor;
		break;
	case B_OP_ALPHA:
		result.red = mix(source.red, destination.red, source.alpha);
		result.green = mix(source.green, destination.green, source.alpha);
		result.blue = mix(source.blue, destination.blue, source.alpha);
		// Moves alpha towards 255 by the source's alpha, so an opaque destination stays opaque.
		result.alpha = mix(255, destination.alpha, source.alpha);
		break;
	}

	pixel[0] = result.red;
	pixel[1] = result.green;
	pixel[2] = result.blue;
	pixel[3] = result.alpha;
}

// On the window's thread: the background, the view's own drawing, and the
// result to the front end.
void BView::_Update()
{
	_PrepareImage();
	// A transparent view colour skips the fill, so the previous drawing stays underneath.
	// Otherwise the fill must come before Draw(), which paints over it.
	if (fViewColor != B_TRANSPARENT_COLOR) {
		for (size_t offset = 0; offset < fImage.size(); offset += 4) {
			fImage[offset] = fViewColor.red;
			fImage[offset + 1] = fViewColor.green;
			fImage[offset + 2] = fViewColor.blue;
			fImage[offset + 3] = fViewColor.alpha;
		}
	}
	if ((fFlags & B_WILL_DRAW) != 0)
		Draw(Bounds());

	BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end();
	// The front end gets a pointer into fImage itself, which later drawing changes in place. An
	// empty image is not sent.
	if (frontEnd != NULL && fImageWidth > 0 && fImageHeight > 0)
		frontEnd->ViewDrawn(this, fImage.data(), fImageWidth, fImageHeight, fImageWidth * 4);
}
