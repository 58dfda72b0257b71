// The host's log file: repeats counted instead of written, and moved aside
// before it grows past its size.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "KernelTemporaryTree.h"

namespace {

using BPrivate::LineLog;

class HostLogFile : public testing::Test
{
protected:
	std::string Read(const std::string& path) const
	{
		// The tree reads by relative path, so the root and the slash after it are cut off; path
		// must therefore lie inside the tree.
		return fTree.Read(path.substr(fTree.Path().size() + 1));
	}

	// fTree has to stay the first member, since the initializers of the two below call its Path().
	TemporaryTree fTree;
	std::string fFolder = fTree.Path();
	std::string fPath = fTree.Path() + "/deskbar.log";
};

TEST_F(HostLogFile, ARepeatedLineIsWrittenOnceAndCounted)
{
	// Only consecutive repeats are counted, and the first copy is written as usual: three "a"
	// lines give one "a" and a count of 2.
	const struct
	{
		const char* name;
		std::vector<std::string> lines;
		const char* written;
	} kCases[] = {
	    {"no repeat", {"a", "b", "a"}, "a\nb\na\n"},
	    {"counted at the next other line",
	     {"a", "a", "a", "b"},
	     "a\nlast line repeated 2 times\nb\n"},
	    {"counted at the close", {"a", "b", "b"}, "a\nb\nlast line repeated 1 times\n"},
	    {"empty lines too", {"", "", "x"}, "\nlast line repeated 1 times\nx\n"},
	    {"a count is no line of its own",
	     {"a", "a", "b", "b"},
	     "a\nlast line repeated 1 times\nb\nlast line repeated 1 times\n"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.name);
		// Open appends to an existing file, so the previous case's output has to go first.
		unlink(fPath.c_str());
		LineLog log;
		std::string error;
		ASSERT_EQ(log.Open(fPath, &error), B_OK) << error;
		for (const std::string& line : c.lines)
			log.Write(line);
		// A count still pending is written here, as the case ending in "b", "b" expects, so the
		// file is read only afterwards.
		log.Close();
		EXPECT_EQ(Read(fPath), c.written);
	}
}

TEST_F(HostLogFile, AppendsToWhatIsThereAndIsPrivate)
{
	std::ofstream(fPath) << "before\n";
	chmod(fPath.c_str(), 0600);
	{
		LineLog log;
		std::string error;
		ASSERT_EQ(log.Open(fPath, &error), B_OK) << error;
		log.Write("after");
	}
	EXPECT_EQ(Read(fPath), "before\nafter\n");

	// With the old file gone, Open has to create it, so the mode checked below is the log's own
	// and not the one set by chmod.
	unlink(fPath.c_str());
	LineLog log;
	std::string error;
	ASSERT_EQ(log.Open(fPath, &error), B_OK);
	struct stat st;
	ASSERT_EQ(stat(fPath.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostLogFile, IsMovedAsideBeforeItGrowsPastOneMebibyte)
{
	LineLog log;
	std::string error;
	ASSERT_EQ(log.Open(fPath, &error), B_OK) << error;
	// Distinct lines of 100 bytes with their breaks: 10486 fill 1048600
	// bytes, just past the size, so the last one starts a new file.
	const off_t kSize = 1 << 20;
	ASSERT_EQ(LineLog::kRotateSize, kSize);
	// The leading number makes every line differ from the one before, so none is swallowed as a
	// repeat; 99 characters and the break make 100 bytes.
	auto line = [](int n) {
		std::string text = std::to_string(n);
		return text + std::string(99 - text.size(), '.');
	};
	// 1048576 / 100 rounds down to 10485, and one more makes 10486 lines. The first 10485 fill
	// 1048500 bytes and still fit.
	const int kLines = int(kSize / 100) + 1;
	for (int n = 0; n < kLines; n++)
		log.Write(line(n));
	log.Close();

	std::string older = Read(fPath + ".1");
	std::string newer = Read(fPath);
	EXPECT_EQ(off_t(older.size()), (kLines - 1) * 100);
	EXPECT_TRUE(older.starts_with(line(0) + "\n"));
	EXPECT_EQ(newer, line(kLines - 1) + "\n");

	// The next move replaces the older file.
	LineLog again;
	ASSERT_EQ(again.Open(fPath, &error), B_OK);
	for (int n = 0; n < kLines; n++)
		again.Write(line(n));
	again.Close();
	EXPECT_TRUE(Read(fPath + ".1").starts_with(line(kLines - 1) + "\n" + line(0) + "\n"));
	EXPECT_LE(off_t(Read(fPath + ".1").size()), kSize);
}

TEST_F(HostLogFile, AFolderThatCannotBeWrittenIsAnError)
{
	LineLog log;
	std::string error;
	// Open does not create the missing folder, and its error text has to name the path.
	EXPECT_NE(log.Open(fFolder + "/missing/deskbar.log", &error), B_OK);
	EXPECT_NE(error.find("missing/deskbar.log"), std::string::npos) << error;
}

} // namespace
