/*
 * Allocates a zeroed, tightly packed pixel buffer for 32-bit colour spaces. The constructor does
 * all the work and records the outcome, which callers check with InitCheck or IsValid before using
 * Bits.
 */
#include <Bitmap.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Beyond this the pixel memory would no longer fit BitsLength().
const float kMaxDimension = 16384;

int32 bytes_per_pixel(color_space space)
{
	switch (space) {
	case B_RGB32:
	case B_RGBA32:
		return 4;
	default:
		return 0;
	}
}

} // namespace

BBitmap::BBitmap(BRect bounds, color_space colorSpace, bool /*acceptsViews*/,
                 bool /*needsContiguous*/)
    : fBounds(bounds), fColorSpace(colorSpace), fBytesPerRow(0), fBits(NULL), fBitsLength(0),
      fInitStatus(B_NO_INIT)
{
	int32 pixelSize = bytes_per_pixel(colorSpace);
	// Bounds include both edges: 0 to 31 has a Width of 31 but covers 32 pixels, giving rows of
	// 128 bytes.
	float width = std::floor(bounds.Width()) + 1;
	float height = std::floor(bounds.Height()) + 1;
	// Negated comparisons also reject NaN, which fails every ordering test.
	if (pixelSize == 0 || !bounds.IsValid() || !(width <= kMaxDimension) ||
	    !(height <= kMaxDimension)) {
		fInitStatus = B_BAD_VALUE;
		return;
	}

	fBytesPerRow = (int32)width * pixelSize;
	// The largest bitmap takes 16384 * 16384 * 4 = 1073741824 bytes, which still fits the int32
	// length.
	size_t length = (size_t)fBytesPerRow * (size_t)height;
	fBits = new (std::nothrow) uint8[length];
	if (fBits == NULL) {
		fInitStatus = B_NO_MEMORY;
		return;
	}
	memset(fBits, 0, length);
	fBitsLength = (int32)length;
	fInitStatus = B_OK;
}

BBitmap::~BBitmap()
{
	delete[] fBits;
}

status_t BBitmap::InitCheck() const
{
	return fInitStatus;
}

bool BBitmap::IsValid() const
{
	return fInitStatus == B_OK;
}

void* BBitmap::Bits() const
{
	return fBits;
}

int32 BBitmap::BitsLength() const
{
	return fBitsLength;
}

int32 BBitmap::BytesPerRow() const
{
	return fBytesPerRow;
}

BRect BBitmap::Bounds() const
{
	return fBounds;
}

color_space BBitmap::ColorSpace() const
{
	return fColorSpace;
}
