/*
 * Checks the settings store at two levels. In memory, the tests set, replace and read keys of each
 * type, and look at the raw bytes of colours and fonts. On disk, they save and load in a temporary
 * directory, also where the file is damaged, blocked or only partly writable, and then look at the
 * store, the file and its neighbours. Whole stores are compared by their flattened bytes, which is
 * also exactly what a saved file holds.
 */
#include "settings/PSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <FileDescriptor.h>

#include "StorageFixture.h"

namespace {

// Gives 0 for a missing key and leaves type alone in that case, so callers clear their variable
// first to avoid reading the type of an earlier call.
int32 count_of(const PSettings& store, const char* name, type_code* type = nullptr)
{
	type_code found;
	int32 count = 0;
	if (store.GetInfo(name, &found, &count) != B_OK)
		return 0;
	if (type != nullptr)
		*type = found;
	return count;
}

// Returns a copy, since the name is read into a local buffer that ends with the call.
std::string family_of(const BFont& font)
{
	font_family family;
	font_style style;
	font.GetFamilyAndStyle(&family, &style);
	return family;
}

std::string style_of(const BFont& font)
{
	font_family family;
	font_style style;
	font.GetFamilyAndStyle(&family, &style);
	return style;
}

// One string for the whole message, its what code included, so a single comparison covers keys,
// types and values together.
std::string flattened(const BMessage& message)
{
	std::string bytes(message.FlattenedSize(), '\0');
	EXPECT_EQ(message.Flatten(bytes.data(), bytes.size()), B_OK);
	return bytes;
}

} // namespace

TEST(PSettingsTest, ANewStoreIsEmpty)
{
	PSettings store;
	EXPECT_EQ(store.CountNames(B_ANY_TYPE), 0);
	EXPECT_EQ(store.what, 0u);
}

TEST(PSettingsTest, EachSetterReplacesRatherThanAdds)
{
	rgb_color red = {255, 0, 0, 255};
	rgb_color blue = {0, 0, 255, 128};
	BFont small(be_plain_font), large(be_plain_font);
	small.SetSize(9);
	large.SetSize(20);

	// For each setter: two calls with different values, the type the key must end with, and a
	// check that the second value is the one held.
	struct
	{
		const char* name;
		type_code type;
		std::function<void(PSettings&)> first, second;
		std::function<bool(const PSettings&)> holdsSecond;
	} cases[] = {
	    {"int32", B_INT32_TYPE, [](PSettings& s) { s.SetInt32("k", 1); },
	     [](PSettings& s) { s.SetInt32("k", 2); },
	     [](const PSettings& s) { return s.GetInt32("k") == 2; }},
	    {"bool", B_BOOL_TYPE, [](PSettings& s) { s.SetBool("k", true); },
	     [](PSettings& s) { s.SetBool("k", false); },
	     [](const PSettings& s) {
		     // Read with FindBool and not GetBool, which answers false for a missing key as well.
		     // Starting from true, the check passes only if a stored false was really read.
		     bool value = true;
		     return s.FindBool("k", &value) == B_OK && !value;
	     }},
	    {"rect", B_RECT_TYPE, [](PSettings& s) { s.SetRect("k", BRect(1, 2, 3, 4)); },
	     [](PSettings& s) { s.SetRect("k", BRect(5, 6, 7, 8)); },
	     [](const PSettings& s) { return s.GetRect("k") == BRect(5, 6, 7, 8); }},
	    {"string", B_STRING_TYPE, [](PSettings& s) { s.SetString("k", "first"); },
	     [](PSettings& s) { s.SetString("k", "second, longer"); },
	     [](const PSettings& s) { return strcmp(s.GetString("k"), "second, longer") == 0; }},
	    {"colour", B_RGB_COLOR_TYPE, [&](PSettings& s) { s.SetColor("k", &red); },
	     [&](PSettings& s) { s.SetColor("k", &blue); },
	     [&](const PSettings& s) { return s.GetColor("k") == blue; }},
	    {"colour from parts", B_RGB_COLOR_TYPE, [](PSettings& s) { s.SetColor("k", 1, 2, 3); },
	     [](PSettings& s) { s.SetColor("k", 4, 5, 6); },
	     [](const PSettings& s) {
		     // The form that takes three parts stores an alpha of 0.
		     return s.GetColor("k") == rgb_color{4, 5, 6, 0};
	     }},
	    {"font", B_RAW_TYPE, [&](PSettings& s) { s.SetFont("k", &small); },
	     [&](PSettings& s) { s.SetFont("k", &large); },
	     [](const PSettings& s) { return s.GetFont("k").Size() == 20; }},
	    {"font from parts", B_RAW_TYPE, [](PSettings& s) { s.SetFont("k", "A", "B", 9, 90); },
	     [](PSettings& s) { s.SetFont("k", "C", "D", 11, 90); },
	     [](const PSettings& s) { return family_of(s.GetFont("k")) == "C"; }},
	};
	for (const auto& c : cases) {
		PSettings store;
		// A bystander key, to show that a setter touches only the key it is given.
		store.SetInt32("other", 7);
		c.first(store);
		c.second(store);
		type_code type = 0;
		EXPECT_EQ(count_of(store, "k", &type), 1) << c.name;
		EXPECT_EQ(type, c.type) << c.name;
		EXPECT_TRUE(c.holdsSecond(store)) << c.name;
		EXPECT_EQ(store.GetInt32("other"), 7) << c.name;

		// A key that held another type, or several values, ends with exactly
		// the one new value.
		PSettings mixed;
		// The string setter finds its own type here, replaces the first value and drops the
		// second. For the other setters the type differs, so the key is cleared and added anew.
		// Both ways have to end with one value.
		mixed.AddString("k", "one");
		mixed.AddString("k", "two");
		c.second(mixed);
		type = 0;
		EXPECT_EQ(count_of(mixed, "k", &type), 1) << c.name << " over strings";
		EXPECT_EQ(type, c.type) << c.name << " over strings";
		EXPECT_TRUE(c.holdsSecond(mixed)) << c.name << " over strings";
	}
}

