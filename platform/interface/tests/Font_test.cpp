/*
 * Tests the default font, the changing of family and style, the cutting of long names and the
 * limits of the shear.
 */
#include <Font.h>

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

std::string family(const BFont& font)
{
	font_family name;
	font.GetFamilyAndStyle(&name, NULL);
	// The character array is copied into the returned string before it goes out of scope.
	return name;
}

std::string style(const BFont& font)
{
	font_style name;
	font.GetFamilyAndStyle(NULL, &name);
	return name;
}

} // namespace

TEST(FontTest, PlainFontIsFixed)
{
	ASSERT_NE(be_plain_font, nullptr);
	EXPECT_EQ(family(*be_plain_font), "Noto Sans");
	EXPECT_EQ(style(*be_plain_font), "Regular");
	EXPECT_EQ(be_plain_font->Size(), 12.0f);
	EXPECT_EQ(be_plain_font->Shear(), 90.0f);
	EXPECT_TRUE(BFont() == *be_plain_font);
}

TEST(FontTest, NullKeepsWhatTheFontHas)
{
	BFont font(be_plain_font);
	ASSERT_EQ(font.SetFamilyAndStyle(NULL, "Bold"), B_OK);
	EXPECT_EQ(family(font), "Noto Sans");
	EXPECT_EQ(style(font), "Bold");
	ASSERT_EQ(font.SetFamilyAndStyle("DejaVu Serif", NULL), B_OK);
	EXPECT_EQ(family(font), "DejaVu Serif");
	EXPECT_EQ(style(font), "Bold");
	EXPECT_TRUE(font != *be_plain_font);
}

TEST(FontTest, LongNamesAreCutAtACharacterBoundary)
{
	// 62 ASCII bytes and then a two-byte character that would end at byte 64.
	std::string name(62, 'a');
	// The escape ends at the "t"; a following letter from a to f would be read as part of it.
	name += "\xc3\xa9tail";
	BFont font;
	font.SetFamilyAndStyle(name.c_str(), std::string(100, 's').c_str());
	// A name holds 63 bytes and its terminator. The two-byte character would need bytes 63 and 64,
	// so it is dropped whole, while the ASCII style keeps 63.
	EXPECT_EQ(family(font), std::string(62, 'a'));
	EXPECT_EQ(style(font), std::string(63, 's'));
}

TEST(FontTest, SizeAndShear)
{
	BFont font;
	font.SetSize(10.5f);
	EXPECT_EQ(font.Size(), 10.5f);

	struct
	{
		float set;
		float expected;
	} shears[] = {{60, 60}, {10, 45}, {200, 135}, {135, 135}};
	for (const auto& c : shears) {
		font.SetShear(c.set);
		EXPECT_EQ(font.Shear(), c.expected) << c.set;
	}
}
