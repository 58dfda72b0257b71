// The resource tool, as the build uses it: set a file's resources from a
// description, list them, read one back.

#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <SystemPalette.h>

#include "ImageRun.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary, so comparisons between two files or with kContent are byte for byte. A file
// that can't be opened gives an empty string, which then fails the comparison in the test.
std::string read_file(const fs::path& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& content)
{
	std::ofstream(path, std::ios::binary) << content;
}

// The rgba bytes are packed rows of width * 4, which the stride argument 0 tells libpng to assume.
// A failed ASSERT_TRUE returns from this helper only; the calling test carries on without the
// picture.
void write_png(const fs::path& path, int width, int height, const std::vector<uint8>& rgba)
{
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	image.width = width;
	image.height = height;
	image.format = PNG_FORMAT_RGBA;
	ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, NULL))
	    << image.message;
}

// Gives each test its own directory with a small stand-alone target file, and runs the tool on it
// as a separate process. Tests see only what the tool's users see: exit status, output and the
// bytes left in the target.
class ResourceToolTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/beres-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fDir = pattern;
		fTarget = fDir / "program";
		write_file(fTarget, kContent);
		// A file newly created by a stream has no execute bits, so a tool that replaced the target
		// without carrying its mode over would show up against 0751.
		chmod(fTarget.c_str(), 0751);
	}

	void TearDown() override { fs::remove_all(fDir); }

	ProgramResult Beres(const std::vector<std::string>& args)
	{
		std::vector<std::string> argv = {BuiltProgram("beres")};
		argv.insert(argv.end(), args.begin(), args.end());
		return RunProgram(argv);
	}

	// The description lies in fDir beside the files that tests put there, because its lines name
	// them without a directory, such as "blob" or "icon.png". Each call overwrites the previous
	// description but keeps the target as it is, so calls build on one another.
	ProgramResult Set(const std::string& description)
	{
		write_file(fDir / "description", description);
		return Beres({"set", fTarget, fDir / "description"});
	}

	// The literal is split after \x7f because E is a hex digit and would otherwise be read as part
	// of the escape. It must hold no NUL, since the tests measure it with strlen.
	static constexpr const char* kContent = "\x7f"
	                                        "ELF the program's own bytes\n";
	fs::path fDir;
	fs::path fTarget;
};

} // namespace