TEST(PSettingsTest, SetterKeepsOnlyTheFirstOfSeveralValues)
{
	PSettings store;
	store.AddInt32("k", 1);
	store.AddInt32("k", 2);
	// The first value, 1, is replaced by 3, and then whatever stands at index 1 is removed until
	// nothing is left there, which takes the 2 away.
	store.SetInt32("k", 3);
	EXPECT_EQ(count_of(store, "k"), 1);
	EXPECT_EQ(store.GetInt32("k"), 3);
}

// The text "5" is not converted to a number: a getter that looks for its own type treats a key of
// another type like one that is missing.
TEST(PSettingsTest, GettersGiveTheirDefaultForAMissingKeyOrAnotherType)
{
	PSettings store;
	store.SetString("text", "5");
	store.SetInt32("number", 5);
	store.SetInt32("minus", -1);

	for (const char* name : {"missing", "text"}) {
		EXPECT_EQ(store.GetInt32(name), 0) << name;
		// With a fallback other than 0, the result shows that the caller's value came back and not
		// the built-in one.
		EXPECT_EQ(store.GetInt32(name, -1), -1) << name;
		EXPECT_FALSE(store.GetBool(name)) << name;
		EXPECT_EQ(store.GetRect(name), BRect(0, 0, -1, -1)) << name;
	}
	EXPECT_EQ(store.GetString("missing"), nullptr);
	EXPECT_EQ(store.GetString("number"), nullptr);
	EXPECT_EQ(store.GetInt32("number", -1), 5);
	// A stored -1 is a value like any other and wins over the fallback 7.
	EXPECT_EQ(store.GetInt32("minus", 7), -1);

	PSettings typed;
	typed.SetBool("flag", true);
	typed.SetRect("frame", BRect(1, 2, 3, 4));
	EXPECT_EQ(typed.GetInt32("flag", 9), 9);
	EXPECT_FALSE(typed.GetBool("frame"));
	EXPECT_TRUE(typed.GetBool("flag"));
	EXPECT_EQ(typed.GetRect("flag"), BRect(0, 0, -1, -1));
}

TEST(PSettingsTest, StringBelongsToTheStore)
{
	PSettings store;
	std::string text = "4 8 16 *";
	store.SetString("drive", text.c_str());
	// Changes the caller's buffer after the call; had the store kept the pointer, the X would show
	// up in it.
	text[0] = 'X';
	EXPECT_STREQ(store.GetString("drive"), "4 8 16 *");
}

