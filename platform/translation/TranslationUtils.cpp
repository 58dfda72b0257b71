#include <TranslationUtils.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

#include <Bitmap.h>
#include <DataIO.h>

namespace {

const size_t kSignatureLength = 8;
// Larger pictures are refused before any memory is taken for them.
const png_uint_32 kMaxDimension = 16384;

struct PngSource
{
	BPositionIO* stream;
};

void ReadFromStream(png_structp png, png_bytep data, png_size_t length)
{
	PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
	if (source->stream->ReadExactly(data, length) != B_OK)
		png_error(png, "short read");
}

// libpng reports through longjmp; the warnings of a damaged but readable file
// are of no use to anyone here.
void IgnoreWarning(png_structp, png_const_charp) {}

void ReportError(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

// Decodes into rows of blue, green, red, alpha. Kept free of C++ objects with
// destructors, since an error leaves it through longjmp.
BBitmap* DecodePng(BPositionIO* stream)
{
	png_structp png =
	    png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, ReportError, IgnoreWarning);
	if (png == NULL)
		return NULL;
	png_infop info = png_create_info_struct(png);
	if (info == NULL) {
		png_destroy_read_struct(&png, NULL, NULL);
		return NULL;
	}

	PngSource source = {stream};
	BBitmap* volatile bitmap = NULL;
	png_bytep* volatile rows = NULL;

	if (setjmp(png_jmpbuf(png))) {
		delete[] rows;
		delete bitmap;
		png_destroy_read_struct(&png, &info, NULL);
		return NULL;
	}

	png_set_read_fn(png, &source, ReadFromStream);
	png_set_sig_bytes(png, kSignatureLength);
	png_set_user_limits(png, kMaxDimension, kMaxDimension);
	png_read_info(png, info);

	png_uint_32 width = png_get_image_width(png, info);
	png_uint_32 height = png_get_image_height(png, info);
	int colorType = png_get_color_type(png, info);

	// Whatever the file holds becomes 8-bit RGBA: palettes and low bit depths
	// are expanded, a tRNS chunk becomes alpha, grey becomes RGB, 16 bits are
	// scaled down, and an image without alpha gets an opaque one.
	png_set_expand(png);
	png_set_scale_16(png);
	if ((colorType & PNG_COLOR_MASK_COLOR) == 0)
		png_set_gray_to_rgb(png);
	if (!png_get_valid(png, info, PNG_INFO_tRNS) && (colorType & PNG_COLOR_MASK_ALPHA) == 0)
		png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
	png_set_bgr(png);
	png_set_interlace_handling(png);
	png_read_update_info(png, info);

	if (png_get_rowbytes(png, info) != (png_size_t)width * 4)
		png_error(png, "unexpected row size");

	bitmap = new (std::nothrow)
	    BBitmap(BRect(0, 0, float(width - 1), float(height - 1)), B_RGBA32);
	if (bitmap == NULL || !bitmap->IsValid())
		png_error(png, "no memory");
	rows = new (std::nothrow) png_bytep[height];
	if (rows == NULL)
		png_error(png, "no memory");
	uint8* bits = static_cast<uint8*>(bitmap->Bits());
	for (png_uint_32 y = 0; y < height; y++)
		rows[y] = bits + (size_t)y * bitmap->BytesPerRow();

	png_read_image(png, rows);
	png_read_end(png, NULL);

	delete[] rows;
	png_destroy_read_struct(&png, &info, NULL);
	return bitmap;
}

} // namespace

BBitmap* BTranslationUtils::GetBitmap(BPositionIO* stream, BTranslatorRoster* /*roster*/)
{
	if (stream == NULL)
		return NULL;

	png_byte signature[kSignatureLength];
	if (stream->ReadExactly(signature, sizeof(signature)) != B_OK ||
	    png_sig_cmp(signature, 0, sizeof(signature)) != 0)
		return NULL;

	return DecodePng(stream);
}
