#ifndef _BE_INCLUDE_BITMAP_H
#define _BE_INCLUDE_BITMAP_H

#include <Archivable.h>
#include <GraphicsDefs.h>
#include <Rect.h>

// An off-screen image. Pixels of B_RGB32 and B_RGBA32 take four bytes in the
// Be memory order: blue, green, red, alpha (B_RGB32 ignores the fourth byte).
// Rows are BytesPerRow() apart.
class BBitmap : public BArchivable
{
public:
	BBitmap(BRect bounds, color_space colorSpace, bool acceptsViews = false,
	        bool needsContiguous = false);
	virtual ~BBitmap();

	// B_OK for a bitmap with pixel memory; B_BAD_VALUE for a bounds or a colour
	// space it cannot hold, B_NO_MEMORY when the memory could not be had.
	status_t InitCheck() const;
	bool IsValid() const;

	void* Bits() const;
	int32 BitsLength() const;
	int32 BytesPerRow() const;
	BRect Bounds() const;
	color_space ColorSpace() const;

private:
	BBitmap(const BBitmap&);
	BBitmap& operator=(const BBitmap&);

	BRect fBounds;
	color_space fColorSpace;
	int32 fBytesPerRow;
	uint8* fBits;
	int32 fBitsLength;
	status_t fInitStatus;
};

#endif
