/*
 * Checks PNG decoding by writing small pictures with libpng in memory and reading them back
 * through BTranslationUtils::GetBitmap. A PngImage describes a fixture, Encode turns it into file
 * bytes, Decode hands those to the decoder through a memory stream, and PixelAt puts the result
 * into red, green, blue, alpha order for comparison. The tests cover interlacing, conversion of
 * other sample formats, a start in the middle of a stream, and input that must give no bitmap.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <png.h>

#include <Bitmap.h>
#include <DataIO.h>
#include <TranslationUtils.h>

namespace {

struct PngImage
{
	int width;
	int height;
	int colorType;
	int bitDepth;
	bool interlaced;
	// Rows of samples as the file stores them (bytes; 16-bit samples big-endian).
	std::vector<uint8> samples;
	// Left empty for pictures without a palette; Encode then writes no PLTE or tRNS chunk.
	// paletteAlpha may be shorter than the palette, and the remaining colours are opaque.
	std::vector<png_color> palette;
	std::vector<png_byte> paletteAlpha;
};

// libpng calls this for each piece of output, so the pieces must be appended in order. The pointer
// is the vector that Encode registered with png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length)
{
	auto* out = static_cast<std::vector<uint8>*>(png_get_io_ptr(png));
	out->insert(out->end(), data, data + length);
}

std::vector<uint8> Encode(const PngImage& image)
{
	std::vector<uint8> file;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	png_infop info = png_create_info_struct(png);
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		ADD_FAILURE() << "libpng could not write the fixture";
		return {};
	}
	png_set_write_fn(png, &file, AppendToVector, NULL);
	png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
	             image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
	             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (!image.palette.empty())
		png_set_PLTE(png, info, image.palette.data(), (int)image.palette.size());
	if (!image.paletteAlpha.empty()) {
		png_set_tRNS(png, info, image.paletteAlpha.data(), (int)image.paletteAlpha.size(), NULL);
	}
	png_write_info(png, info);
	// The row length follows from the samples, so they must fill whole rows and height must not be
	// 0. Low bit depths are already packed: two 2-bit pixels in one row are a single byte.
	size_t rowBytes = image.samples.size() / image.height;
	std::vector<png_bytep> rows;
	rows.reserve(image.height);
	for (int y = 0; y < image.height; y++)
		rows.push_back(const_cast<png_bytep>(&image.samples[y * rowBytes]));
	// Takes full rows even for an interlaced picture, as png_write_image makes the Adam7 passes
	// itself.
	png_write_image(png, rows.data());
	png_write_end(png, NULL);
	png_destroy_write_struct(&png, &info);
	return file;
}

// The stream is placed at start before decoding, and the caller owns the returned bitmap. A null
// result means the data was refused.
std::unique_ptr<BBitmap> Decode(const std::vector<uint8>& file, off_t start = 0)
{
	BMemoryIO stream(file.data(), file.size());
	stream.Seek(start, SEEK_SET);
	return std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmap(&stream));
}

// The pixel at x, y as red, green, blue, alpha.
std::vector<uint8> PixelAt(const BBitmap& bitmap, int x, int y)
{
	const uint8* p = static_cast<const uint8*>(bitmap.Bits()) + ptrdiff_t{y} * bitmap.BytesPerRow() +
	                 ptrdiff_t{x} * 4;
	// B_RGBA32 keeps blue first in memory, so red is at p[2] and blue at p[0].
	return {p[2], p[1], p[0], p[3]};
}

// A 16 by 16 RGBA picture in which every pixel differs, so that a misplaced
// interlace pass shows.
PngImage InterlacedIcon()
{
	PngImage image{16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, {}, {}, {}};
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			// Red and green alone identify x and y. No value wraps: 15 * 16 = 240, and alpha goes
			// no lower than 255 - 30 = 225.
			image.samples.insert(image.samples.end(), {(uint8)(x * 16), (uint8)(y * 16),
			                                           (uint8)(x ^ y), (uint8)(255 - x - y)});
		}
	}
	return image;
}

TEST(PngDecode, InterlacedRgbaIconKeepsEveryPixel)
{
	std::unique_ptr<BBitmap> bitmap = Decode(Encode(InterlacedIcon()));
	ASSERT_NE(nullptr, bitmap);
	EXPECT_EQ(BRect(0, 0, 15, 15), bitmap->Bounds());
	EXPECT_EQ(B_RGBA32, bitmap->ColorSpace());
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			EXPECT_EQ((std::vector<uint8>{(uint8)(x * 16), (uint8)(y * 16), (uint8)(x ^ y),
			                              (uint8)(255 - x - y)}),
			          PixelAt(*bitmap, x, y))
			    << x << "," << y;
		}
	}
}

TEST(PngDecode, OtherFormatsBecomeEightBitRgba)
{
	struct Case
	{
		const char* name;
		PngImage image;
		std::vector<uint8> first;
		std::vector<uint8> second;
	};
	// The packed and scaled cases work out as follows. 16-bit 0x8080 is 128 * 257 and becomes 128.
	// The palette byte 0x01 holds the 4-bit indices 0 and 1, and only index 0 has an alpha entry,
	// so index 1 is opaque. 0xc0 starts with the 2-bit values 3 and 0, which expand to 255 and 0.
	const Case cases[] = {
	    {"rgb",
	     {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3, 4, 5, 6}, {}, {}},
	     {1, 2, 3, 255},
	     {4, 5, 6, 255}},
	    {"grey 16-bit",
	     {2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {0xff, 0xff, 0x80, 0x80}, {}, {}},
	     {255, 255, 255, 255},
	     {128, 128, 128, 255}},
	    {"grey with alpha",
	     {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {10, 20, 30, 40}, {}, {}},
	     {10, 10, 10, 20},
	     {30, 30, 30, 40}},
	    {"palette with transparency",
	     {2, 1, PNG_COLOR_TYPE_PALETTE, 4, false, {0x01}, {{9, 8, 7}, {1, 2, 3}}, {0}},
	     {9, 8, 7, 0},
	     {1, 2, 3, 255}},
	    {"two-bit grey",
	     {2, 1, PNG_COLOR_TYPE_GRAY, 2, false, {0xc0}, {}, {}},
	     {255, 255, 255, 255},
	     {0, 0, 0, 255}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::unique_ptr<BBitmap> bitmap = Decode(Encode(c.image));
		ASSERT_NE(nullptr, bitmap);
		// BRect edges are inclusive, so a 2x1 picture ends at 1, 0.
		EXPECT_EQ(BRect(0, 0, 1, 0), bitmap->Bounds());
		EXPECT_EQ(c.first, PixelAt(*bitmap, 0, 0));
		EXPECT_EQ(c.second, PixelAt(*bitmap, 1, 0));
	}
}

TEST(PngDecode, ReadsFromTheStreamsPosition)
{
	std::vector<uint8> file = {'j', 'u', 'n', 'k'};
	std::vector<uint8> png = Encode(InterlacedIcon());
	file.insert(file.end(), png.begin(), png.end());

	// From position 0 the signature check meets the junk; from 4 it meets the real signature.
	EXPECT_EQ(nullptr, Decode(file, 0));
	std::unique_ptr<BBitmap> bitmap = Decode(file, 4);
	ASSERT_NE(nullptr, bitmap);
	// From the fixture's formula at x 1, y 2: 1 * 16, 2 * 16, 1 ^ 2 = 3, 255 - 3 = 252.
	EXPECT_EQ((std::vector<uint8>{16, 32, 3, 252}), PixelAt(*bitmap, 1, 2));
}

TEST(PngDecode, DataThatIsNoWholePngGivesNoBitmap)
{
	std::vector<uint8> png = Encode(InterlacedIcon());
	std::vector<uint8> truncated(png.begin(), png.begin() + (ptrdiff_t)(png.size() / 2));
	std::vector<uint8> damaged = png;
	// Inside the header chunk, which its checksum then no longer matches.
	damaged[18] ^= 0xff;
	std::vector<uint8> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '\n'};

	// These fail at different stages: the text is long enough for the signature read but doesn't
	// match, the truncated file runs out of data after its header, and the damaged one fails on
	// the header itself.
	for (const std::vector<uint8>* data : {&text, &truncated, &damaged})
		EXPECT_EQ(nullptr, Decode(*data));
	EXPECT_EQ(nullptr, BTranslationUtils::GetBitmap(NULL));
	// An empty stream fails while the signature is being read, before libpng is set up.
	std::vector<uint8> empty;
	BMemoryIO stream(empty.data(), 0);
	EXPECT_EQ(nullptr, BTranslationUtils::GetBitmap(&stream));
}

} // namespace
