// BResources reads the resources that the resource tool appended to a file.

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <File.h>
#include <Resources.h>
#include <TypeConstants.h>

#include "ImageRun.h"

namespace {

// Writes the bytes of source followed by tail to a new file in /tmp and returns its path. The
// caller has to unlink it.
std::string copy_of(const std::string& source, const std::string& tail)
{
	char path[] = "/tmp/resources-test-XXXXXX";
	int fd = mkstemp(path);
	// A fatal ASSERT can't be used in a function that returns a value.
	EXPECT_GE(fd, 0);
	close(fd);
	std::ifstream in(source, std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The stream is a temporary, so the file is flushed and closed at the end of this statement,
	// before the caller opens it.
	std::ofstream(path, std::ios::binary) << bytes << tail;
	return path;
}

} // namespace

TEST(Resources, LoadsAProgramImagesResourcesByIdAndByName)
{
	BFile file(BuiltProgram("image_probe").c_str(), B_READ_ONLY);
	ASSERT_EQ(file.InitCheck(), B_OK);
	BResources resources(&file);
	ASSERT_EQ(resources.InitCheck(), B_OK);

	size_t size = 0;
	const void* byName = resources.LoadResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG", &size);
	ASSERT_NE(byName, nullptr);
	// The stored string includes its NUL: 32 characters and the NUL make 33. The length is passed
	// explicitly because a std::string built from the literal alone would stop before it.
	EXPECT_EQ(std::string(static_cast<const char*>(byName), size),
	          std::string("application/x-vnd.Velarion-probe\0", 33));
	size_t sizeById = 0;
	// Both lookups return the same pointer, so the data is held once and not copied for each call.
	EXPECT_EQ(resources.LoadResource(B_MIME_STRING_TYPE, 1, &sizeById), byName);
	EXPECT_EQ(sizeById, size);

	EXPECT_TRUE(resources.HasResource(B_MIME_STRING_TYPE, 1));
	EXPECT_TRUE(resources.HasResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG"));
	EXPECT_FALSE(resources.HasResource(B_MIME_STRING_TYPE, 2));
	EXPECT_FALSE(resources.HasResource(B_MESSAGE_TYPE, "BEOS:APP_SIG"));
	// An arbitrary mark: a lookup that fails must leave the caller's size as it was.
	size = 7;
	EXPECT_EQ(resources.LoadResource(B_MESSAGE_TYPE, "Deskbar Icon", &size), nullptr);
	EXPECT_EQ(size, 7u);
}

TEST(Resources, AFileWithoutResourcesOrWithClobberHasNone)
{
	// /dev/null reads as empty, so the file holds nothing but the tail.
	std::string plain = copy_of("/dev/null", "just some bytes");
	BFile plainFile(plain.c_str(), B_READ_ONLY);
	BResources none(&plainFile);
	EXPECT_EQ(none.InitCheck(), B_OK);
	EXPECT_FALSE(none.HasResource(B_MIME_STRING_TYPE, 1));

	BFile image(BuiltProgram("image_probe").c_str(), B_READ_ONLY);
	// The same image yields this resource in the test above. With clobber set, what the file holds
	// is ignored and the table starts empty.
	BResources clobbered(&image, true);
	EXPECT_EQ(clobbered.InitCheck(), B_OK);
	EXPECT_FALSE(clobbered.HasResource(B_MIME_STRING_TYPE, 1));
	unlink(plain.c_str());
}

TEST(Resources, RefusesADamagedTableAndAnUnsetFile)
{
	// Bytes after the table hide it: the file then ends in no table at all.
	// A trailer whose sizes lie is refused.
	std::string damaged = copy_of(BuiltProgram("image_probe"), "");
	{
		// Opening for both in and out keeps the contents, where out alone would truncate the file.
		// The enclosing block closes the stream, so the change is on disk before BFile reads it.
		std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
		// 12 bytes from the end is the block size, the field that ResourceFile_test.cpp also
		// damages. In little-endian order the bytes give 2147483647, far more than the file holds.
		file.seekp(-12, std::ios::end);
		file.write("\xff\xff\xff\x7f", 4);
	}
	BFile damagedFile(damaged.c_str(), B_READ_ONLY);
	BResources resources(&damagedFile);
	EXPECT_EQ(resources.InitCheck(), B_BAD_DATA);
	EXPECT_FALSE(resources.HasResource(B_MIME_STRING_TYPE, 1));
	unlink(damaged.c_str());

	BFile unset;
	BResources fromUnset(&unset);
	EXPECT_NE(fromUnset.InitCheck(), B_OK);
	// A NULL file is a failed init and no crash, and lookups afterwards simply find nothing, even
	// with no size asked for.
	BResources fromNull(NULL);
	EXPECT_NE(fromNull.InitCheck(), B_OK);
	EXPECT_EQ(fromNull.LoadResource(B_MIME_STRING_TYPE, 1, NULL), nullptr);
}
