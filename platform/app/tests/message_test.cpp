/*
 * Checks how BMessage stores named fields and how it writes and reads its flattened bytes, in
 * memory and through streams. Messages pass through Flattened into a byte vector; the tests
 * compare those bytes, read words out of them by offset, or damage them and feed them back to
 * Unflatten. Fixtures written by Haiku are the outside reference for the layout, so the byte
 * checks do not rest on BMessage agreeing with itself. The offset helpers, the sample message and
 * the damage cases belong together: a change to the sample's fields moves the bytes that the cases
 * patch.
 */
#include <DataIO.h>
#include <Message.h>
#include <String.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Items of the types that nothing in the platform reads by type: added and
// read as plain data of the type's size.
template <typename T>
status_t
AddItem(BMessage& message, const char* name, type_code type, T value)
{
	// The value goes in as its raw object bytes, so T has to be a plain type. Its size becomes the
	// item size: an int16 makes items of two bytes.
	return message.AddData(name, type, &value, sizeof(value));
}

// Copies out one item after checking its stored size against T. Look-up errors pass through
// unchanged, a size mismatch gives B_BAD_DATA, and in both cases value keeps what it held before.
template <typename T>
status_t
FindItem(const BMessage& message, const char* name, type_code type, int32 index, T* value)
{
	const void* data;
	ssize_t size;
	status_t status = message.FindData(name, type, index, &data, &size);
	if (status != B_OK)
		return status;
	if (size != (ssize_t)sizeof(T))
		return B_BAD_DATA;
	// The found bytes need not be aligned for T, so they are copied and not read through a cast
	// pointer.
	memcpy(value, data, sizeof(T));
	return B_OK;
}

typedef std::vector<char> Bytes;