TEST(PSettingsTest, ColoursAreFourBytesUnderAnyType)
{
	PSettings store;
	store.SetColor("parts", 10, 20, 30);
	const void* data;
	ssize_t size;
	ASSERT_EQ(store.FindData("parts", B_RGB_COLOR_TYPE, &data, &size), B_OK);
	ASSERT_EQ(size, 4);
	// 10, 20 and 30 are 0a, 14 and 1e in hexadecimal, followed by the alpha 0.
	EXPECT_EQ(memcmp(data, "\x0a\x14\x1e\x00", 4), 0);
	bool fixedSize = false;
	type_code type;
	ASSERT_EQ(store.GetInfo("parts", &type, &fixedSize), B_OK);
	// The setter adds its data as fixed-size, and the field keeps that mark.
	EXPECT_TRUE(fixedSize);

	rgb_color given = {1, 2, 3, 4};
	store.SetColor("given", &given);
	// Given as a whole colour, the alpha is kept: the 4 comes back instead of the 0 of the form
	// with three parts.
	EXPECT_EQ(store.GetColor("given"), given);

	// The first bytes of whatever the key holds; what a value lacks reads 0.
	store.SetInt32("number", 0x04030201);
	// On a little-endian machine the number lies in memory as 01 02 03 04, lowest byte first, and
	// those bytes become red, green, blue and alpha.
	EXPECT_EQ(store.GetColor("number"), (rgb_color{1, 2, 3, 4}));
	store.SetBool("flag", true);
	// A bool has one byte, so red is 1 and the three bytes it lacks read as 0.
	EXPECT_EQ(store.GetColor("flag"), (rgb_color{1, 0, 0, 0}));
	EXPECT_EQ(store.GetColor("missing"), (rgb_color{0, 0, 0, 0}));

	// A colour set over an int32 key takes the key.
	store.SetColor("number", 9, 9, 9);
	// The key now holds a colour, so the lookup as int32 misses and gives the fallback.
	EXPECT_EQ(store.GetInt32("number", -5), -5);
	EXPECT_EQ(store.GetColor("number"), (rgb_color{9, 9, 9, 0}));
}

// Pins the stored bytes and not just the round trip, since records in existing files are read by
// the same offsets.
TEST(PSettingsTest, FontRecordLayout)
{
	BFont font(be_plain_font);
	font.SetFamilyAndStyle("DejaVu Sans", "Oblique");
	// Fractions on purpose: 10.5 is cut to 10 (0a) and 100.75 to 100 (64), where rounding would
	// have made the shear 101.
	font.SetSize(10.5f);
	font.SetShear(100.75f);
	PSettings store;
	store.SetFont("font", &font);

	const void* data;
	ssize_t size;
	ASSERT_EQ(store.FindData("font", B_RAW_TYPE, &data, &size), B_OK);
	// Two name fields of 64 bytes and two numbers of 4 bytes: 64 + 64 + 4 + 4 = 136.
	ASSERT_EQ(size, 136);
	const uint8* record = static_cast<const uint8*>(data);
	EXPECT_STREQ((const char*)record, "DejaVu Sans");
	EXPECT_STREQ((const char*)record + 64, "Oblique");
	EXPECT_EQ(memcmp(record + 128, "\x0a\x00\x00\x00", 4), 0);
	EXPECT_EQ(memcmp(record + 132, "\x64\x00\x00\x00", 4), 0);

	BFont read = store.GetFont("font");
	EXPECT_EQ(family_of(read), "DejaVu Sans");
	EXPECT_EQ(style_of(read), "Oblique");
	// The fractions were lost when the font was stored, so the font read back has whole numbers
	// and is not equal to the one given.
	EXPECT_EQ(read.Size(), 10.0f);
	EXPECT_EQ(read.Shear(), 100.0f);
}

