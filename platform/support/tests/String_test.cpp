/*
 * Checks how BString builds, bounds, copies, searches and compares texts, with null pointers and
 * embedded NULs among the inputs. Most checks read the result through both String() and Length(),
 * since the two could disagree if a NUL got inside.
 */
#include <String.h>

#include <gtest/gtest.h>

TEST(String, BuildsTextsWithAppendAndShift)
{
	BString text;
	EXPECT_STREQ(text.String(), "");
	EXPECT_EQ(text.Length(), 0);

	// 4000000000 is above the int32 maximum, so it would come out negative if formatted as signed.
	text << "SONY" << ' ' << BString("CD-ROM") << " " << int32(-12) << "/" << uint32(4000000000u);
	EXPECT_STREQ(text.String(), "SONY CD-ROM -12/4000000000");
	EXPECT_EQ(text.Length(), 26);

	text += "!";
	text.Append("abcdef", 3);
	EXPECT_TRUE(text == "SONY CD-ROM -12/4000000000!abc");
}

TEST(String, NullAndBoundedTexts)
{
	// In the NUL case the bound of 5 covers the whole literal, so it is the NUL that stops the
	// copy at 2 bytes.
	struct Case
	{
		const char* name;
		BString value;
		const char* expected;
	} cases[] = {
	    {"null", BString(NULL), ""},
	    {"bounded", BString("EMULATED DRIVE", 8), "EMULATED"},
	    {"bounded by NUL", BString("AB\0CD", 5), "AB"},
	    {"zero bound", BString("text", 0), ""},
	    {"longer bound", BString("text", 99), "text"},
	};
	for (const Case& c : cases) {
		EXPECT_STREQ(c.value.String(), c.expected) << c.name;
		EXPECT_EQ(c.value.Length(), int32(strlen(c.expected))) << c.name;
	}

	BString text("x");
	// The cast selects the const char* overload; a bare NULL could also convert to a BString.
	text = static_cast<const char*>(NULL);
	EXPECT_EQ(text.Length(), 0);
	text += static_cast<const char*>(NULL);
	text += '\0';
	EXPECT_EQ(text.Length(), 0);
}

TEST(String, CopiesAreIndependent)
{
	BString original("abc");
	BString copy(original);
	copy << "d";
	BString assigned;
	assigned = original;
	// Assigning a string to itself must keep its text.
	assigned = assigned;
	EXPECT_STREQ(original.String(), "abc");
	EXPECT_STREQ(copy.String(), "abcd");
	EXPECT_STREQ(assigned.String(), "abc");
}

TEST(String, FindsAndCompares)
{
	BString text("Error! Error!");
	EXPECT_EQ(text.FindFirst("Error"), 0);
	// Starting at 1 skips the match at 0 and finds the second word at 7.
	EXPECT_EQ(text.FindFirst("Error", 1), 7);
	EXPECT_EQ(text.FindFirst("none"), B_ERROR);
	EXPECT_EQ(text.FindFirst('!'), 5);
	EXPECT_EQ(text.FindFirst('!', 6), 12);
	EXPECT_EQ(text.FindFirst('!', 99), B_ERROR);
	EXPECT_EQ(text.FindFirst(static_cast<const char*>(NULL)), B_BAD_VALUE);
	EXPECT_EQ(text.ByteAt(0), 'E');
	EXPECT_EQ(text.ByteAt(-1), '\0');
	// The text has 13 bytes, so 13 is the first index past the end.
	EXPECT_EQ(text.ByteAt(13), '\0');

	EXPECT_EQ(BString("a").Compare("a"), 0);
	EXPECT_LT(BString("a").Compare("b"), 0);
	EXPECT_GT(BString("a").Compare(NULL), 0);
	EXPECT_TRUE(BString("a") < BString("b"));
	EXPECT_FALSE(BString("b") < BString("a"));
	EXPECT_TRUE(BString("a") != "b");
	EXPECT_TRUE(BString("a") != BString("b"));
	EXPECT_TRUE(BString("") == static_cast<const char*>(NULL));
}