// Loads a whole fixture from below VELARION_SOURCE_DIR or, when that is unset, from below the
// current directory. A missing file is reported but does not end the test, since gtest's fatal
// assertions need a function that returns void. The result is then empty, and the callers stop at
// their own ASSERT lines.
Bytes
ReadFixture(const char* name)
{
	const char* source = getenv("VELARION_SOURCE_DIR");
	std::string path = std::string(source != NULL ? source : ".")
		+ "/tests/fixtures/haiku-messages/" + name;
	std::ifstream file(path, std::ios::binary);
	EXPECT_TRUE(file.good()) << "missing fixture " << path;
	return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Gives Flatten a buffer of exactly FlattenedSize bytes, so each use also checks that the two
// agree: a size reported too small would make Flatten refuse the buffer.
Bytes
Flattened(const BMessage& message)
{
	ssize_t size = message.FlattenedSize();
	EXPECT_GT(size, 0);
	Bytes bytes((size_t)size);
	EXPECT_EQ(B_OK, message.Flatten(bytes.data(), size));
	return bytes;
}

// Reads four bytes in host byte order at an offset that need not be aligned, which is why it uses
// memcpy. The layout test reads at DataArea + 2, byte 142 of its message and no multiple of four.
uint32
Word(const Bytes& bytes, size_t offset)
{
	uint32 value;
	memcpy(&value, bytes.data() + offset, sizeof(value));
	return value;
}

// Overwrites in place without resizing, so the damaged message keeps its length and just the
// chosen word is wrong. The offset must leave four bytes before the end.
void
SetWord(Bytes& bytes, size_t offset, uint32 value)
{
	memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Serves the two 16-bit values that open a field entry. In the flags, 0x1 marks a valid field and
// 0x2 one with items of a fixed size.
uint16
Half(const Bytes& bytes, size_t offset)
{
	uint16 value;
	memcpy(&value, bytes.data() + offset, sizeof(value));
	return value;
}

void
SetHalf(Bytes& bytes, size_t offset, uint16 value)
{
	memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Offsets in the flattened form.
const size_t kHeaderSize = 68;
// By byte offset, an entry holds the flags at 0, the name length at 2, the type at 4, the item
// count at 8, the bytes of item data at 12, the field's offset in the data area at 16 and the
// index of the next field in its hash chain at 20.
const size_t kEntrySize = 24;
// Fields count from zero in table order, so Entry(2) is 68 + 2 * 24 = 116 and that field's data
// offset is read at 132.
size_t Entry(int32 index) { return kHeaderSize + index * kEntrySize; }
// The field count at byte 40 tells where the table ends: with the sample's three fields the data
// area starts at 68 + 3 * 24 = 140. Code that changes the count has to work out its positions
// first.
size_t DataArea(const Bytes& bytes) { return kHeaderSize + Word(bytes, 40) * kEntrySize; }

// A stream over a byte vector that hands out at most a few bytes per call, as
// a pipe or socket would.
class TrickleIO : public BDataIO {
public:
	TrickleIO(const Bytes& bytes, size_t step) : fBytes(bytes), fStep(step) {}

	ssize_t Read(void* buffer, size_t size) override
	{
		// The smallest of request, step and remainder wins. Asked for 68 bytes with a step of 7 it
		// gives 7, so the reader has to loop until it has enough. At the end the remainder is 0,
		// and the read returns 0 as the end of the stream.
		size = std::min({size, fStep, fBytes.size() - fPosition});
		if (size == 0)
			return 0;
		memcpy(buffer, fBytes.data() + fPosition, size);
		fPosition += size;
		return (ssize_t)size;
	}

	// Shows how many bytes were consumed, and so whether a reader stopped exactly at the end of
	// its message.
	size_t Position() const { return fPosition; }

private:
	Bytes fBytes;
	size_t fStep;
	size_t fPosition = 0;
};

// A stream that takes a given number of bytes, then fails.
class FailingWriteIO : public BDataIO {
public:
	explicit FailingWriteIO(size_t capacity) : fCapacity(capacity) {}

	ssize_t Write(const void*, size_t size) override
	{
		// The write that crosses the limit is cut short and still succeeds; the error comes with
		// the next one. With a capacity of 100 and 68 bytes already taken, a write of 72 returns
		// 32.
		if (fWritten == fCapacity)
			return B_DEVICE_FULL;
		size = std::min(size, fCapacity - fWritten);
		fWritten += size;
		return (ssize_t)size;
	}

private:
	size_t fCapacity;
	size_t fWritten = 0;
};

// A message that a settings file or an archive would hold: a fixed field, a
// variable field with two items and a nested message.
BMessage
SampleMessage()
{
	// The order of the fields fixes their places in the data area. "a" at 0 takes 2 name bytes and
	// 4 of data, "s" at 6 takes 2 and two items of 4 + 4, and "m" at 24 takes 2, a length word of
	// 4 and 95 bytes of message. That makes 125 bytes, and the damage cases count on these places.
	BMessage message('smpl');
	message.AddInt32("a", 7);
	message.AddString("s", "one");
	message.AddString("s", "two");
	BMessage inner('innr');
	inner.AddBool("b", true);
	message.AddMessage("m", &inner);
	return message;
}

} // namespace

#pragma mark - Messages written by Haiku

// The field under which Haiku's Shortcuts preferences keep each shortcut.
const char* const kShortcutField = "spec";

TEST(MessageHaikuFiles, ShortcutsSettingsReadsAndFlattensToTheSameBytes)
{
	Bytes file = ReadFixture("shortcuts_settings");
	ASSERT_FALSE(file.empty());

	BMessage settings;
	ASSERT_EQ(B_OK, settings.Unflatten(file.data(), (ssize_t)file.size()));
	// The shortcuts are three items of one field and not three fields, so they are told apart by
	// index alone.
	EXPECT_EQ(1, settings.CountNames(B_ANY_TYPE));
	type_code type;
	int32 count;
	ASSERT_EQ(B_OK, settings.GetInfo(kShortcutField, &type, &count));
	EXPECT_EQ((type_code)B_MESSAGE_TYPE, type);
	EXPECT_EQ(3, count);

	BMessage shortcut;
	ASSERT_EQ(B_OK, settings.FindMessage(kShortcutField, 0, &shortcut));
	EXPECT_STREQ("ShortcutsSpec", shortcut.FindString("class", 1));
	EXPECT_STREQ("/bin/setvolume -t", shortcut.FindString("command"));
	EXPECT_EQ(786658, shortcut.FindInt32("key"));
	ASSERT_EQ(B_OK, shortcut.GetInfo("mcidx", &type, &count));
	EXPECT_EQ((type_code)B_INT32_TYPE, type);
	EXPECT_EQ(4, count);

	BMessage tester, slave;
	ASSERT_EQ(B_OK, shortcut.FindMessage("modtester", &tester));
	ASSERT_EQ(B_OK, tester.FindMessage("mSlave", 3, &slave));
	EXPECT_STREQ("HasBitsFieldTester", slave.FindString("class"));
	EXPECT_EQ(64, slave.FindInt32("fbBits"));

	// Equal bytes mean that reading and writing kept what the look-ups above do not ask about: the
	// order of the fields, their flags and the hash chains.
	EXPECT_EQ(file, Flattened(settings));
}

TEST(MessageHaikuFiles, IconDocumentReadsFromAStreamAndFlattensToTheSameBytes)
{
	Bytes file = ReadFixture("HaikuDepot_StarBlue.iom");
	ASSERT_GT(file.size(), 4u);
	ASSERT_EQ(0, memcmp(file.data(), "IMSG", 4));

	// The document is a tag followed by the message: the stream form must
	// start wherever the stream stands and read exactly the message.
	BMemoryIO stream(static_cast<const void*>(file.data()), file.size());
	char tag[4];
	ASSERT_EQ(B_OK, stream.ReadExactly(tag, sizeof(tag)));
	BMessage icon;
	ASSERT_EQ(B_OK, icon.Unflatten(&stream));
	EXPECT_EQ((off_t)file.size(), stream.Position());

	BMessage paths, path;
	ASSERT_EQ(B_OK, icon.FindMessage("paths", &paths));
	ASSERT_EQ(B_OK, paths.FindMessage("path", &path));
	EXPECT_STREQ("<path>", path.FindString("name"));
	BPoint point;
	ASSERT_EQ(B_OK, FindItem(path, "point", B_POINT_TYPE, 9, &point));
	EXPECT_EQ(BPoint(38, 24), point);
	EXPECT_TRUE(path.FindBool("connected", 9));
	EXPECT_TRUE(path.FindBool("path closed"));

	BMessage shapes, shape;
	ASSERT_EQ(B_OK, icon.FindMessage("shapes", &shapes));
	ASSERT_EQ(B_OK, shapes.FindMessage("shape", &shape));
	float scale;
	ASSERT_EQ(B_OK, FindItem(shape, "max visibility scale", B_FLOAT_TYPE, 0, &scale));
	EXPECT_EQ(4.0f, scale);
	// A 'DBLE' field whose one item holds six doubles.
	const void* data;
	ssize_t size;
	ASSERT_EQ(B_OK, shape.FindData("transformation", B_DOUBLE_TYPE, &data, &size));
	// The size is that of the whole item, 6 * 8 = 48 bytes, and not that of one double.
	EXPECT_EQ(48, size);

	BMessage styles, style;
	ASSERT_EQ(B_OK, icon.FindMessage("styles", &styles));
	ASSERT_EQ(B_OK, styles.FindMessage("style", &style));
	EXPECT_EQ(-22016, style.FindInt32("color"));

	BMallocIO out;
	ssize_t written;
	ASSERT_EQ(B_OK, icon.Flatten(&out, &written));
	// The four tag bytes belong to the document and not to the message, so they are left out of
	// both the length and the comparison.
	EXPECT_EQ((ssize_t)file.size() - 4, written);
	ASSERT_EQ(file.size() - 4, out.BufferLength());
	EXPECT_EQ(0, memcmp(file.data() + 4, out.Buffer(), out.BufferLength()));
}

// Messages built here, field by field, lay out exactly as Haiku laid out the
// same content.
TEST(MessageHaikuFiles, BuiltMessagesMatchHaikusBytes)
{
	Bytes file = ReadFixture("shortcuts_settings");
	BMessage settings, shortcut;
	ASSERT_EQ(B_OK, settings.Unflatten(file.data(), (ssize_t)file.size()));
	ASSERT_EQ(B_OK, settings.FindMessage(kShortcutField, 0, &shortcut));

	const void* haikuBytes;
	ssize_t haikuSize;
	// FindData hands over the nested message in the flattened form that Haiku wrote. Parsing it
	// and flattening it again would put BMessage's own output on both sides of the comparison.
	ASSERT_EQ(B_OK, shortcut.FindData("act", B_MESSAGE_TYPE, &haikuBytes, &haikuSize));
	BMessage actuator;
	actuator.AddString("class", "LaunchCommandActuator");
	actuator.AddString("largv", "/bin/setvolume");
	actuator.AddString("largv", "-t");
	Bytes built = Flattened(actuator);
	ASSERT_EQ((size_t)haikuSize, built.size());
	EXPECT_EQ(0, memcmp(haikuBytes, built.data(), built.size()));

	// The whole shortcut, with its hash chains over six fields.
	BMessage tester;
	ASSERT_EQ(B_OK, shortcut.FindMessage("modtester", &tester));
	// The fields must be added in the file's order, since that order decides the table, the data
	// offsets and the chains. The tester is taken from the file as it is, while "act" is the
	// message built above.
	BMessage rebuilt;
	rebuilt.AddString("class", "ShortcutsSpec");
	rebuilt.AddString("class", "ShortcutsSpec");
	rebuilt.AddString("command", "/bin/setvolume -t");
	rebuilt.AddInt32("key", 786658);
	for (int i = 0; i < 4; i++)
		rebuilt.AddInt32("mcidx", 0);
	rebuilt.AddMessage("modtester", &tester);
	rebuilt.AddMessage("act", &actuator);
	EXPECT_EQ(Flattened(shortcut), Flattened(rebuilt));
}

#pragma mark - Refusing malformed input

// One way to break the flattened sample. damage edits or shortens the good bytes, and expected is
// what both forms of Unflatten must then return.
struct MalformedCase {
	// Also becomes part of the generated test's name, so it has to be unique and made of letters
	// and digits.
	const char* name;
	std::function<void(Bytes&)> damage;
	status_t expected;
};

// gtest finds this through the argument's type, so it has to stay in the namespace of
// MalformedCase. Without it a failure would show the raw bytes of the struct.
void
PrintTo(const MalformedCase& testCase, std::ostream* out)
{
	*out << testCase.name;
}

class MessageMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Damages a fresh sample and reads it twice, from memory and through a slow stream. A stream does
// not say up front how many bytes it has, so missing bytes come to light at another point, yet the
// error must be the same.
TEST_P(MessageMalformed, IsRefusedAndLeavesTheMessageEmpty)
{
	Bytes bytes = Flattened(SampleMessage());
	GetParam().damage(bytes);

	// The old content gives the checks their meaning: what and the field count must come out as 0,
	// so a failed read leaves neither old fields nor half of the new ones.
	BMessage fromBuffer('old ');
	fromBuffer.AddInt32("old", 1);
	EXPECT_EQ(GetParam().expected, fromBuffer.Unflatten(bytes.data(), (ssize_t)bytes.size()));
	EXPECT_EQ(0u, fromBuffer.what);
	EXPECT_EQ(0, fromBuffer.CountNames(B_ANY_TYPE));

	BMessage fromStream('old ');
	fromStream.AddInt32("old", 1);
	// Pieces of 7 bytes divide neither the header of 68 nor the entries of 24, so reads break off
	// in the middle of both.
	TrickleIO stream(bytes, 7);
	EXPECT_EQ(GetParam().expected, fromStream.Unflatten(&stream));
	EXPECT_EQ(0u, fromStream.what);
	EXPECT_EQ(0, fromStream.CountNames(B_ANY_TYPE));
}

// The sample's fields: 0 "a" (int32), 1 "s" (two strings), 2 "m" (a message).
INSTANTIATE_TEST_SUITE_P(Cases, MessageMalformed, ::testing::Values(
	MalformedCase{"Empty", [](Bytes& b) { b.clear(); }, B_BAD_VALUE},
	MalformedCase{"ShortHeader", [](Bytes& b) { b.resize(40); }, B_BAD_VALUE},
	MalformedCase{"WrongMagic", [](Bytes& b) { b[3] = '2'; }, B_NOT_A_MESSAGE},
	MalformedCase{"OldFormatMagic", [](Bytes& b) { memcpy(b.data(), "FOB2", 4); },
		B_NOT_A_MESSAGE},
	MalformedCase{"MissingValidFlag", [](Bytes& b) { SetWord(b, 8, 0); }, B_BAD_VALUE},
	MalformedCase{"HashTableSizeNotFive", [](Bytes& b) { SetWord(b, 44, 6); }, B_BAD_VALUE},
	MalformedCase{"HashSlotOutOfRange", [](Bytes& b) { SetWord(b, 48, 3); }, B_BAD_VALUE},
	MalformedCase{"NextFieldOutOfRange", [](Bytes& b) { SetWord(b, Entry(0) + 20, 3); },
		B_BAD_VALUE},
	MalformedCase{"NextFieldBelowMinusOne",
		[](Bytes& b) { SetWord(b, Entry(1) + 20, (uint32)-2); }, B_BAD_VALUE},
	MalformedCase{"FieldNotValid", [](Bytes& b) { SetHalf(b, Entry(0), 0x2); }, B_BAD_VALUE},
	MalformedCase{"OffsetOutside", [](Bytes& b) { SetWord(b, Entry(2) + 16, Word(b, 36)); },
		B_BAD_VALUE},
	MalformedCase{"OffsetWraps", [](Bytes& b) { SetWord(b, Entry(2) + 16, 0xfffffff0); },
		B_BAD_VALUE},
	MalformedCase{"ItemsOutside", [](Bytes& b) { SetWord(b, Entry(2) + 12, Word(b, 36)); },
		B_BAD_VALUE},
	MalformedCase{"NameLengthOutside", [](Bytes& b) { SetHalf(b, Entry(2) + 2, 0xffff); },
		B_BAD_VALUE},
	MalformedCase{"NameNotTerminated", [](Bytes& b) { b[DataArea(b) + 1] = 'x'; }, B_BAD_VALUE},
	MalformedCase{"NameLengthZero", [](Bytes& b) { SetHalf(b, Entry(0) + 2, 0); }, B_BAD_VALUE},
	MalformedCase{"DuplicateName", [](Bytes& b) { b[DataArea(b) + 6] = 'a'; }, B_BAD_VALUE},
	MalformedCase{"CountZero", [](Bytes& b) { SetWord(b, Entry(0) + 8, 0); }, B_BAD_VALUE},
	MalformedCase{"FixedSizeNotDivisible", [](Bytes& b) { SetWord(b, Entry(0) + 8, 3); },
		B_BAD_VALUE},
	MalformedCase{"FixedWithoutBytes",
		[](Bytes& b) {
			// "a" keeps its name but claims no item bytes; the four bytes
			// become a gap before "s".
			SetWord(b, Entry(0) + 12, 0);
		},
		B_BAD_VALUE},
	MalformedCase{"VariableItemOutsideField",
		[](Bytes& b) { SetWord(b, DataArea(b) + 6 + 2, 100); }, B_BAD_VALUE},
	MalformedCase{"VariableItemLengthHuge",
		[](Bytes& b) { SetWord(b, DataArea(b) + 6 + 2, 0xfffffffc); }, B_BAD_VALUE},
	MalformedCase{"VariableCountBeyondItems", [](Bytes& b) { SetWord(b, Entry(1) + 8, 3); },
		B_BAD_VALUE},
	MalformedCase{"VariableCountHuge", [](Bytes& b) { SetWord(b, Entry(1) + 8, 0x7fffffff); },
		B_BAD_VALUE},
	MalformedCase{"VariableItemsShortOfField", [](Bytes& b) { SetWord(b, Entry(1) + 8, 1); },
		B_BAD_VALUE},
	MalformedCase{"AnyTypeStored", [](Bytes& b) { SetWord(b, Entry(0) + 4, B_ANY_TYPE); },
		B_BAD_VALUE},
	MalformedCase{"NestedMessageBroken",
		[](Bytes& b) {
			// The nested message's magic follows "m\0" and its length word.
			size_t nested = DataArea(b) + Word(b, Entry(2) + 16) + 2 + 4;
			// In the sample this is byte 140 + 24 + 2 + 4 = 170. The bad magic lies inside an
			// item, so the answer is B_BAD_VALUE; B_NOT_A_MESSAGE is for a bad magic at the start
			// of the input itself.
			b[nested] = 'X';
		},
		B_BAD_VALUE},
	MalformedCase{"NestedMessageClaimsMore",
		[](Bytes& b) {
			size_t nested = DataArea(b) + Word(b, Entry(2) + 16) + 2 + 4;
			// The nested data size is 3, two bytes of name and one bool. Claiming 4 makes the
			// nested message one byte longer than the item that holds it, while the outer sizes
			// still add up.
			SetWord(b, nested + 36, Word(b, nested + 36) + 1);
		},
		B_BAD_VALUE},
	MalformedCase{"HugeDataSize", [](Bytes& b) { SetWord(b, 36, 0x7fffffff); }, B_BAD_VALUE},
	MalformedCase{"HugeFieldCount", [](Bytes& b) { SetWord(b, 40, 0x10000000); }, B_BAD_VALUE},
	MalformedCase{"FieldCountBeyondData",
		[](Bytes& b) {
			// Plausible for the data area's size, but the bytes are not there.
			SetWord(b, 40, Word(b, 36) / 2);
		},
		B_BAD_VALUE},
	MalformedCase{"TruncatedByOneByte", [](Bytes& b) { b.pop_back(); }, B_BAD_VALUE},
	MalformedCase{"TruncatedInFieldTable", [](Bytes& b) { b.resize(Entry(1) + 3); },
		B_BAD_VALUE}),
	[](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Wraps a message 100 times and expects a refusal, then 10 times and expects success, so the limit
// has to lie between the two. A wrap adds 68 + 24 + 3 + 4 = 99 bytes, which makes the refused
// input about 10,000 bytes long: little data is enough to nest deeply.
TEST(MessageMalformedNesting, TooDeepIsRefused)
{
	// Each level wraps the one before; a reader that followed them all would
	// recurse as deep as the input is long.
	BMessage message;
	message.AddInt32("leaf", 1);
	for (int depth = 0; depth < 100; depth++) {
		BMessage outer;
		outer.AddMessage("in", &message);
		message = outer;
	}
	Bytes bytes = Flattened(message);
	BMessage read;
	EXPECT_EQ(B_BAD_VALUE, read.Unflatten(bytes.data(), (ssize_t)bytes.size()));
	EXPECT_EQ(0, read.CountNames(B_ANY_TYPE));

	// A few levels are fine.
	BMessage shallow;
	shallow.AddInt32("leaf", 1);
	for (int depth = 0; depth < 10; depth++) {
		BMessage outer;
		outer.AddMessage("in", &shallow);
		shallow = outer;
	}
	bytes = Flattened(shallow);
	// Reads into the message that has just refused the deep input, which shows that a failed read
	// leaves it usable.
	EXPECT_EQ(B_OK, read.Unflatten(bytes.data(), (ssize_t)bytes.size()));
}

TEST(MessageMalformedInput, NullAndNegativeAreRefused)
{
	BMessage message('old ');
	message.AddInt32("old", 1);
	EXPECT_EQ(B_BAD_VALUE, message.Unflatten(NULL, 100));
	EXPECT_EQ(0, message.CountNames(B_ANY_TYPE));
	Bytes bytes = Flattened(SampleMessage());
	// The bytes are valid and would read well with their true length, so the negative size alone
	// causes the refusal.
	EXPECT_EQ(B_BAD_VALUE, message.Unflatten(bytes.data(), -1));
	EXPECT_EQ(B_BAD_VALUE, message.Unflatten((BDataIO*)NULL));
}

// A string or integer read from a file can have any size: the typed look-ups
// must not read past the item.
TEST(MessageMalformedInput, TypedLookUpsCheckTheItemSize)
{
	BMessage message;
	// Three bytes without a closing zero: handed out as a C string, they would lead the caller
	// past the end of the item.
	message.AddData("text", B_STRING_TYPE, "abc", 3, false);
	int16 shortValue = 5;
	// Declared as int32 but two bytes long. AddData accepts this, so the check has to be made by
	// the look-up, which would otherwise read two bytes too many.
	message.AddData("number", B_INT32_TYPE, &shortValue, sizeof(shortValue));
	message.AddData("flag", B_BOOL_TYPE, "\x01\x01", 2);
	// Just the magic, a nested message cut off after four bytes. FindMessage answers as Unflatten
	// does for a short header, with B_BAD_VALUE and not with the B_BAD_DATA of the other look-ups.
	message.AddData("inner", B_MESSAGE_TYPE, "HMF1", 4, false);

	const char* text = "untouched";
	EXPECT_EQ(B_BAD_DATA, message.FindString("text", &text));
	// The failed look-up replaces the old pointer with NULL, so a caller that ignores the status
	// does not go on with earlier text.
	EXPECT_EQ(NULL, text);
	EXPECT_EQ(NULL, message.FindString("text"));
	int32 value;
	EXPECT_EQ(B_BAD_DATA, message.FindInt32("number", &value));
	EXPECT_EQ(0, message.FindInt32("number"));
	bool flag;
	EXPECT_EQ(B_BAD_DATA, message.FindBool("flag", &flag));
	BMessage inner;
	EXPECT_EQ(B_BAD_VALUE, message.FindMessage("inner", &inner));
}

#pragma mark - Adding, finding, replacing

// Fills one message with fixed and variable fields, repeated items and two levels of nesting, then
// reads them back from a flattened copy. Flattening the copy once more at the end catches losses
// that the look-ups do not ask about, such as the field order.
TEST(MessageFields, EveryTypeSurvivesARoundTrip)
{
	BMessage original('type');
	// T is named because the literal is an int: left to deduction, the field would get items of
	// four bytes under an int8 type.
	AddItem<int8>(original, "int8", B_INT8_TYPE, -8);
	AddItem<int16>(original, "int16", B_INT16_TYPE, -16000);
	original.AddInt32("int32", -32);
	original.AddInt32("int32", 0x7fffffff);
	original.AddInt64("int64", -0x123456789LL);
	original.AddBool("bool", true);
	original.AddBool("bool", false);
	AddItem(original, "float", B_FLOAT_TYPE, 1.5f);
	AddItem(original, "double", B_DOUBLE_TYPE, -2.25);
	original.AddRect("rect", BRect(1, 2, 3, 4));
	original.AddPoint("point", BPoint(-5, 6));
	original.AddString("string", "text");
	// An empty string is stored with its closing zero, so the item has one byte and is not the
	// empty item that AddData refuses.
	original.AddString("string", "");
	original.AddString("bstring", BString("from a BString"));
	uint8 raw[3] = {0, 0xff, 7};
	original.AddData("fixed raw", B_RAW_TYPE, raw, sizeof(raw), true);
	original.AddData("fixed raw", B_RAW_TYPE, raw, sizeof(raw), true);
	original.AddData("variable raw", B_RAW_TYPE, raw, sizeof(raw), false);
	// The variable field takes a second item of one byte after one of three, which a fixed field
	// would refuse.
	original.AddData("variable raw", B_RAW_TYPE, raw, 1, false);
	BMessage inner('innr');
	inner.AddString("deep", "down");
	BMessage middle('midl');
	middle.AddMessage("inner", &inner);
	original.AddMessage("message", &middle);

	Bytes bytes = Flattened(original);
	EXPECT_EQ(original.FlattenedSize(), (ssize_t)bytes.size());
	BMessage copy;
	ASSERT_EQ(B_OK, copy.Unflatten(bytes.data(), (ssize_t)bytes.size()));

	EXPECT_EQ((uint32)'type', copy.what);
	int8 int8Value = 0;
	int16 int16Value = 0;
	int64 int64Value;
	float floatValue;
	double doubleValue;
	BRect rect;
	BPoint point;
	ASSERT_EQ(B_OK, FindItem(copy, "int8", B_INT8_TYPE, 0, &int8Value));
	EXPECT_EQ(-8, int8Value);
	ASSERT_EQ(B_OK, FindItem(copy, "int16", B_INT16_TYPE, 0, &int16Value));
	EXPECT_EQ(-16000, int16Value);
	EXPECT_EQ(-32, copy.FindInt32("int32"));
	EXPECT_EQ(0x7fffffff, copy.FindInt32("int32", 1));
	ASSERT_EQ(B_OK, copy.FindInt64("int64", &int64Value));
	EXPECT_EQ(-0x123456789LL, int64Value);
	EXPECT_TRUE(copy.FindBool("bool", 0));
	EXPECT_FALSE(copy.FindBool("bool", 1));
	ASSERT_EQ(B_OK, FindItem(copy, "float", B_FLOAT_TYPE, 0, &floatValue));
	EXPECT_EQ(1.5f, floatValue);
	ASSERT_EQ(B_OK, FindItem(copy, "double", B_DOUBLE_TYPE, 0, &doubleValue));
	EXPECT_EQ(-2.25, doubleValue);
	ASSERT_EQ(B_OK, copy.FindRect("rect", &rect));
	EXPECT_EQ(BRect(1, 2, 3, 4), rect);
	ASSERT_EQ(B_OK, copy.FindPoint("point", &point));
	EXPECT_EQ(BPoint(-5, 6), point);
	EXPECT_STREQ("text", copy.FindString("string"));
	EXPECT_STREQ("", copy.FindString("string", 1));
	BString bstring;
	ASSERT_EQ(B_OK, copy.FindString("bstring", &bstring));
	EXPECT_EQ(BString("from a BString"), bstring);

	const void* data;
	ssize_t size;
	bool fixedSize;
	type_code type;
	ASSERT_EQ(B_OK, copy.FindData("fixed raw", B_RAW_TYPE, 1, &data, &size));
	EXPECT_EQ(3, size);
	EXPECT_EQ(0, memcmp(raw, data, sizeof(raw)));
	ASSERT_EQ(B_OK, copy.GetInfo("fixed raw", &type, &fixedSize));
	EXPECT_TRUE(fixedSize);
	ASSERT_EQ(B_OK, copy.FindData("variable raw", B_RAW_TYPE, 1, &data, &size));
	EXPECT_EQ(1, size);
	ASSERT_EQ(B_OK, copy.GetInfo("variable raw", &type, &fixedSize));
	EXPECT_FALSE(fixedSize);
	ASSERT_EQ(B_OK, copy.GetInfo("string", &type, &fixedSize));
	EXPECT_FALSE(fixedSize);

	BMessage middleCopy, innerCopy;
	ASSERT_EQ(B_OK, copy.FindMessage("message", &middleCopy));
	EXPECT_EQ((uint32)'midl', middleCopy.what);
	ASSERT_EQ(B_OK, middleCopy.FindMessage("inner", &innerCopy));
	EXPECT_EQ((uint32)'innr', innerCopy.what);
	EXPECT_STREQ("down", innerCopy.FindString("deep"));

	EXPECT_EQ(bytes, Flattened(copy));
}

// One question put to a small message. lookUp returns the status, and a case that also checks the
// data turns a mismatch into B_ERROR, which none of the cases expects.
struct LookUpCase {
	const char* name;
	std::function<status_t(const BMessage&)> lookUp;
	status_t expected;
};

void
PrintTo(const LookUpCase& testCase, std::ostream* out)
{
	*out << testCase.name;
}

class MessageLookUp : public ::testing::TestWithParam<LookUpCase> {};

TEST_P(MessageLookUp, Answers)
{
	BMessage message;
	message.AddInt32("count", 3);
	message.AddString("label", "text");
	uint8 color[4] = {10, 20, 30, 0};
	message.AddData("color", B_RGB_COLOR_TYPE, color, sizeof(color));
	EXPECT_EQ(GetParam().expected, GetParam().lookUp(message));
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageLookUp, ::testing::Values(
	LookUpCase{"TypedFound", [](const BMessage& m) { int32 v; return m.FindInt32("count", &v); },
		B_OK},
	LookUpCase{"TypedWrongType",
		[](const BMessage& m) { int32 v; return m.FindInt32("label", &v); }, B_BAD_TYPE},
	LookUpCase{"StringWrongType",
		[](const BMessage& m) { const char* s; return m.FindString("count", &s); }, B_BAD_TYPE},
	LookUpCase{"RectWrongType", [](const BMessage& m) { BRect r; return m.FindRect("color", &r); },
		B_BAD_TYPE},
	LookUpCase{"Missing", [](const BMessage& m) { int32 v; return m.FindInt32("none", &v); },
		B_NAME_NOT_FOUND},
	LookUpCase{"IndexPastEnd",
		[](const BMessage& m) {
			const void* d;
			// "count" has a single item, so index 1 is the first one past the end. No size is
			// asked for, since the status is all that counts here.
			return m.FindData("count", B_INT32_TYPE, 1, &d, NULL);
		},
		B_BAD_INDEX},
	LookUpCase{"NegativeIndex",
		[](const BMessage& m) {
			const void* d;
			// A negative index gets the same answer as one past the end, so it must be caught
			// before it is used to find an item.
			return m.FindData("count", B_INT32_TYPE, -1, &d, NULL);
		},
		B_BAD_INDEX},
	LookUpCase{"NullName", [](const BMessage& m) { int32 v; return m.FindInt32(NULL, &v); },
		B_BAD_VALUE},
	LookUpCase{"AnyTypeFindsColor",
		[](const BMessage& m) {
			const void* d;
			ssize_t n;
			status_t status = m.FindData("color", B_ANY_TYPE, &d, &n);
			// B_ANY_TYPE accepts the field whatever its type, so the size and bytes have to show
			// that the right one was found. The literal is 10, 20, 30, 0 in hexadecimal.
			return status == B_OK && n == 4 && memcmp(d, "\x0a\x14\x1e\x00", 4) == 0
				? B_OK : B_ERROR;
		},
		B_OK},
	LookUpCase{"AnyTypeFindsString",
		[](const BMessage& m) {
			const void* d;
			ssize_t n;
			return m.FindData("label", B_ANY_TYPE, &d, &n);
		},
		B_OK},
	LookUpCase{"AnyTypeMissing",
		[](const BMessage& m) {
			const void* d;
			ssize_t n;
			return m.FindData("none", B_ANY_TYPE, &d, &n);
		},
		B_NAME_NOT_FOUND},
	LookUpCase{"DataWrongType",
		[](const BMessage& m) {
			const void* d;
			ssize_t n;
			return m.FindData("color", B_RAW_TYPE, &d, &n);
		},
		B_BAD_TYPE}),
	[](const ::testing::TestParamInfo<LookUpCase>& info) { return info.param.name; });

// The forms that return the value give 0, false or NULL both for a missing name and for a field of
// another type. A caller that must tell a stored 0 from no field needs the form with a status.
TEST(MessageFields, ValueFormsAnswerZeroWhenMissing)
{
	BMessage message;
	message.AddInt32("number", 5);
	message.AddBool("flag", true);
	message.AddString("text", "here");
	EXPECT_EQ(5, message.FindInt32("number"));
	EXPECT_TRUE(message.FindBool("flag"));
	EXPECT_STREQ("here", message.FindString("text"));
	EXPECT_EQ(0, message.FindInt32("missing"));
	EXPECT_EQ(0, message.FindInt32("text"));
	EXPECT_FALSE(message.FindBool("missing"));
	EXPECT_EQ(NULL, message.FindString("missing"));
	EXPECT_EQ(NULL, message.FindString("number"));
	// Starts with old text to show that a failed look-up clears the string.
	BString string("stale");
	EXPECT_EQ(B_NAME_NOT_FOUND, message.FindString("missing", &string));
	EXPECT_EQ(BString(""), string);
}

// The first item decides a field's type and, for fixed fields, the item size too. A refused call
// must not leave an empty field behind: after all the refusals "number" is still the one field.
TEST(MessageFields, AddingKeepsOneTypeAndOneSizePerField)
{
	BMessage message;
	ASSERT_EQ(B_OK, message.AddInt32("number", 1));
	EXPECT_EQ(B_BAD_TYPE, message.AddString("number", "one"));
	EXPECT_EQ(B_BAD_TYPE, message.AddInt64("number", 1));
	uint8 bytes[8] = {};
	// The first item set the size to 4, so 8 bytes are refused even though they would hold two
	// whole int32 values.
	EXPECT_EQ(B_BAD_VALUE, message.AddData("number", B_INT32_TYPE, bytes, 8));
	EXPECT_EQ(B_BAD_VALUE, message.AddData("any", B_ANY_TYPE, bytes, 4));
	EXPECT_EQ(B_BAD_VALUE, message.AddData("empty", B_RAW_TYPE, bytes, 0));
	EXPECT_EQ(B_BAD_VALUE, message.AddData("null", B_RAW_TYPE, NULL, 4));
	EXPECT_EQ(B_BAD_VALUE, message.AddData(NULL, B_RAW_TYPE, bytes, 4));
	EXPECT_EQ(B_BAD_VALUE, message.AddString("text", (const char*)NULL));
	EXPECT_EQ(B_BAD_VALUE, message.AddMessage("message", NULL));
	EXPECT_EQ(1, message.CountNames(B_ANY_TYPE));

	// Variable fields take items of any size.
	ASSERT_EQ(B_OK, message.AddString("text", "a"));
	ASSERT_EQ(B_OK, message.AddString("text", "longer"));
	type_code type;
	int32 count;
	ASSERT_EQ(B_OK, message.GetInfo("text", &type, &count));
	EXPECT_EQ(2, count);
}

TEST(MessageFields, ReplacingChangesOneItemInPlace)
{
	BMessage message;
	message.AddInt32("number", 1);
	message.AddInt32("number", 2);
	message.AddString("text", "short");
	uint8 color[4] = {1, 2, 3, 4};
	message.AddData("color", B_RGB_COLOR_TYPE, color, sizeof(color));
	BMessage first('frst');
	message.AddMessage("message", &first);

	int32 twenty = 20;
	ASSERT_EQ(B_OK, message.ReplaceData("number", B_INT32_TYPE, 1, &twenty, sizeof(twenty)));
	EXPECT_EQ(1, message.FindInt32("number", 0));
	EXPECT_EQ(20, message.FindInt32("number", 1));
	ASSERT_EQ(B_OK, message.ReplaceInt32("number", 10));
	EXPECT_EQ(10, message.FindInt32("number"));
	// There are two items, so index 2 is refused: replacing does not append.
	EXPECT_EQ(B_BAD_INDEX, message.ReplaceData("number", B_INT32_TYPE, 2, &twenty, sizeof(twenty)));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.ReplaceInt32("missing", 0));
	EXPECT_EQ(B_BAD_TYPE, message.ReplaceString("number", "ten"));
	EXPECT_EQ(B_BAD_TYPE, message.ReplaceBool("number", true));

	// With the closing zero the item grows from 6 to 19 bytes and below shrinks to 2. "color" and
	// "message" come after it in the layout, so their offsets change each time.
	ASSERT_EQ(B_OK, message.ReplaceString("text", "a much longer text"));
	EXPECT_STREQ("a much longer text", message.FindString("text"));
	ASSERT_EQ(B_OK, message.ReplaceString("text", BString("x")));
	EXPECT_STREQ("x", message.FindString("text"));

	uint8 newColor[4] = {9, 8, 7, 6};
	ASSERT_EQ(B_OK, message.ReplaceData("color", B_RGB_COLOR_TYPE, newColor, 4));
	uint8 tooLong[5] = {};
	// One byte too many for a field with items of four. The comparison below shows that the
	// refused call left the colour alone.
	EXPECT_EQ(B_BAD_VALUE, message.ReplaceData("color", B_RGB_COLOR_TYPE, tooLong, 5));
	const void* data;
	ssize_t size;
	ASSERT_EQ(B_OK, message.FindData("color", B_ANY_TYPE, &data, &size));
	EXPECT_EQ(0, memcmp(newColor, data, 4));

	// Replacing an item with its own bytes.
	ASSERT_EQ(B_OK, message.FindData("text", B_STRING_TYPE, &data, &size));
	// data still points to what the look-up handed out, so source and target may be the same
	// memory. The old bytes must not be freed or shifted before they are copied.
	EXPECT_EQ(B_OK, message.ReplaceData("text", B_STRING_TYPE, data, size));
	EXPECT_STREQ("x", message.FindString("text"));


	BMessage others;
	others.AddBool("b", false);
	others.AddInt64("l", 1);
	others.AddRect("r", BRect());
	// Had these calls appended an item, the look-ups below would still find the first values,
	// since they read index 0.
	EXPECT_EQ(B_OK, others.ReplaceBool("b", true));
	EXPECT_EQ(B_OK, others.ReplaceInt64("l", 2));
	EXPECT_EQ(B_OK, others.ReplaceRect("r", BRect(1, 1, 2, 2)));
	int64 l;
	BRect r;
	EXPECT_TRUE(others.FindBool("b"));
	ASSERT_EQ(B_OK, others.FindInt64("l", &l));
	EXPECT_EQ(2, l);
	ASSERT_EQ(B_OK, others.FindRect("r", &r));
	EXPECT_EQ(BRect(1, 1, 2, 2), r);
}

TEST(MessageFields, RemovingAndInspecting)
{
	BMessage message('insp');
	message.AddInt32("a", 1);
	message.AddString("b", "one");
	message.AddString("b", "two");
	message.AddInt32("c", 3);

	EXPECT_EQ(3, message.CountNames(B_ANY_TYPE));
	EXPECT_EQ(2, message.CountNames(B_INT32_TYPE));
	EXPECT_EQ(0, message.CountNames(B_RECT_TYPE));

	char* name;
	type_code type;
	int32 count;
	// The index counts among the fields of the asked type: "a" and "c" are the int32 fields, so
	// index 1 is "c", though it is third in the table. With B_ANY_TYPE the same index gives "b".
	ASSERT_EQ(B_OK, message.GetInfo(B_INT32_TYPE, 1, &name, &type, &count));
	EXPECT_STREQ("c", name);
	EXPECT_EQ((type_code)B_INT32_TYPE, type);
	ASSERT_EQ(B_OK, message.GetInfo(B_ANY_TYPE, 1, &name, &type, &count));
	EXPECT_STREQ("b", name);
	EXPECT_EQ((type_code)B_STRING_TYPE, type);
	EXPECT_EQ(2, count);
	// B_BAD_INDEX means that the type occurs, but not that often; B_BAD_TYPE, two lines below,
	// means that no field has it.
	EXPECT_EQ(B_BAD_INDEX, message.GetInfo(B_INT32_TYPE, 2, &name, &type));
	EXPECT_EQ(B_BAD_INDEX, message.GetInfo(B_ANY_TYPE, 3, &name, &type));
	EXPECT_EQ(B_BAD_TYPE, message.GetInfo(B_RECT_TYPE, 0, &name, &type));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.GetInfo("z", &type, &count));

	// Removing item 0 moves "two" down to index 0. Code that removes items while counting upwards
	// would therefore skip some.
	ASSERT_EQ(B_OK, message.RemoveData("b", 0));
	EXPECT_STREQ("two", message.FindString("b"));
	EXPECT_EQ(B_BAD_INDEX, message.RemoveData("b", 1));
	// Removing the last item removes the field.
	ASSERT_EQ(B_OK, message.RemoveData("b"));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.GetInfo("b", &type, &count));
	EXPECT_EQ(2, message.CountNames(B_ANY_TYPE));
	ASSERT_EQ(B_OK, message.RemoveName("a"));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.RemoveName("a"));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.RemoveData("a"));
	EXPECT_EQ(3, message.FindInt32("c"));

	// MakeEmpty drops the fields but keeps what. The size falls back to the bare header, so
	// neither table entries nor data remain.
	ASSERT_EQ(B_OK, message.MakeEmpty());
	EXPECT_EQ(0, message.CountNames(B_ANY_TYPE));
	EXPECT_EQ((uint32)'insp', message.what);
	EXPECT_EQ(68, message.FlattenedSize());
}