TEST(PSettingsTest, FontFromPartsAndItsEdges)
{
	PSettings store;
	// An empty family is no family: the plain font's stays.
	store.SetFont("styled", "", "Bold", 14, 90);
	BFont styled = store.GetFont("styled");
	EXPECT_EQ(family_of(styled), family_of(*be_plain_font));
	EXPECT_EQ(style_of(styled), "Bold");
	EXPECT_EQ(styled.Size(), 14.0f);

	// The same for an empty style: the family is taken from the record and the style stays the
	// plain font's.
	store.SetFont("family", "Serif", "", 8, 90);
	EXPECT_EQ(family_of(store.GetFont("family")), "Serif");
	EXPECT_EQ(style_of(store.GetFont("family")), style_of(*be_plain_font));

	EXPECT_TRUE(store.GetFont("missing") == *be_plain_font);

	// Too long a name is cut to what the field holds.
	std::string longName(80, 'f');
	store.SetFont("long", longName.c_str(), "s", 8, 90);
	const void* data;
	ssize_t size;
	ASSERT_EQ(store.FindData("long", B_RAW_TYPE, &data, &size), B_OK);
	// The field has 64 bytes and the last is kept for the NUL, so 63 of the 80 letters remain.
	EXPECT_EQ(strlen((const char*)data), 63u);
	EXPECT_EQ(family_of(store.GetFont("long")), std::string(63, 'f'));

	// A record from elsewhere without a NUL in its field is read no further.
	uint8 record[136];
	// Fills both name fields without a NUL. SetFont cannot make such a record, so it is added
	// below as raw data.
	memset(record, 'x', sizeof(record));
	// Size 12 (0c) and shear 90 (5a), each with the lowest byte first.
	const uint8 sizeAndShear[8] = {0x0c, 0, 0, 0, 0x5a, 0, 0, 0};
	memcpy(record + 128, sizeAndShear, sizeof(sizeAndShear));
	store.AddData("foreign", B_RAW_TYPE, record, sizeof(record), true, 1);
	BFont foreign = store.GetFont("foreign");
	// Reading ends after 63 bytes; without that bound the name would run on through the style
	// field and into the numbers.
	EXPECT_EQ(family_of(foreign), std::string(63, 'x'));
	EXPECT_EQ(foreign.Size(), 12.0f);

	// A value too short to be a record gives the plain font.
	store.SetInt32("short", 1);
	EXPECT_TRUE(store.GetFont("short") == *be_plain_font);
}

TEST(PSettingsTest, SaveThenLoadGivesBackEveryKeyTypeAndValue)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	BFont font(be_plain_font);
	font.SetSize(16);

	PSettings saved;
	saved.SetInt32("RestoreAtStartUp", 1);
	saved.SetInt32("/dev/disk/scsi/0/0/0/0/raw", -1);
	saved.SetString("EMULATED OPTICAL DRIVE 1.00", "4 8 16 *");
	saved.SetBool("flag", true);
	// 1.5 is exact in binary floating point, so the rectangles can be compared for equality after
	// loading.
	saved.SetRect("frame", BRect(1.5f, 2, 3, 4));
	saved.SetColor("colour", 1, 2, 3);
	saved.SetFont("font", &font);
	ASSERT_TRUE(saved.Save(path.c_str()));
	// The file is the flattened message and nothing else, with no header or trailer around it.
	EXPECT_EQ(ReadFile(path), flattened(saved));

	PSettings loaded;
	ASSERT_TRUE(loaded.Load(path.c_str()));
	EXPECT_EQ(flattened(loaded), flattened(saved));
	EXPECT_EQ(loaded.CountNames(B_ANY_TYPE), 7);
	EXPECT_EQ(loaded.GetInt32("/dev/disk/scsi/0/0/0/0/raw", 0), -1);
	EXPECT_STREQ(loaded.GetString("EMULATED OPTICAL DRIVE 1.00"), "4 8 16 *");
	EXPECT_EQ(loaded.GetRect("frame"), BRect(1.5f, 2, 3, 4));
	EXPECT_EQ(loaded.GetColor("colour"), (rgb_color{1, 2, 3, 0}));
	EXPECT_EQ(loaded.GetFont("font").Size(), 16.0f);
	// GetColor and GetFont accept data of any type, so their results do not prove that the type
	// survived; it is looked up separately.
	type_code type;
	ASSERT_EQ(loaded.GetInfo("colour", &type), B_OK);
	EXPECT_EQ(type, B_RGB_COLOR_TYPE);
	ASSERT_EQ(loaded.GetInfo("font", &type), B_OK);
	EXPECT_EQ(type, B_RAW_TYPE);
}

