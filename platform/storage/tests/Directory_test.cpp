/*
 * These tests walk small temporary trees with BDirectory and check what GetNextEntry hands out:
 * the order of the names, the absolute path and kind of each entry, the treatment of links, and
 * the status at the end or after a failed opening. A walk keeps its position in the directory
 * object, so a second pass over the same object needs Rewind first.
 */
#include <Directory.h>
#include <Entry.h>
#include <Path.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StorageFixture.h"

namespace {

// Any status but B_OK ends the walk, so an error looks like the end here. The directory is left at
// its end.
std::vector<std::string> leaves(BDirectory& directory, bool traverse = false)
{
	std::vector<std::string> names;
	BEntry entry;
	while (directory.GetNextEntry(&entry, traverse) == B_OK) {
		BPath path;
		EXPECT_EQ(entry.GetPath(&path), B_OK);
		names.push_back(path.Leaf());
	}
	return names;
}

} // namespace

TEST(DirectoryTest, EntriesComeInByteOrderWithoutDotEntries)
{
	TemporaryDirectory tree;
	// Creation order, case and a non-ASCII name: none of them may change the
	// order, which is that of the names' bytes.
	for (const char* name : {"b", "\xc3\xa9t\xc3\xa9", "a0", "B", "a", "_", "raw"})
		WriteFile(tree / name, "x");
	ASSERT_EQ(mkdir((tree / "Z dir").c_str(), 0755), 0);

	BDirectory directory(tree.Path().c_str());
	ASSERT_EQ(directory.InitCheck(), B_OK);
	// By bytes, 'B' (0x42) and 'Z' (0x5a) come before '_' (0x5f) and 'a' (0x61), "a" before the
	// longer "a0", and the name starting with 0xc3 last.
	std::vector<std::string> expected = {"B",  "Z dir", "_",   "a",
	                                     "a0", "b",     "raw", "\xc3\xa9t\xc3\xa9"};
	EXPECT_EQ(leaves(directory), expected);
	// The count is of the whole directory, although the walk has just reached its end.
	EXPECT_EQ(directory.CountEntries(), 8);

	BEntry entry;
	EXPECT_EQ(directory.GetNextEntry(&entry), B_ENTRY_NOT_FOUND);
	// Asking again after the end still fails, and the entry passed in is left without a valid
	// value.
	EXPECT_LT(directory.GetNextEntry(&entry), 0);
	EXPECT_NE(entry.InitCheck(), B_OK);

	ASSERT_EQ(directory.Rewind(), B_OK);
	EXPECT_EQ(leaves(directory), expected);
}

TEST(DirectoryTest, EntriesHaveAbsolutePathsAndKinds)
{
	TemporaryDirectory tree;
	WriteFile(tree / "sub/raw", "x");
	std::string previous = std::filesystem::current_path();
	ASSERT_EQ(chdir(tree.Path().c_str()), 0);
	// A relative path is taken from the working directory.
	BDirectory directory("sub");
	// Restored before the checks, so that a failing one does not leave later tests in a directory
	// about to be removed. It also shows that the path was made absolute when the directory was
	// opened.
	ASSERT_EQ(chdir(previous.c_str()), 0);
	ASSERT_EQ(directory.InitCheck(), B_OK);
	BEntry entry;
	ASSERT_EQ(directory.GetNextEntry(&entry), B_OK);
	BPath path;
	ASSERT_EQ(entry.GetPath(&path), B_OK);
	EXPECT_STREQ(path.Path(), (tree / "sub/raw").c_str());
	EXPECT_STREQ(path.Leaf(), "raw");
	EXPECT_TRUE(entry.IsFile());
	EXPECT_FALSE(entry.IsDirectory());

	BDirectory top(tree.Path().c_str());
	ASSERT_EQ(top.GetNextEntry(&entry), B_OK);
	EXPECT_TRUE(entry.IsDirectory());
}

TEST(DirectoryTest, LinksAreNotTraversedUnlessAsked)
{
	TemporaryDirectory tree;
	WriteFile(tree / "target/raw", "x");
	ASSERT_EQ(mkdir((tree / "walk").c_str(), 0755), 0);
	ASSERT_EQ(symlink((tree / "target").c_str(), (tree / "walk/link").c_str()), 0);

	BDirectory directory((tree / "walk").c_str());
	BEntry entry;
	ASSERT_EQ(directory.GetNextEntry(&entry, false), B_OK);
	EXPECT_TRUE(entry.IsSymLink());
	EXPECT_FALSE(entry.IsDirectory());
	BPath path;
	entry.GetPath(&path);
	EXPECT_STREQ(path.Path(), (tree / "walk/link").c_str());

	// The link is the directory's one entry, so the second reading needs the position reset.
	directory.Rewind();
	ASSERT_EQ(directory.GetNextEntry(&entry, true), B_OK);
	EXPECT_TRUE(entry.IsDirectory());
	entry.GetPath(&path);
	EXPECT_STREQ(path.Path(), (tree / "target").c_str());
}

TEST(DirectoryTest, LinkLoopIsPassedOverWhenTraversing)
{
	TemporaryDirectory tree;
	ASSERT_EQ(symlink("loop", (tree / "loop").c_str()), 0);
	WriteFile(tree / "z", "x");

	BDirectory directory(tree.Path().c_str());
	// "loop" sorts before "z", so a walk that stopped at the link that cannot be resolved would
	// return no names at all.
	EXPECT_EQ(leaves(directory, true), std::vector<std::string>{"z"});
}

TEST(DirectoryTest, WhatIsNoDirectoryDoesNotOpen)
{
	TemporaryDirectory tree;
	WriteFile(tree / "file", "x");

	struct
	{
		std::string path;
		status_t status;
	} cases[] = {
	    {tree / "missing", B_ENTRY_NOT_FOUND},
	    {tree / "file", B_NOT_A_DIRECTORY},
	};
	for (const auto& c : cases) {
		BDirectory directory(c.path.c_str());
		EXPECT_EQ(directory.InitCheck(), c.status) << c.path;
		BEntry entry;
		EXPECT_LT(directory.GetNextEntry(&entry), 0) << c.path;
	}

	// An object never given a path reports its own status, distinct from those of a failed
	// opening.
	BDirectory unset;
	EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
}