TEST(MessageFields, CopiesAreIndependent)
{
	BMessage original('orig');
	original.AddString("text", "first");
	BMessage copy(original);
	BMessage assigned;
	assigned = original;
	// The original changes after both copies are made, so a copy that shared its storage would
	// show the new text. Construction and assignment are separate paths, hence one copy of each
	// kind.
	original.ReplaceString("text", "changed");
	original.what = 'chgd';
	EXPECT_STREQ("first", copy.FindString("text"));
	EXPECT_EQ((uint32)'orig', copy.what);
	EXPECT_STREQ("first", assigned.FindString("text"));
	EXPECT_EQ((uint32)'orig', assigned.what);
}

#pragma mark - Layout

TEST(MessageLayout, HeaderOfAnEmptyMessage)
{
	BMessage message('code');
	Bytes bytes = Flattened(message);
	ASSERT_EQ(68u, bytes.size());
	EXPECT_EQ(0, memcmp(bytes.data(), "HMF1", 4));
	EXPECT_EQ((uint32)'code', Word(bytes, 4));
	EXPECT_EQ(1u, Word(bytes, 8));
	// Covers the six words at 12, 16, 20, 24, 28 and 32, all with every bit set.
	for (size_t offset = 12; offset <= 32; offset += 4)
		EXPECT_EQ(0xffffffffu, Word(bytes, offset)) << offset;
	EXPECT_EQ(0u, Word(bytes, 36));
	EXPECT_EQ(0u, Word(bytes, 40));
	EXPECT_EQ(5u, Word(bytes, 44));
	// A slot holds a field index, and 0 is a real field, so an empty slot is marked with -1.
	for (size_t slot = 0; slot < 5; slot++)
		EXPECT_EQ(0xffffffffu, Word(bytes, 48 + slot * 4));
}

