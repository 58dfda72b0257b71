/*
 * Checks the stream classes from the plain base up to the memory-backed ones. PieceIO stands in
 * for a stream that moves little at a time, so that the loops behind ReadExactly and WriteExactly
 * have to repeat. The memory streams are then driven through reads, writes and seeks, with
 * attention to what moves the position, what changes the length, and what lies past the end.
 */
#include <DataIO.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <string>

namespace {

// Moves at most `step` bytes per call, then reports `endStatus` (0 for the
// end of the stream) once its bytes are used up.
class PieceIO : public BDataIO {
public:
	PieceIO(std::string bytes, size_t step, ssize_t endStatus = 0)
		: fBytes(std::move(bytes)), fStep(step), fEndStatus(endStatus)
	{
	}

	ssize_t Read(void* buffer, size_t size) override
	{
		// The end status comes only once all bytes are handed out, so a caller first gets the data
		// and then the error or end.
		if (fPosition == fBytes.size())
			return fEndStatus;
		// The smallest of the request, the step and what is left; with bytes remaining and a
		// nonzero request and step, it is never 0, which would look like the end.
		size = std::min({size, fStep, fBytes.size() - fPosition});
		memcpy(buffer, fBytes.data() + fPosition, size);
		fPosition += size;
		return (ssize_t)size;
	}

	ssize_t Write(const void* buffer, size_t size) override
	{
		if (fWritten.size() == fCapacity)
			return fEndStatus;
		size = std::min({size, fStep, fCapacity - fWritten.size()});
		fWritten.append(static_cast<const char*>(buffer), size);
		return (ssize_t)size;
	}

	// Public so that a test can inspect what arrived and lower the capacity to make the stream
	// fill up.
	std::string fWritten;
	size_t fCapacity = 1000;

private:
	std::string fBytes;
	size_t fStep;
	ssize_t fEndStatus;
	size_t fPosition = 0;
};

// Collects from the current position to the end. The 4-byte buffer forces several reads, so the
// position has to advance properly between them. An error ends the loop just as the end does.
std::string
ReadAll(BPositionIO& stream)
{
	std::string result;
	char buffer[4];
	ssize_t read;
	while ((read = stream.Read(buffer, sizeof(buffer))) > 0)
		result.append(buffer, (size_t)read);
	return result;
}

} // namespace

#pragma mark - BDataIO

TEST(DataIO, PlainStreamSupportsNeitherDirection)
{
	BDataIO stream;
	char buffer[4];
	EXPECT_EQ(B_NOT_SUPPORTED, stream.Read(buffer, sizeof(buffer)));
	EXPECT_EQ(B_NOT_SUPPORTED, stream.Write(buffer, sizeof(buffer)));
	EXPECT_EQ(B_OK, stream.Flush());
	// The error of the underlying Read comes through unchanged, not as B_PARTIAL_READ.
	EXPECT_EQ(B_NOT_SUPPORTED, stream.ReadExactly(buffer, sizeof(buffer)));
}

TEST(DataIO, ReadExactlyGathersPiecesAndReportsAShortStream)
{
	PieceIO stream("abcdefgh", 3);
	char buffer[8];
	size_t read = 0;
	// Seven bytes at a step of 3 arrive as 3, 3 and 1, leaving only "h" for the next call.
	ASSERT_EQ(B_OK, stream.ReadExactly(buffer, 7, &read));
	EXPECT_EQ(7u, read);
	EXPECT_EQ(0, memcmp(buffer, "abcdefg", 7));
	// One byte arrives, then a read of 0 ends the loop; the count still tells how much of the
	// buffer is filled.
	EXPECT_EQ(B_PARTIAL_READ, stream.ReadExactly(buffer, 4, &read));
	EXPECT_EQ(1u, read);
	EXPECT_EQ('h', buffer[0]);

	PieceIO failing("ab", 1, B_IO_ERROR);
	// A real error takes precedence over the partial status, and the 2 bytes moved before it are
	// still counted.
	EXPECT_EQ(B_IO_ERROR, failing.ReadExactly(buffer, 4, &read));
	EXPECT_EQ(2u, read);
}

