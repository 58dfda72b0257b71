/*
 * Attaches small views to a live window, lets them paint, then reads back the pixels that reached
 * the front end and compares them one by one with expected colours. A test hands its painting to
 * the view as a function before AddView, since the pixels are read right after that call. Later
 * changes go through Redraw, which forces an update on the window's thread before it reads. The
 * last tests check how often and on which thread drawing runs, and how view points map to the
 * screen.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <Bitmap.h>
#include <View.h>
#include <Window.h>

#include "ViewTestWindow.h"

using velarion_test::ViewTestWindow;

namespace {

struct Rgba
{
	uint8 red, green, blue, alpha;
	// Alpha takes part, so a pixel with the right colour but the wrong opacity fails.
	bool operator==(const Rgba& o) const
	{
		return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
	}
};

std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
	// A uint8 would print as a character, hence the casts.
	return out << "(" << int(c.red) << "," << int(c.green) << "," << int(c.blue) << ","
	           << int(c.alpha) << ")";
}

const Rgba kGrey = {185, 185, 185, 255};
const Rgba kRed = {255, 0, 0, 255};
const Rgba kBlue = {0, 0, 255, 255};
const Rgba kWhite = {255, 255, 255, 255};

// A view whose Draw runs whatever the test gives it.
class SketchView : public BView
{
public:
	// A test that passes 0 for the flags gets a view that never asked to draw.
	SketchView(BRect frame, uint32 flags = B_WILL_DRAW)
	    : BView(frame, "sketch", B_FOLLOW_NONE, flags)
	{
	}

	// May stay empty: Draw then only counts.
	std::function<void(BView*)> sketch;
	int draws = 0;

	virtual void Draw(BRect)
	{
		draws++;
		if (sketch)
			sketch(this);
	}
};

// A bitmap from pixels given row by row, red first.
BBitmap* make_bitmap(int32 width, int32 height, const std::vector<Rgba>& pixels)
{
	// BRect includes its right and bottom edges, so a width of 2 needs a right edge of 1. The
	// caller owns the bitmap.
	BBitmap* bitmap = new BBitmap(BRect(0, 0, float(width - 1), float(height - 1)), B_RGBA32);
	uint8* bits = static_cast<uint8*>(bitmap->Bits());
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++) {
			const Rgba& c = pixels[y * width + x];
			// Rows are stepped by BytesPerRow, not width * 4, as a bitmap may pad its rows.
			// B_RGBA32 keeps blue first in memory, the reverse of the order in Rgba.
			uint8* pixel = bits + ptrdiff_t{y} * bitmap->BytesPerRow() + ptrdiff_t{x} * 4;
			pixel[0] = c.blue;
			pixel[1] = c.green;
			pixel[2] = c.red;
			pixel[3] = c.alpha;
		}
	}
	return bitmap;
}

class ViewDrawing : public testing::Test
{
protected:
	ViewTestWindow window;

	// Draws the view again and returns what the front end got.
	std::vector<Rgba> Redraw(SketchView* view, int32* width = NULL)
	{
		// The update is forced here instead of being left to the window's next turn, so that the
		// read below doesn't get the old image.
		window.RunInWindow([view] {
			view->Invalidate();
			view->Window()->UpdateIfNeeded();
		});
		return Pixels(view, width);
	}

	// The result is one flat list: the pixel at column x of row y is at y * width + x.
	std::vector<Rgba> Pixels(BView* view, int32* width = NULL)
	{
		std::vector<uint8> rgba;
		int32 w = 0, h = 0;
		// EXPECT rather than ASSERT, which can't be used in a function that returns a value; a
		// failed read is noted and the test goes on.
		EXPECT_TRUE(window.FrontEnd().ViewPixels(view, &rgba, &w, &h));
		if (width != NULL)
			*width = w;
		std::vector<Rgba> pixels;
		// Adding 3 to i, rather than taking it from the size, keeps an empty buffer from wrapping
		// the unsigned sum.
		for (size_t i = 0; i + 3 < rgba.size(); i += 4)
			pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
		return pixels;
	}
};

// Both edges count: columns 2 to 4 and rows 1 to 2 make six grey pixels out of 32.
TEST_F(ViewDrawing, FillRectCoversItsPixelsInclusively)
{
	SketchView* view = new SketchView(BRect(0, 0, 7, 3));
	view->SetViewColor(255, 255, 255);
	view->sketch = [](BView* v) {
		v->SetHighColor(185, 185, 185);
		v->FillRect(BRect(2, 1, 4, 2));
	};
	window.AddView(view);

	int32 width = 0;
	std::vector<Rgba> pixels = Pixels(view, &width);
	// The loops index up to 31, so a wrong size must end the test here.
	ASSERT_EQ(8, width);
	ASSERT_EQ(32u, pixels.size());
	for (int32 y = 0; y < 4; y++) {
		for (int32 x = 0; x < 8; x++) {
			bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 2;
			EXPECT_EQ(inside ? kGrey : kWhite, pixels[y * 8 + x]) << x << "," << y;
		}
	}
}

TEST_F(ViewDrawing, PatternsPaintHighAndLowColours)
{
	SketchView* view = new SketchView(BRect(0, 0, 3, 1));
	view->sketch = [](BView* v) {
		v->SetHighColor(255, 0, 0);
		v->SetLowColor(0, 0, 255);
		v->FillRect(v->Bounds(), B_MIXED_COLORS);
	};
	window.AddView(view);

	std::vector<Rgba> pixels = Pixels(view);
	// 0xaa over 0x55: the first row starts with the high colour, the next with the low.
	std::vector<Rgba> expected = {kRed, kBlue, kRed, kBlue, kBlue, kRed, kBlue, kRed};
	EXPECT_EQ(expected, pixels);
}

// Each source pixel becomes a block of two by two. The centre of column 2 is 2.5, which maps to
// 2.5 * 2 / 4 = 1.25, so it shows source column 1.
TEST_F(ViewDrawing, BitmapIsScaledIntoTheDestination)
{
	std::unique_ptr<BBitmap> small(make_bitmap(2, 2, {kRed, kBlue, kWhite, kGrey}));
	SketchView* view = new SketchView(BRect(0, 0, 3, 3));
	view->sketch = [&small](BView* v) {
		v->SetDrawingMode(B_OP_COPY);
		v->DrawBitmap(small.get(), v->Bounds());
	};
	window.AddView(view);

	std::vector<Rgba> pixels = Pixels(view);
	const Rgba expected[4][4] = {
	    {kRed, kRed, kBlue, kBlue},
	    {kRed, kRed, kBlue, kBlue},
	    {kWhite, kWhite, kGrey, kGrey},
	    {kWhite, kWhite, kGrey, kGrey},
	};
	for (int y = 0; y < 4; y++) {
		for (int x = 0; x < 4; x++)
			EXPECT_EQ(expected[y][x], pixels[y * 4 + x]) << x << "," << y;
	}
}

// Halving four pixels to two puts the centres at 0.5 * 2 = 1 and 1.5 * 2 = 3, so only source rows
// and columns 1 and 3 are seen. The coloured pixels sit there, and the fourth sample, at 3,3,
// stays white.
TEST_F(ViewDrawing, BitmapShrinksToThePixelsUnderEachCentre)
{
	std::vector<Rgba> source(16, kWhite);
	source[1 * 4 + 1] = kRed;
	source[1 * 4 + 3] = kBlue;
	source[3 * 4 + 1] = kGrey;
	std::unique_ptr<BBitmap> large(make_bitmap(4, 4, source));
	SketchView* view = new SketchView(BRect(0, 0, 3, 3));
	// Black occurs nowhere in the source, so it shows which pixels the bitmap left alone.
	view->SetViewColor(0, 0, 0);
	view->sketch = [&large](BView* v) { v->DrawBitmap(large.get(), BRect(1, 1, 2, 2)); };
	window.AddView(view);

	std::vector<Rgba> pixels = Pixels(view);
	const Rgba black = {0, 0, 0, 255};
	EXPECT_EQ(black, pixels[0]);
	EXPECT_EQ(kRed, pixels[1 * 4 + 1]);
	EXPECT_EQ(kBlue, pixels[1 * 4 + 2]);
	EXPECT_EQ(kGrey, pixels[2 * 4 + 1]);
	EXPECT_EQ(kWhite, pixels[2 * 4 + 2]);
	EXPECT_EQ(black, pixels[3 * 4 + 3]);
}

struct BlendCase
{
	// Also becomes part of the test's name, so it must be unique and hold only letters, digits and
	// spaces.
	const char* name;
	drawing_mode mode;
	Rgba source;
	Rgba expected;
};

void PrintTo(const BlendCase& c, std::ostream* out)
{
	*out << c.name;
}

// Over the grey background, rounded to the nearest value.
const BlendCase kBlendCases[] = {
    {"alpha half", B_OP_ALPHA, {255, 0, 0, 128}, {220, 92, 92, 255}},
    {"alpha none", B_OP_ALPHA, {255, 0, 0, 0}, kGrey},
    {"alpha full", B_OP_ALPHA, {10, 20, 30, 255}, {10, 20, 30, 255}},
    {"alpha quarter", B_OP_ALPHA, {0, 0, 0, 64}, {139, 139, 139, 255}},
    {"copy keeps alpha", B_OP_COPY, {255, 0, 0, 128}, {255, 0, 0, 128}},
    {"over skips transparent", B_OP_OVER, {255, 0, 0, 0}, kGrey},
    {"over paints the rest", B_OP_OVER, {255, 0, 0, 1}, {255, 0, 0, 1}},
    // The background is also the high colour; the low colour is white.
    {"erase paints the low colour", B_OP_ERASE, {100, 200, 50, 255}, kWhite},
    {"invert", B_OP_INVERT, {100, 200, 50, 255}, {70, 70, 70, 255}},
    {"add saturates", B_OP_ADD, {100, 200, 50, 255}, {255, 255, 235, 255}},
    {"subtract stops at zero", B_OP_SUBTRACT, {100, 200, 50, 255}, {85, 0, 135, 255}},
    {"blend averages", B_OP_BLEND, {100, 200, 50, 255}, {142, 192, 117, 255}},
    {"min keeps the darker", B_OP_MIN, {100, 200, 50, 255}, {100, 200, 50, 255}},
    {"max keeps the brighter", B_OP_MAX, {100, 200, 50, 255}, kGrey},
    {"select swaps high for low", B_OP_SELECT, {100, 200, 50, 255}, kWhite},
    {"invert skips transparent", B_OP_INVERT, {100, 200, 50, 0}, kGrey},
};

class BitmapBlending : public ViewDrawing, public testing::WithParamInterface<BlendCase>
{
};

// For "alpha quarter", black at alpha 64 leaves 185 * (255 - 64) / 255 = 138.6 of the grey, which
// gives 139.
TEST_P(BitmapBlending, MixesTheBitmapIntoTheBackground)
{
	const BlendCase& c = GetParam();
	std::unique_ptr<BBitmap> pixel(make_bitmap(1, 1, {c.source}));
	SketchView* view = new SketchView(BRect(0, 0, 1, 1));
	view->sketch = [&pixel, &c](BView* v) {
		// The background is laid down in copy mode before the mode under test is set. The high
		// colour stays grey for the bitmap, and the modes that look at the high and low colours
		// depend on that.
		v->SetDrawingMode(B_OP_COPY);
		v->SetHighColor(185, 185, 185, 255);
		v->FillRect(v->Bounds(), B_SOLID_HIGH);
		v->SetDrawingMode(c.mode);
		// The single pixel is stretched over the whole view, so all four results must agree.
		v->DrawBitmap(pixel.get(), v->Bounds());
	};
	window.AddView(view);

	for (const Rgba& p : Pixels(view))
		EXPECT_EQ(c.expected, p);
}

INSTANTIATE_TEST_SUITE_P(View, BitmapBlending, testing::ValuesIn(kBlendCases),
                         [](const testing::TestParamInfo<BlendCase>& info) {
	                         // Test names can't hold spaces: "alpha half" becomes "alpha_half".
	                         std::string name = info.param.name;
	                         for (char& ch : name) {
		                         if (ch == ' ')
			                         ch = '_';
	                         }
	                         return name;
                         });

// With this view colour nothing is filled in before Draw, so the red pixel of the first drawing
// must outlive the second, which paints only the opposite corner.
TEST_F(ViewDrawing, TransparentViewColourKeepsThePreviousImage)
{
	SketchView* view = new SketchView(BRect(0, 0, 1, 1));
	view->SetViewColor(B_TRANSPARENT_COLOR);
	view->sketch = [](BView* v) {
		v->SetHighColor(255, 0, 0);
		v->FillRect(BRect(0, 0, 0, 0));
	};
	window.AddView(view);
	// Pixels that were never painted are zero in alpha too, unlike opaque black.
	const Rgba untouched = {0, 0, 0, 0};
	EXPECT_EQ((std::vector<Rgba>{kRed, untouched, untouched, untouched}), Pixels(view));

	view->sketch = [](BView* v) {
		v->SetHighColor(0, 0, 255);
		v->FillRect(BRect(1, 1, 1, 1));
	};
	EXPECT_EQ((std::vector<Rgba>{kRed, untouched, untouched, kBlue}), Redraw(view));
}

TEST_F(ViewDrawing, ViewWithoutWillDrawShowsItsViewColourOnly)
{
	SketchView* view = new SketchView(BRect(0, 0, 1, 1), 0);
	view->SetViewColor(185, 185, 185);
	window.AddView(view);

	// The view has no sketch, so the counter is what proves that Draw was never called.
	EXPECT_EQ(0, view->draws);
	EXPECT_EQ(std::vector<Rgba>(4, kGrey), Pixels(view));
}

TEST_F(ViewDrawing, InvalidateDrawsOnTheWindowThread)
{
	SketchView* view = new SketchView(BRect(0, 0, 1, 1));
	thread_id drawingThread = -1;
	view->sketch = [&drawingThread](BView*) { drawingThread = find_thread(NULL); };
	window.AddView(view);
	int drawsAfterAttach = view->draws;
	EXPECT_EQ(1, drawsAfterAttach);

	// Holding the lock keeps the window's thread from serving the first request before the second
	// is made.
	window.Window()->Lock();
	view->Invalidate();
	view->Invalidate();
	window.Window()->Unlock();
	// Lets the window catch up before the counter is read.
	window.Sync();

	// Two requests before the window got to them make one update.
	EXPECT_EQ(drawsAfterAttach + 1, view->draws);
	EXPECT_EQ(window.Window()->Thread(), drawingThread);
}

TEST_F(ViewDrawing, PointsAndRectsConvertToTheScreen)
{
	SketchView* view = new SketchView(BRect(10, 20, 25, 35));
	window.AddView(view);

	// Window origin, view origin and point add up: 100 + 10 + 7 = 117 and 200 + 20 + 3 = 223.
	EXPECT_EQ(BPoint(117, 223), view->ConvertToScreen(BPoint(7, 3)));
	EXPECT_EQ(BRect(110, 220, 125, 235), view->ConvertToScreen(view->Bounds()));
	EXPECT_EQ(BRect(0, 0, 15, 15), view->Bounds());

	// Moving both shows that the conversion uses current positions: 0 + 1 + 7 = 8 and 0 + 2 + 3 =
	// 5.
	window.RunInWindow([view] {
		view->Window()->MoveTo(0, 0);
		view->MoveTo(1, 2);
	});
	BPoint point(7, 3);
	// This form changes the point in place.
	view->ConvertToScreen(&point);
	EXPECT_EQ(BPoint(8, 5), point);
}

} // namespace