// The slots and chains of six names as Haiku's own file chains them.
TEST(MessageLayout, HashSlotsChainFieldsInTableOrder)
{
	BMessage message;
	const char* names[] = {"class", "command", "key", "mcidx", "modtester", "act"};
	for (const char* name : names)
		message.AddInt32(name, 0);
	Bytes bytes = Flattened(message);
	// "class", "key", "modtester" and "act" share slot 0 and are linked as 0, 2, 4, 5. "mcidx" is
	// alone in slot 2 and "command" in slot 3; -1 ends a chain.
	const int32 slots[5] = {0, -1, 3, 1, -1};
	for (size_t slot = 0; slot < 5; slot++)
		EXPECT_EQ((uint32)slots[slot], Word(bytes, 48 + slot * 4)) << slot;
	const int32 next[6] = {2, -1, 4, -1, 5, -1};
	for (int32 field = 0; field < 6; field++)
		EXPECT_EQ((uint32)next[field], Word(bytes, Entry(field) + 20)) << names[field];

	// Removing a field closes its gap in the chain.
	ASSERT_EQ(B_OK, message.RemoveName("key"));
	// The fields behind "key" move up by one: "mcidx" is now 2, "modtester" 3 and "act" 4. The
	// indices stored in the chains must follow, so slot 0 now runs 0, 3, 4.
	bytes = Flattened(message);
	EXPECT_EQ(0u, Word(bytes, 48));
	EXPECT_EQ(3u, Word(bytes, Entry(0) + 20));
	EXPECT_EQ(4u, Word(bytes, Entry(3) + 20));
}