TEST_F(ResourceToolTest, SetsListsAndGetsEveryKind)
{
	// A 2x1 PNG: opaque red, then fully transparent; scaled to 4x4.
	write_png(fDir / "icon.png", 2, 1, {255, 0, 0, 255, 9, 9, 9, 0});
	// The explicit length keeps the NUL in the middle: 3 + 1 + 5 = 9 bytes. Without it the string
	// would stop at "raw".
	write_file(fDir / "blob", std::string("raw\0bytes", 9));
	ProgramResult set =
	    Set("# a comment line, then one of each kind\n"
	        "\n"
	        "'MIMS' 1 \"BEOS:APP_SIG\" string \"application/x-vnd.Test\"   # trailing comment\n"
	        "'TEXT' 2 \"quoted \\\"name\\\"\" string \"a\\\\b\\x41\"\n"
	        "'APPF' 1 \"BEOS:APP_FLAGS\" int32 0x01020304\n"
	        "'APPV' 1 \"BEOS:APP_VERSION\" zeros 680\n"
	        "'RAWT' -5 \"blob\" file \"blob\"\n"
	        "'ICON' 101 \"icon\" cmap8 4 \"icon.png\"\n");
	ASSERT_EQ(set.status, 0) << set.err;

	ProgramResult list = Beres({"list", fTarget});
	EXPECT_EQ(list.status, 0) << list.err;
	// Entries are listed in the order of the description. A string's size counts its closing NUL:
	// the 22 characters of the signature give 23, and a, backslash, b, A give 5. The cmap8 icon
	// takes one byte a pixel, so 4 * 4 = 16. Quotes inside a name are printed without a backslash.
	EXPECT_EQ(list.out, "'MIMS' 1 \"BEOS:APP_SIG\" 23\n"
	                    "'TEXT' 2 \"quoted \"name\"\" 5\n"
	                    "'APPF' 1 \"BEOS:APP_FLAGS\" 4\n"
	                    "'APPV' 1 \"BEOS:APP_VERSION\" 680\n"
	                    "'RAWT' -5 \"blob\" 9\n"
	                    "'ICON' 101 \"icon\" 16\n");

	EXPECT_EQ(Beres({"get", fTarget, "'MIMS'", "1"}).out,
	          std::string("application/x-vnd.Test\0", 23));
	EXPECT_EQ(Beres({"get", fTarget, "'TEXT'", "2"}).out, std::string("a\\bA\0", 5));
	// The int32 is stored with its lowest byte first, so 0x01020304 reads back as 4, 3, 2, 1.
	EXPECT_EQ(Beres({"get", fTarget, "'APPF'", "1"}).out, "\x04\x03\x02\x01");
	EXPECT_EQ(Beres({"get", fTarget, "'APPV'", "1"}).out, std::string(680, '\0'));
	EXPECT_EQ(Beres({"get", fTarget, "'RAWT'", "-5"}).out, std::string("raw\0bytes", 9));

	const uint8 red = BPrivate::nearest_system_palette_index({255, 0, 0, 255});
	const uint8 clear = B_TRANSPARENT_MAGIC_CMAP8;
	// Scaling 2x1 to 4x4 stretches each source pixel over two columns and all four rows, so every
	// row is the same. The transparent pixel becomes the magic index, whatever colour it carried.
	std::string row = {char(red), char(red), char(clear), char(clear)};
	EXPECT_EQ(Beres({"get", fTarget, "'ICON'", "101"}).out, row + row + row + row);

	// The file's own bytes stay in front, and so does its mode.
	EXPECT_EQ(read_file(fTarget).substr(0, strlen(kContent)), kContent);
	struct stat st;
	ASSERT_EQ(stat(fTarget.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(ResourceToolTest, SetAgainReplacesTheResources)
{
	ASSERT_EQ(Set("'MIMS' 1 \"first\" string \"a long first value\"\n").status, 0);
	ASSERT_EQ(Set("'MIMS' 2 \"second\" string \"b\"\n").status, 0);
	// Taken after a shorter value replaced a longer one. Setting the same description again must
	// give the same bytes, which fails if an old block is left in place or padding grows with each
	// run.
	std::string once = read_file(fTarget);
	ASSERT_EQ(Set("'MIMS' 2 \"second\" string \"b\"\n").status, 0);

	EXPECT_EQ(Beres({"list", fTarget}).out, "'MIMS' 2 \"second\" 2\n");
	EXPECT_EQ(read_file(fTarget), once);
	EXPECT_EQ(once.substr(0, strlen(kContent)), kContent);
}

TEST_F(ResourceToolTest, RefusesBadDescriptionsAndLeavesTheFileAlone)
{
	// Each line is paired with a piece of the message it must cause. The last case is two lines
	// with different names, showing that type and number alone identify a resource.
	static const struct
	{
		const char* line;
		const char* says;
	} kCases[] = {
	    {"MIMS 1 \"n\" string \"x\"", "a type code in single quotes"},
	    {"'MIM' 1 \"n\" string \"x\"", "a type code in single quotes"},
	    {"'MIMS' one \"n\" string \"x\"", "a number"},
	    {"'MIMS' 1 n string \"x\"", "a text in double quotes"},
	    {"'MIMS' 1 \"n\" string \"x", "the closing double quote"},
	    {"'MIMS' 1 \"n\" string \"\\q\"", "\\xHH"},
	    {"'MIMS' 1 \"n\" text \"x\"", "unknown kind \"text\""},
	    {"'MIMS' 1 \"n\" string \"x\" extra", "unexpected text"},
	    {"'MIMS' 1 \"n\" zeros -1", "zeros takes a count"},
	    {"'MIMS' 1 \"n\" cmap8 0 \"icon.png\"", "cmap8 takes a size"},
	    {"'MIMS' 1 \"n\" file \"missing\"", "missing: No such file or directory"},
	    {"'MIMS' 1 \"n\" cmap8 16 \"missing.png\"", "missing.png"},
	    {"'MIMS' 1 \"a\" int32 1\n'MIMS' 1 \"b\" int32 2", "a second resource 'MIMS' 1"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.line);
		ProgramResult result = Set(std::string("# first line\n") + c.line + "\n");
		EXPECT_EQ(result.status, 1);
		EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
		EXPECT_NE(result.err.find("description:"), std::string::npos) << result.err;
		// Comparing the whole file, not just its front, proves that nothing was appended. It also
		// lets all cases share one target, as each leaves it as SetUp wrote it.
		EXPECT_EQ(read_file(fTarget), kContent);
	}
}

TEST_F(ResourceToolTest, ReportsMissingResourcesDamageAndMisuse)
{
	ASSERT_EQ(Set("'MIMS' 1 \"n\" string \"x\"\n").status, 0);
	ProgramResult missing = Beres({"get", fTarget, "'MIMS'", "2"});
	EXPECT_EQ(missing.status, 1);
	EXPECT_NE(missing.err.find("no resource 'MIMS' 2"), std::string::npos) << missing.err;

	// A block whose trailer claims more than the file holds.
	std::string damaged = read_file(fTarget);
	// Overwriting one byte in place keeps the file's length, so only the trailer's claim changes.
	damaged[damaged.size() - 12] = '\x7f';
	write_file(fTarget, damaged);
	ProgramResult list = Beres({"list", fTarget});
	EXPECT_EQ(list.status, 1);
	EXPECT_NE(list.err.find("damaged"), std::string::npos) << list.err;
	// This description has the same form as the one accepted above, so the failure comes from the
	// damaged target: set has to cope with the old block before it can replace it.
	EXPECT_EQ(Set("'MIMS' 1 \"n\" string \"y\"\n").status, 1);

	// Status 2 means the command line was wrong, 1 that a well-formed command failed, and 0 covers
	// an explicit request for help.
	EXPECT_EQ(Beres({}).status, 2);
	EXPECT_EQ(Beres({"set", fTarget}).status, 2);
	EXPECT_EQ(Beres({"list", fDir / "absent"}).status, 1);
	EXPECT_EQ(Beres({"--help"}).status, 0);
}
