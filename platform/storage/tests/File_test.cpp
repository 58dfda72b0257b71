/*
 * Checks how BFile opens, reads, writes and resizes files on the host. Each test builds a
 * temporary directory, acts through a BFile and compares return values, and two of them also read
 * the file back by its host path with ReadFile. The open modes run as a table of cases, each in a
 * fresh directory, so no case sees another's file. The other tests cover access limits,
 * directories, the stream position and opening through an entry_ref.
 */
#include <File.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <Entry.h>
#include <Path.h>

#include "StorageFixture.h"

TEST(FileTest, OpenModesActAsTheirNamesSay)
{
	struct
	{
		const char* name;
		const char* existing; // NULL: no file before the open
		uint32 mode;
		status_t status;
		const char* write;   // written after the open, when it succeeded
		// After a refused open this equals the existing text, which shows that the failure left
		// the file untouched.
		const char* content; // the file afterwards; NULL: no file
	} cases[] = {
	    {"read-only on a missing file", NULL, B_READ_ONLY, B_ENTRY_NOT_FOUND, NULL, NULL},
	    {"create makes the file", NULL, B_WRITE_ONLY | B_CREATE_FILE, B_OK, "new", "new"},
	    {"without erase the old bytes stay after the written ones", "old text", B_WRITE_ONLY, B_OK,
	     "NEW", "NEW text"},
	    {"erase empties the file", "old text", B_WRITE_ONLY | B_ERASE_FILE, B_OK, "new", "new"},
	    {"0x602 creates or empties", "old text", 0x602, B_OK, "new", "new"},
	    {"fail-if-exists refuses an existing file", "old",
	     B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_FILE_EXISTS, NULL, "old"},
	    {"fail-if-exists creates a missing file", NULL,
	     B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_OK, "new", "new"},
	    {"at-end appends", "old ", B_WRITE_ONLY | B_OPEN_AT_END, B_OK, "new", "old new"},
	    {"an access mode of 3 is no mode", "old", 3, B_BAD_VALUE, NULL, "old"},
	};
	for (const auto& c : cases) {
		TemporaryDirectory tree;
		std::string path = tree / "file";
		if (c.existing != NULL)
			WriteFile(path, c.existing);

		BFile file(path.c_str(), c.mode);
		EXPECT_EQ(file.InitCheck(), c.status) << c.name;
		// A case whose open fails unexpectedly is reported by the status check above and writes
		// nothing.
		if (c.write != NULL && file.InitCheck() == B_OK) {
			EXPECT_EQ(file.Write(c.write, strlen(c.write)), (ssize_t)strlen(c.write)) << c.name;
		}
		file.Unset();

		// The optional keeps a missing file apart from an empty one.
		std::optional<std::string> content = ReadFile(path);
		if (c.content == NULL)
			EXPECT_FALSE(content.has_value()) << c.name;
		else
			EXPECT_EQ(content, c.content) << c.name;
	}
}

TEST(FileTest, AccessModeLimitsWhatCanBeDone)
{
	TemporaryDirectory tree;
	WriteFile(tree / "file", "abc");
	char buffer[4];

	BFile reading((tree / "file").c_str(), B_READ_ONLY);
	EXPECT_TRUE(reading.IsReadable());
	EXPECT_FALSE(reading.IsWritable());
	// Only the sign is checked, so the exact error code is left open.
	EXPECT_LT(reading.Write("x", 1), 0);

	BFile writing((tree / "file").c_str(), B_WRITE_ONLY);
	EXPECT_TRUE(writing.IsWritable());
	EXPECT_FALSE(writing.IsReadable());
	EXPECT_LT(writing.Read(buffer, sizeof(buffer)), 0);

	BFile unset;
	EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
	EXPECT_LT(unset.Read(buffer, sizeof(buffer)), 0);
	EXPECT_LT(unset.Write("x", 1), 0);
}

TEST(FileTest, ADirectoryIsNoFile)
{
	TemporaryDirectory tree;
	BFile file(tree.Path().c_str(), B_READ_ONLY);
	// POSIX lets a plain read-only open of a directory succeed, so this result takes a check of
	// the file's type.
	EXPECT_EQ(file.InitCheck(), B_IS_A_DIRECTORY);
}

TEST(FileTest, PositionedStream)
{
	TemporaryDirectory tree;
	BFile file((tree / "file").c_str(), B_READ_WRITE | B_CREATE_FILE);
	ASSERT_EQ(file.InitCheck(), B_OK);

	ASSERT_EQ(file.Write("hello world", 11), 11);
	EXPECT_EQ(file.Position(), 11);
	// WriteAt leaves the stream position alone: it stays at 11, although the write ended at offset
	// 11 from a start of 6.
	EXPECT_EQ(file.WriteAt(6, "WORLD", 5), 5);
	EXPECT_EQ(file.Position(), 11);

	char buffer[16] = {};
	EXPECT_EQ(file.ReadAt(0, buffer, 5), 5);
	EXPECT_STREQ(buffer, "hello");
	// 5 back from the end of 11 bytes is offset 6, where "WORLD" starts.
	EXPECT_EQ(file.Seek(-5, SEEK_END), 6);
	memset(buffer, 0, sizeof(buffer));
	EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 5);
	EXPECT_STREQ(buffer, "WORLD");
	EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
	EXPECT_EQ(file.Seek(2, SEEK_SET), 2);
	EXPECT_EQ(file.Seek(1, SEEK_CUR), 3);
	// 7 is none of the seek origins, and the call must fail.
	EXPECT_LT(file.Seek(0, 7), 0);

	off_t size;
	ASSERT_EQ(file.GetSize(&size), B_OK);
	EXPECT_EQ(size, 11);
	// Cuts "hello WORLD" to its first four bytes, hence "hell" below.
	ASSERT_EQ(file.SetSize(4), B_OK);
	ASSERT_EQ(file.GetSize(&size), B_OK);
	EXPECT_EQ(size, 4);
	EXPECT_EQ(file.Flush(), B_OK);
	EXPECT_EQ(ReadFile(tree / "file"), "hell");
}

TEST(FileTest, OpensFromAnEntryRef)
{
	TemporaryDirectory tree;
	WriteFile(tree / "dir/image", "program");

	entry_ref ref;
	ASSERT_EQ(get_ref_for_path((tree / "dir/image").c_str(), &ref), B_OK);
	EXPECT_STREQ(ref.name, "image");
	struct stat st;
	ASSERT_EQ(stat((tree / "dir").c_str(), &st), 0);
	EXPECT_EQ(ref.device, st.st_dev);
	// A ref names a file by the device and inode of its parent directory plus the leaf name, so
	// the stat is of "dir" and not of "image".
	EXPECT_EQ(ref.directory, st.st_ino);

	BFile file;
	ASSERT_EQ(file.SetTo(&ref, B_READ_ONLY), B_OK);
	char buffer[16] = {};
	EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 7);
	EXPECT_STREQ(buffer, "program");
}