// "a" gets its second item when "b" already follows it, so the data area has to open up in the
// middle. "a" takes 2 + 8 bytes, which puts "b" at 10; "b" takes 2 + 7, which puts "c" at 19; "c"
// takes 2 + 1, which makes 22.
TEST(MessageLayout, AnAddedItemGoesInsideItsFieldAndMovesTheLaterFields)
{
	BMessage message;
	message.AddInt32("a", 1);
	message.AddString("b", "xy");
	message.AddInt32("a", 2);
	message.AddBool("c", true);
	Bytes bytes = Flattened(message);

	ASSERT_EQ(3u, Word(bytes, 40));
	size_t data = DataArea(bytes);
	// "a": fixed, two items of four bytes, first in the data area.
	EXPECT_EQ(0x3u, Half(bytes, Entry(0)));
	// The name length counts the closing zero. The item bytes, 8 for this field, do not include
	// the name.
	EXPECT_EQ(2u, Half(bytes, Entry(0) + 2));
	EXPECT_EQ((uint32)B_INT32_TYPE, Word(bytes, Entry(0) + 4));
	EXPECT_EQ(2u, Word(bytes, Entry(0) + 8));
	EXPECT_EQ(8u, Word(bytes, Entry(0) + 12));
	EXPECT_EQ(0u, Word(bytes, Entry(0) + 16));
	EXPECT_EQ(0, memcmp(bytes.data() + data, "a\0", 2));
	EXPECT_EQ(1u, Word(bytes, data + 2));
	EXPECT_EQ(2u, Word(bytes, data + 6));
	// "b": variable, after "a" and both its items.
	EXPECT_EQ(0x1u, Half(bytes, Entry(1)));
	EXPECT_EQ(1u, Word(bytes, Entry(1) + 8));
	EXPECT_EQ(7u, Word(bytes, Entry(1) + 12));
	EXPECT_EQ(10u, Word(bytes, Entry(1) + 16));
	// Name, length word with its low byte first, then the text with its closing zero: 2 + 4 + 3 =
	// 9 bytes.
	EXPECT_EQ(0, memcmp(bytes.data() + data + 10, "b\0\3\0\0\0xy\0", 9));
	// "c": added last, at the end of the table and of the data area.
	EXPECT_EQ(19u, Word(bytes, Entry(2) + 16));
	EXPECT_EQ(1u, Word(bytes, Entry(2) + 12));
	EXPECT_EQ(22u, Word(bytes, 36));
	EXPECT_EQ(bytes.size(), 68 + 3 * 24 + Word(bytes, 36));
}