TEST(DataIO, WriteExactlyPushesPiecesAndReportsAFullStream)
{
	PieceIO stream("", 2);
	size_t written = 0;
	ASSERT_EQ(B_OK, stream.WriteExactly("hello", 5, &written));
	EXPECT_EQ(5u, written);
	EXPECT_EQ("hello", stream.fWritten);

	PieceIO full("", 2);
	// Room for 3 takes "he" and then "l"; the next write moves nothing and so becomes
	// B_PARTIAL_WRITE.
	full.fCapacity = 3;
	EXPECT_EQ(B_PARTIAL_WRITE, full.WriteExactly("hello", 5, &written));
	EXPECT_EQ(3u, written);

	PieceIO failing("", 2, B_DEVICE_FULL);
	failing.fCapacity = 1;
	EXPECT_EQ(B_DEVICE_FULL, failing.WriteExactly("hello", 5, &written));
	EXPECT_EQ(1u, written);
}

#pragma mark - BMemoryIO

TEST(MemoryIO, ReadsSeeksAndStopsAtTheEnd)
{
	const char text[] = "0123456789";
	// A length of 10 leaves out the literal's NUL, so the stream ends after the 9.
	BMemoryIO stream(static_cast<const void*>(text), 10);
	char buffer[16] = {};
	EXPECT_EQ(4, stream.Read(buffer, 4));
	EXPECT_EQ(0, memcmp(buffer, "0123", 4));
	EXPECT_EQ(4, stream.Position());
	// Only 3 of the 8 bytes asked for lie between 7 and 10. ReadAt leaves the position alone, as
	// the check for 4 below shows.
	EXPECT_EQ(3, stream.ReadAt(7, buffer, 8));
	EXPECT_EQ(0, memcmp(buffer, "789", 3));
	EXPECT_EQ(4, stream.Position());
	EXPECT_EQ(0, stream.ReadAt(10, buffer, 1));
	EXPECT_EQ(B_BAD_VALUE, stream.ReadAt(-1, buffer, 1));

	EXPECT_EQ(8, stream.Seek(-2, SEEK_END));
	EXPECT_EQ("89", ReadAll(stream));
	EXPECT_EQ(3, stream.Seek(3, SEEK_SET));
	EXPECT_EQ(5, stream.Seek(2, SEEK_CUR));
	// 5 - 6 would be before the start; a refused Seek must keep the old position.
	EXPECT_EQ(B_BAD_VALUE, stream.Seek(-6, SEEK_CUR));
	EXPECT_EQ(5, stream.Position());
	// Seeking past the end is allowed, and a read there reports the end, not an error.
	EXPECT_EQ(20, stream.Seek(20, SEEK_SET));
	EXPECT_EQ(0, stream.Read(buffer, 1));

	off_t size;
	ASSERT_EQ(B_OK, stream.GetSize(&size));
	EXPECT_EQ(10, size);
	// GetSize seeks to the end and back, so even a position past the end has to be restored.
	EXPECT_EQ(20, stream.Position());
}

TEST(MemoryIO, ConstBufferIsReadOnly)
{
	const char text[] = "fixed";
	BMemoryIO stream(static_cast<const void*>(text), 5);
	EXPECT_EQ(B_NOT_ALLOWED, stream.Write("x", 1));
	EXPECT_EQ(B_NOT_ALLOWED, stream.WriteAt(0, "x", 1));
	EXPECT_EQ(B_NOT_ALLOWED, stream.SetSize(2));
	EXPECT_STREQ("fixed", text);
}