TEST(PSettingsTest, SaveReplacesTheWholeFileAndLeavesNothingBeside)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	// Much longer than the new content, so that a save which only wrote over the start would leave
	// a tail of old bytes.
	WriteFile(path, std::string(10000, 'o'));

	PSettings store;
	store.SetInt32("k", 1);
	ASSERT_TRUE(store.Save(path.c_str()));
	EXPECT_EQ(ReadFile(path), flattened(store));
	// Save writes to a second file first; the listing shows that it is gone once the save is done.
	EXPECT_EQ(DirectoryListing(tree.Path()), std::vector<std::string>{"Velarion"});
}

TEST(PSettingsTest, SaveThroughALinkReplacesItsTarget)
{
	TemporaryDirectory tree;
	WriteFile(tree / "dotfiles/Velarion", "old");
	ASSERT_EQ(symlink((tree / "dotfiles/Velarion").c_str(), (tree / "Velarion").c_str()), 0);

	PSettings store;
	store.SetInt32("k", 1);
	ASSERT_TRUE(store.Save((tree / "Velarion").c_str()));
	// Replacing by the link's own name would put a plain file where the link was and leave the
	// target with its old text.
	EXPECT_TRUE(std::filesystem::is_symlink(tree / "Velarion"));
	EXPECT_EQ(ReadFile(tree / "dotfiles/Velarion"), flattened(store));
}

TEST(PSettingsTest, AFailedSaveLeavesTheOldFileAsItWas)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	PSettings old;
	old.SetInt32("k", 1);
	ASSERT_TRUE(old.Save(path.c_str()));
	std::string before = ReadFile(path).value();

	// A store bigger than the process may write: the write fails part way,
	// even for root.
	PSettings store;
	store.SetString("big", std::string(size_t{64} * 1024, 'b').c_str());
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	struct rlimit limited = saved;
	// Only the soft limit is lowered, so the process may raise it again without privileges. The
	// store holds 64 KB of text, far above these 4096 bytes.
	limited.rlim_cur = 4096;
	// Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
	// the write fails with an error instead, and that is what Save has to handle.
	signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
	// Kept in a variable and checked only after limit and signal are restored, so that no other
	// output of the test runs under them.
	bool result = store.Save(path.c_str());
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, SIG_DFL);

	EXPECT_FALSE(result);
	EXPECT_EQ(ReadFile(path), before);
	EXPECT_EQ(DirectoryListing(tree.Path()), std::vector<std::string>{"Velarion"});
}

TEST(PSettingsTest, SaveFailsWhereNoFileCanTakeThePlace)
{
	TemporaryDirectory tree;
	// The directory is not empty, and the file inside shows afterwards that the failed save did
	// not touch it.
	WriteFile(tree / "taken/inside", "x");
	PSettings store;
	store.SetInt32("k", 1);

	// No directory is made for the file.
	EXPECT_FALSE(store.Save((tree / "missing/Velarion").c_str()));
	EXPECT_FALSE(std::filesystem::exists(tree / "missing"));

	// A directory stands where the file would go.
	EXPECT_FALSE(store.Save((tree / "taken").c_str()));
	EXPECT_EQ(ReadFile(tree / "taken/inside"), "x");
	EXPECT_EQ(DirectoryListing(tree.Path()), std::vector<std::string>{"taken"});
}