#pragma mark - Flattening into streams and buffers

TEST(MessageFlatten, StreamsAndBuffers)
{
	BMessage message = SampleMessage();
	Bytes bytes = Flattened(message);

	// One byte short is enough to be refused, while the exact size is accepted in Flattened, so
	// the check has no slack.
	Bytes small(bytes.size() - 1);
	EXPECT_EQ(B_BAD_VALUE, message.Flatten(small.data(), (ssize_t)small.size()));
	EXPECT_EQ(B_BAD_VALUE, message.Flatten((char*)NULL, 1000));

	// A larger buffer is fine both ways: the message says how long it is.
	Bytes large(bytes.size() + 16, '\x55');
	ASSERT_EQ(B_OK, message.Flatten(large.data(), (ssize_t)large.size()));
	BMessage fromLarge;
	ASSERT_EQ(B_OK, fromLarge.Unflatten(large.data(), (ssize_t)large.size()));
	// Equal bytes show that the 16 bytes of filler did not get into the message.
	EXPECT_EQ(bytes, Flattened(fromLarge));

	// Two messages back to back in one stream, read in small pieces.
	BMallocIO both;
	ASSERT_EQ(B_OK, message.Flatten(&both));
	BMessage second('2nd ');
	ASSERT_EQ(B_OK, second.Flatten(&both));
	Bytes streamed(static_cast<const char*>(both.Buffer()),
		static_cast<const char*>(both.Buffer()) + both.BufferLength());
	TrickleIO trickle(streamed, 5);
	BMessage first, next;
	ASSERT_EQ(B_OK, first.Unflatten(&trickle));
	// A reader that fetched ahead would have swallowed the start of the second message, and the
	// next Unflatten would not find its magic.
	EXPECT_EQ(bytes.size(), trickle.Position());
	ASSERT_EQ(B_OK, next.Unflatten(&trickle));
	EXPECT_EQ((uint32)'2nd ', next.what);
	EXPECT_EQ(bytes, Flattened(first));

	// A stream that fills up reports it, with what it took.
	FailingWriteIO full(100);
	ssize_t written;
	// The sample takes 68 + 72 + 125 = 265 bytes, so a stream of 100 fails on the way. written
	// must count the bytes taken before the error, although the call as a whole fails.
	EXPECT_EQ(B_DEVICE_FULL, message.Flatten(&full, &written));
	EXPECT_EQ(100, written);
}
