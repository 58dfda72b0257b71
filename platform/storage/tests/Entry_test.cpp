/*
 * These tests check BEntry on temporary trees: when an entry is valid, how renaming and removing
 * change both the disk and the object, and how it converts to and from BPath and entry_ref. An
 * entry is a name in a directory that must exist, while the name itself may be missing; much of
 * what is checked follows from that.
 */
#include <Entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <Directory.h>
#include <Path.h>

#include "StorageFixture.h"

TEST(EntryTest, AnEntryNeedsItsDirectoryButNotItself)
{
	TemporaryDirectory tree;
	BEntry missing((tree / "missing").c_str());
	EXPECT_EQ(missing.InitCheck(), B_OK);
	EXPECT_FALSE(missing.Exists());
	struct stat st;
	EXPECT_EQ(missing.GetStat(&st), B_ENTRY_NOT_FOUND);

	BEntry orphan((tree / "no/such").c_str());
	EXPECT_EQ(orphan.InitCheck(), B_ENTRY_NOT_FOUND);
	// GetPath on the failed entry must leave this path unset, so that Path() still gives NULL.
	BPath path;
	EXPECT_NE(orphan.GetPath(&path), B_OK);
	EXPECT_EQ(path.Path(), nullptr);

	WriteFile(tree / "file", "x");
	// "file" exists but is a regular file, which gives another status than the missing directory
	// above.
	BEntry inFile((tree / "file/x").c_str());
	EXPECT_EQ(inFile.InitCheck(), B_NOT_A_DIRECTORY);
}

TEST(EntryTest, RenameWithinAndAcrossDirectories)
{
	TemporaryDirectory tree;
	WriteFile(tree / "a", "A");
	WriteFile(tree / "b", "B");
	ASSERT_EQ(mkdir((tree / "sub").c_str(), 0755), 0);

	BEntry entry((tree / "a").c_str());
	// Without the clobber argument an existing target stops the rename, and the content of "b" is
	// checked to be untouched.
	EXPECT_EQ(entry.Rename("b"), B_FILE_EXISTS);
	EXPECT_EQ(ReadFile(tree / "b"), "B");

	ASSERT_EQ(entry.Rename("c"), B_OK);
	EXPECT_EQ(ReadFile(tree / "c"), "A");
	BPath path;
	// The entry follows its file: after the rename it names "c", which the later renames of the
	// same object rely on.
	entry.GetPath(&path);
	EXPECT_STREQ(path.Path(), (tree / "c").c_str());

	ASSERT_EQ(entry.Rename((tree / "sub/d").c_str()), B_OK);
	EXPECT_EQ(ReadFile(tree / "sub/d"), "A");

	// The clobber argument lets "A" replace the "B" that the first attempt left alone.
	ASSERT_EQ(entry.Rename((tree / "b").c_str(), true), B_OK);
	EXPECT_EQ(ReadFile(tree / "b"), "A");
	EXPECT_FALSE(ReadFile(tree / "sub/d").has_value());

	// A file does not replace a directory, clobber or not.
	WriteFile(tree / "sub/inner", "x");
	EXPECT_NE(entry.Rename((tree / "sub").c_str(), true), B_OK);
	EXPECT_EQ(ReadFile(tree / "b"), "A");
}

TEST(EntryTest, RemoveFileAndEmptyDirectory)
{
	TemporaryDirectory tree;
	WriteFile(tree / "dir/file", "x");

	BEntry directory((tree / "dir").c_str());
	EXPECT_EQ(directory.Remove(), B_DIRECTORY_NOT_EMPTY);
	BEntry file((tree / "dir/file").c_str());
	ASSERT_EQ(file.Remove(), B_OK);
	EXPECT_FALSE(file.Exists());
	ASSERT_EQ(directory.Remove(), B_OK);
	EXPECT_FALSE(directory.Exists());
	// The object still names the path after its file is gone, so a second removal reports that
	// nothing is there.
	EXPECT_EQ(file.Remove(), B_ENTRY_NOT_FOUND);
}

TEST(EntryTest, RefLeadsBackToThePathWhileItsDirectoryStands)
{
	TemporaryDirectory tree;
	WriteFile(tree / "dir/file", "x");

	BEntry entry((tree / "dir/file").c_str());
	entry_ref ref;
	ASSERT_EQ(entry.GetRef(&ref), B_OK);

	BPath path(&ref);
	ASSERT_EQ(path.InitCheck(), B_OK);
	EXPECT_STREQ(path.Path(), (tree / "dir/file").c_str());
	BEntry again(&ref);
	EXPECT_TRUE(again == entry);

	entry_ref copy(ref);
	EXPECT_TRUE(copy == ref);
	// Changing the name in the copy must make it differ from the original.
	copy.set_name("other");
	EXPECT_TRUE(copy != ref);

	// Another directory now stands where the ref's was: the ref names nothing.
	ASSERT_EQ(rename((tree / "dir").c_str(), (tree / "old").c_str()), 0);
	// The path is valid again, but it leads through a new directory. A ref that kept just the path
	// text would wrongly find this file.
	WriteFile(tree / "dir/file", "y");
	EXPECT_EQ(BPath(&ref).InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BEntry(&ref).InitCheck(), B_ENTRY_NOT_FOUND);

	entry_ref unset;
	// A ref that was never set gets a different status from one whose directory is gone.
	EXPECT_EQ(BEntry(&unset).InitCheck(), B_BAD_VALUE);
}

TEST(EntryTest, TraversedLinkBecomesItsTarget)
{
	TemporaryDirectory tree;
	WriteFile(tree / "target", "x");
	ASSERT_EQ(symlink("target", (tree / "relative").c_str()), 0);
	// An absolute link to a relative one: the second step has to be resolved from the directory of
	// "relative", not from the working directory.
	ASSERT_EQ(symlink((tree / "relative").c_str(), (tree / "chain").c_str()), 0);
	ASSERT_EQ(symlink("dangling-target", (tree / "dangling").c_str()), 0);

	struct
	{
		const char* name;
		bool traverse;
		std::string expected;
	} cases[] = {
	    {"chain", true, tree / "target"},
	    {"chain", false, tree / "chain"},
	    {"dangling", true, tree / "dangling-target"},
	};
	// The dangling link is valid as well when traversed, since the directory of its missing target
	// exists.
	for (const auto& c : cases) {
		BEntry entry((tree / c.name).c_str(), c.traverse);
		ASSERT_EQ(entry.InitCheck(), B_OK) << c.name;
		BPath path;
		entry.GetPath(&path);
		EXPECT_EQ(std::string(path.Path()), c.expected) << c.name;
	}
}

TEST(EntryTest, ParentAndName)
{
	TemporaryDirectory tree;
	BEntry entry((tree / "name").c_str());
	char name[B_FILE_NAME_LENGTH];
	ASSERT_EQ(entry.GetName(name), B_OK);
	EXPECT_STREQ(name, "name");

	BEntry parent;
	ASSERT_EQ(entry.GetParent(&parent), B_OK);
	EXPECT_TRUE(parent.IsDirectory());
	BPath path;
	parent.GetPath(&path);
	EXPECT_STREQ(path.Path(), tree.Path().c_str());

	BEntry root("/");
	// The root has no parent to hand out, though its path is valid.
	EXPECT_EQ(root.GetParent(&parent), B_ENTRY_NOT_FOUND);
}
