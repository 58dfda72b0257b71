// The view's icon as BTranslationUtils::GetBitmap decodes it from the image's
// resources: any bytes give a bitmap whose every pixel can be read, or none.

#include <stdlib.h>

#include <Bitmap.h>
#include <DataIO.h>
#include <TranslationUtils.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BMemoryIO stream(data, size);
	BBitmap* bitmap = BTranslationUtils::GetBitmap(&stream);
	if (bitmap == nullptr)
		return 0;
	BRect bounds = bitmap->Bounds();
	int32 width = int32(bounds.Width()) + 1;
	int32 height = int32(bounds.Height()) + 1;
	if (!bitmap->IsValid() || width < 1 || height < 1 || bitmap->BytesPerRow() < width * 4 ||
	    bitmap->BitsLength() < bitmap->BytesPerRow() * height)
		abort();
	// Every byte, so that the sanitizer sees a bitmap smaller than it says.
	volatile uint8 sum = 0;
	const uint8* bits = static_cast<const uint8*>(bitmap->Bits());
	for (int32 i = 0; i < bitmap->BitsLength(); i++)
		sum = sum + bits[i];
	delete bitmap;
	return 0;
}
