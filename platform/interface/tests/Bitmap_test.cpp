/*
 * Checks the memory layout of bitmaps against a table of bounds and colour spaces. One
 * parameterised test runs for each row and covers both good bitmaps and refused ones.
 */
#include <gtest/gtest.h>

#include <Bitmap.h>

namespace {

struct BitmapCase
{
	const char* name;
	BRect bounds;
	color_space space;
	status_t status;
	int32 bytesPerRow;
	int32 bitsLength;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of raw
// bytes.
void PrintTo(const BitmapCase& c, std::ostream* out)
{
	*out << c.name;
}

// Bounds include both edges: 0 to 15 is 16 pixels, so 64 bytes a row and 1024 in all. The large
// case would need 70001 * 70001 * 4 bytes, far beyond an int32 length.
const BitmapCase kBitmapCases[] = {
    {"icon", BRect(0, 0, 15, 15), B_RGBA32, B_OK, 64, 1024},
    {"offset bounds", BRect(10, 20, 12, 20), B_RGB32, B_OK, 12, 12},
    {"one pixel", BRect(0, 0, 0, 0), B_RGBA32, B_OK, 4, 4},
    {"inverted bounds", BRect(0, 0, -1, 5), B_RGBA32, B_BAD_VALUE, 0, 0},
    {"no colour space", BRect(0, 0, 15, 15), B_NO_COLOR_SPACE, B_BAD_VALUE, 0, 0},
    {"too large", BRect(0, 0, 70000, 70000), B_RGBA32, B_BAD_VALUE, 0, 0},
};

class BitmapLayout : public testing::TestWithParam<BitmapCase>
{
};

TEST_P(BitmapLayout, HoldsRowsOfFourBytePixels)
{
	const BitmapCase& c = GetParam();
	BBitmap bitmap(c.bounds, c.space);

	EXPECT_EQ(c.status, bitmap.InitCheck());
	EXPECT_EQ(c.status == B_OK, bitmap.IsValid());
	EXPECT_EQ(c.bytesPerRow, bitmap.BytesPerRow());
	EXPECT_EQ(c.bitsLength, bitmap.BitsLength());
	EXPECT_EQ(c.bounds, bitmap.Bounds());
	EXPECT_EQ(c.space, bitmap.ColorSpace());
	if (c.status == B_OK) {
		ASSERT_NE(nullptr, bitmap.Bits());
		const uint8* bits = static_cast<const uint8*>(bitmap.Bits());
		for (int32 i = 0; i < bitmap.BitsLength(); i++)
			ASSERT_EQ(0, bits[i]) << "byte " << i << " of a new bitmap";
	} else
		EXPECT_EQ(nullptr, bitmap.Bits());
}

INSTANTIATE_TEST_SUITE_P(Bitmap, BitmapLayout, testing::ValuesIn(kBitmapCases),
                         [](const testing::TestParamInfo<BitmapCase>& info) {
	                         std::string name = info.param.name;
	                         // GoogleTest accepts only letters, digits and underscores in these
	                         // names, so "one pixel" becomes "one_pixel". The results must also
	                         // stay distinct.
	                         for (char& c : name) {
		                         if (!isalnum((unsigned char)c))
			                         c = '_';
	                         }
	                         return name;
                         });

} // namespace