TEST(PSettingsTest, AFailedLoadLeavesTheStoreAsItWas)
{
	TemporaryDirectory tree;
	PSettings other;
	other.SetInt32("from file", 2);
	// Makes the valid file longer than 500 bytes, so half of it still has more than 250 and ends
	// much later than the 40 bytes kept in "cut header".
	other.SetString("text", std::string(500, 't').c_str());
	ASSERT_TRUE(other.Save((tree / "valid").c_str()));
	std::string valid = ReadFile(tree / "valid").value();

	WriteFile(tree / "empty", "");
	WriteFile(tree / "text", "RestoreAtStartUp = 1\n");
	WriteFile(tree / "cut", valid.substr(0, valid.size() / 2));
	WriteFile(tree / "cut header", valid.substr(0, 40));

	for (const char* name : {"missing", "empty", "text", "cut", "cut header"}) {
		PSettings store;
		// The what code belongs to the flattened bytes, so a failed load that changed only this
		// would be noticed too.
		store.what = 'keep';
		store.SetInt32("mine", 1);
		std::string before = flattened(store);
		EXPECT_FALSE(store.Load((tree / name).c_str())) << name;
		EXPECT_EQ(flattened(store), before) << name;
	}

	// A load that succeeds replaces the whole content.
	PSettings store;
	store.SetInt32("mine", 1);
	ASSERT_TRUE(store.Load((tree / "valid").c_str()));
	// The old key is gone: loading replaces the content and does not merge the file into it.
	EXPECT_EQ(store.GetInt32("mine", -1), -1);
	EXPECT_EQ(store.GetInt32("from file"), 2);
}

TEST(PSettingsTest, AFifoAsTheSettingsFileNeitherBlocksNorIsReplaced)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
	PSettings store;
	store.SetInt32("mine", 1);

	// Set up before the calls, because opening a FIFO in the plain way waits for a process at its
	// other end, and the test would hang where it should fail.
	HangGuard guard;
	EXPECT_FALSE(store.Load(path.c_str()));
	EXPECT_FALSE(store.Save(path.c_str()));
	EXPECT_FALSE(guard.Fired());
	EXPECT_EQ(store.GetInt32("mine"), 1);
	struct stat st;
	ASSERT_EQ(lstat(path.c_str(), &st), 0);
	// Still a FIFO, so the failed save did not put a regular file in its place.
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	EXPECT_EQ(DirectoryListing(tree.Path()), std::vector<std::string>{"Velarion"});
}

TEST(PSettingsTest, SaveKeepsTheFilesModeAndRemovesWhatKilledSavesLeft)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	PSettings store;
	store.SetInt32("k", 1);
	ASSERT_TRUE(store.Save(path.c_str()));
	ASSERT_EQ(chmod(path.c_str(), 0600), 0);
	// One save is still writing (it holds its lock), one was killed.
	WriteFile(tree / ".Velarion.00000000000000aa", "writing");
	WriteFile(tree / ".Velarion.00000000000000bb", "killed");
	// A flock lock belongs to the open file and not to the process, so the lock held through this
	// descriptor stops Save even though both run in the same process. The descriptor stays open to
	// the end of the test, and the lock with it.
	BPrivate::FileDescriptor writing(
	    open((tree / ".Velarion.00000000000000aa").c_str(), O_RDONLY | O_CLOEXEC));
	ASSERT_EQ(flock(writing.Get(), LOCK_EX), 0);

	store.SetInt32("k", 2);
	ASSERT_TRUE(store.Save(path.c_str()));

	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	// The new content comes in a new file, so the 0600 has to be carried over from the old one.
	// The mask leaves out the file type bits.
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(ReadFile(path), flattened(store));
	// The locked file stays, as its save may still finish; the unlocked one has no living owner
	// and is removed.
	EXPECT_EQ(DirectoryListing(tree.Path()),
	          (std::vector<std::string>{".Velarion.00000000000000aa", "Velarion"}));
}

TEST(PSettingsTest, SaveMakesAMissingSettingsFolder)
{
	TemporaryDirectory tree;
	ScopedEnvironment environment;
	// Makes the settings path used below lead into the temporary tree. Neither "new account" nor
	// ".config" exists yet, so more than one level has to be made.
	environment.Set("BE_SETTINGS_DIR", tree / "new account/.config");
	PSettings store;
	store.SetInt32("k", 1);

	// A missing folder is made for the settings directory, while Save fails for a missing
	// directory elsewhere, as SaveFailsWhereNoFileCanTakeThePlace shows.
	ASSERT_TRUE(store.Save("/boot/home/config/settings/Velarion"));
	EXPECT_EQ(ReadFile(tree / "new account/.config/Velarion"), flattened(store));
	struct stat st;
	ASSERT_EQ(stat((tree / "new account/.config").c_str(), &st), 0);
	// The folder is open to its owner alone.
	EXPECT_EQ(st.st_mode & 07777, 0700u);
}