TEST(MemoryIO, WritesStayInsideTheCallersBuffer)
{
	char buffer[8] = "-------";
	// The stream gets 6 of the 8 bytes; the dash at index 6 shows whether a write ran over.
	BMemoryIO stream(buffer, 6);
	EXPECT_EQ(4, stream.Write("abcd", 4));
	// From position 4 only 2 bytes fit, so the write is cut short; the next one finds no room and
	// returns 0.
	EXPECT_EQ(2, stream.Write("efgh", 4));
	EXPECT_EQ(0, stream.Write("ijkl", 4));
	EXPECT_EQ(0, memcmp(buffer, "abcdef-", 7));

	// Shrinking hides the tail from readers; growing back is allowed up to
	// the buffer's size only.
	ASSERT_EQ(B_OK, stream.SetSize(3));
	stream.Seek(0, SEEK_SET);
	EXPECT_EQ("abc", ReadAll(stream));
	EXPECT_EQ(B_BAD_VALUE, stream.SetSize(7));
	// Growing back does not clear anything here: the old "d" at index 3 reappears in the last
	// check.
	ASSERT_EQ(B_OK, stream.SetSize(6));
	EXPECT_EQ(2, stream.WriteAt(4, "XYZ", 3));
	stream.Seek(0, SEEK_SET);
	EXPECT_EQ("abcdXY", ReadAll(stream));
}

#pragma mark - BMallocIO

TEST(MallocIO, GrowsAsItIsWritten)
{
	BMallocIO stream;
	// Small blocks make the 1000 bytes need 250 of them, far beyond a single block.
	stream.SetBlockSize(4);
	EXPECT_EQ(0u, stream.BufferLength());
	std::string text(1000, 'x');
	text[999] = 'y';
	ASSERT_EQ(B_OK, stream.WriteExactly(text.data(), text.size()));
	EXPECT_EQ(1000u, stream.BufferLength());
	EXPECT_EQ(1000, stream.Position());
	EXPECT_EQ(0, memcmp(text.data(), stream.Buffer(), text.size()));

	stream.Seek(0, SEEK_SET);
	// Writing inside the existing data replaces bytes without shortening the stream.
	EXPECT_EQ(3, stream.Write("abc", 3));
	EXPECT_EQ(1000u, stream.BufferLength());
	char buffer[4];
	EXPECT_EQ(4, stream.ReadAt(0, buffer, 4));
	EXPECT_EQ(0, memcmp(buffer, "abcx", 4));
	EXPECT_EQ(1, stream.ReadAt(999, buffer, 4));
	EXPECT_EQ('y', buffer[0]);
}

TEST(MallocIO, GapsAndRegrownSpaceReadAsZeros)
{
	BMallocIO stream;
	// Writing at 4 into an empty stream leaves a gap of four bytes, which must read as zeros.
	ASSERT_EQ(2, stream.WriteAt(4, "ab", 2));
	ASSERT_EQ(6u, stream.BufferLength());
	EXPECT_EQ(0, memcmp(stream.Buffer(), "\0\0\0\0ab", 6));

	// Shrinking to 5 cuts off the "b" at index 5; after growing to 8 it must not show up again.
	ASSERT_EQ(B_OK, stream.SetSize(5));
	ASSERT_EQ(B_OK, stream.SetSize(8));
	EXPECT_EQ(0, memcmp(stream.Buffer(), "\0\0\0\0a\0\0\0", 8));
	EXPECT_EQ(B_BAD_VALUE, stream.SetSize(-1));

	ASSERT_EQ(B_OK, stream.SetSize(0));
	EXPECT_EQ(0u, stream.BufferLength());
	char buffer[1];
	EXPECT_EQ(0, stream.ReadAt(0, buffer, 1));

	// The end is 0 after SetSize(0), so this seeks to 3, and one byte written there makes the
	// length 4.
	EXPECT_EQ(3, stream.Seek(3, SEEK_END));
	EXPECT_EQ(1, stream.Write("z", 1));
	EXPECT_EQ(4u, stream.BufferLength());
	off_t size;
	ASSERT_EQ(B_OK, stream.GetSize(&size));
	EXPECT_EQ(4, size);
}
