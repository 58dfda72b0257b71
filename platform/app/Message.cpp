/*
 * Keeps a message as a code and a list of named fields, where a field has one type and one or more
 * items held as raw bytes. Adding appends to the field of that name or starts a new one, and
 * finding and replacing go through the same linear lookup by name. Flattening runs in two passes,
 * the size first and then the bytes, so a buffer is sized before it is written. Reading back
 * checks the bytes first and builds the fields aside, and the public readers empty the message
 * when that fails. A nested message is stored as its own flattened bytes and parsed again when it
 * is asked for.
 */
#include <Message.h>

#include <string.h>

#include <algorithm>
#include <unordered_set>

#include <DataIO.h>
#include <String.h>

// The flattened form is Haiku's "HMF1": a 68-byte header with a five-slot hash
// table, a table of 24-byte field entries, then the data area holding each
// field's name and items. Numbers are in the machine's byte order.

namespace {

// Four characters without a closing NUL, so sizeof is 4 and can serve as the length for both
// memcmp and memcpy.
const char kFormatMagic[4] = {'H', 'M', 'F', '1'};

// The sum of the offsets below: the hash table starts at byte 48 and takes five 4-byte slots, 48 +
// 20 = 68.
const size_t kHeaderSize = 68;
const size_t kFieldEntrySize = 24;
const uint32 kHashTableSize = 5;

// Header word offsets.
const size_t kHeaderWhat = 4;
const size_t kHeaderFlags = 8;
// The six words fill bytes 12 to 35, which is why the data size follows at 36.
const size_t kHeaderFirstUnused = 12; // target .. reply team: six words of -1
const size_t kHeaderUnusedCount = 6;
const size_t kHeaderDataSize = 36;
const size_t kHeaderFieldCount = 40;
const size_t kHeaderHashTableSize = 44;
const size_t kHeaderHashTable = 48;

// Field entry offsets.
const size_t kEntryFlags = 0;
// Counts the terminating NUL, so the name "a" is stored with length 2.
const size_t kEntryNameLength = 2;
const size_t kEntryType = 4;
const size_t kEntryCount = 8;
const size_t kEntryDataSize = 12;
const size_t kEntryOffset = 16;
// Index of the next field in the same hash slot, or -1 at the end of the chain.
const size_t kEntryNextField = 20;

const uint32 kMessageFlagValid = 0x1;
const uint16 kFieldFlagValid = 0x1;
const uint16 kFieldFlagFixedSize = 0x2;

// Each level of nesting costs the reader a pass over the nested bytes and some
// stack; real messages nest a handful deep.
const int32 kMaxNestingDepth = 64;

// A stream gives no size to check a header against: its claims are bounded
// here, and its bytes are read in chunks so that a short stream never costs
// more memory than it delivered.
const uint32 kMaxStreamDataSize = 64 * 1024 * 1024;
const size_t kStreamChunkSize = size_t{64} * 1024;

// The longest name whose length, with its NUL, fits the entry's 16 bits.
const size_t kMaxNameLength = 0xfffe;

// The numbers in a flattened buffer may lie at odd addresses, since names and items follow each
// other without padding. Copying the bytes avoids the unaligned access that a pointer cast would
// make.
uint16 read_uint16(const uint8* from)
{
	uint16 value;
	memcpy(&value, from, sizeof(value));
	return value;
}

uint32 read_uint32(const uint8* from)
{
	uint32 value;
	memcpy(&value, from, sizeof(value));
	return value;
}

int32 read_int32(const uint8* from)
{
	int32 value;
	memcpy(&value, from, sizeof(value));
	return value;
}

void write_uint16(uint8* to, uint16 value)
{
	memcpy(to, &value, sizeof(value));
}

void write_uint32(uint8* to, uint32 value)
{
	memcpy(to, &value, sizeof(value));
}

void write_int32(uint8* to, int32 value)
{
	memcpy(to, &value, sizeof(value));
}

// Picks the hash slot that is written for a field. The cast through signed char gives the same
// hash whether plain char is signed or not; a byte above 127 then sets the upper bits too. For "a"
// (97) the loop leaves 97, the last step gives 97 ^ 397312 = 397409, and modulo 5 that is slot 4.
uint32 name_hash(const std::string& name)
{
	uint32 hash = 0;
	for (char c : name) {
		hash = (hash << 7) ^ (hash >> 24);
		hash ^= (uint32)(int32)(signed char)c;
	}
	hash ^= hash << 12;
	return hash;
}

// Bytes of a field's items in the data area, not counting its name.
template <typename FieldType> uint64 items_size(const FieldType& field)
{
	// Summed in 64 bits so that FlattenedSize can see a total beyond 32 bits instead of a wrapped
	// one. A variable-size item costs four bytes more for its length word: the text "hi" takes 4 +
	// 3 = 7.
	uint64 size = 0;
	for (const auto& item : field.items)
		size += item.size() + (field.fixedSize ? 0 : sizeof(uint32));
	return size;
}

// Must count exactly what _WriteFlat puts behind the field table, as the buffers are sized from
// it. A field "a" with one int32 takes 2 bytes of name and 4 of item, 6 in all.
template <typename FieldType> uint64 data_area_size(const std::vector<FieldType>& fields)
{
	uint64 size = 0;
	for (const FieldType& field : fields)
		size += field.name.size() + 1 + items_size(field);
	return size;
}

// Copies one item out as a T. The value is written only on success, so a caller's variable keeps
// its content when the name, type, index or size does not fit.
template <typename T>
status_t find_fixed(const BMessage* message, const char* name, type_code type, int32 index,
                    T* value)
{
	if (value == NULL)
		return B_BAD_VALUE;
	const void* data;
	ssize_t size = 0;
	status_t status = message->FindData(name, type, index, &data, &size);
	if (status != B_OK)
		return status;
	// A field read from a file may hold items of any size under any type.
	if (size != (ssize_t)sizeof(T))
		return B_BAD_DATA;
	memcpy(value, data, sizeof(T));
	return B_OK;
}

} // namespace

#pragma mark - Construction

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 what) : what(what) {}

// Items are byte vectors held by value, so the copy shares no storage with the original and either
// may be changed or destroyed first.
BMessage::BMessage(const BMessage& other) : what(other.what), fFields(other.fFields) {}

BMessage::~BMessage() {}

BMessage& BMessage::operator=(const BMessage& other)
{
	if (this != &other) {
		what = other.what;
		fFields = other.fFields;
	}
	return *this;
}

void BMessage::_ReservedMessage1() {}
void BMessage::_ReservedMessage2() {}
void BMessage::_ReservedMessage3() {}

#pragma mark - Fields

// The index counts only the fields of the requested type. With fields of types int32, string and
// int32, index 1 for B_INT32_TYPE is the third field. The name handed out points into the field
// itself: it must not be written to, and it does not outlive the field.
status_t BMessage::GetInfo(type_code typeRequested, int32 index, char** nameFound,
                           type_code* typeFound, int32* countFound) const
{
	if (index < 0)
		return B_BAD_INDEX;
	int32 matched = 0;
	for (const Field& field : fFields) {
		if (typeRequested != B_ANY_TYPE && field.type != typeRequested)
			continue;
		if (matched == index) {
			if (nameFound != NULL)
				*nameFound = const_cast<char*>(field.name.c_str());
			if (typeFound != NULL)
				*typeFound = field.type;
			if (countFound != NULL)
				*countFound = (int32)field.items.size();
			return B_OK;
		}
		matched++;
	}
	// B_BAD_TYPE means that no field has the requested type; B_BAD_INDEX means that there are
	// some, but too few. With B_ANY_TYPE an empty message gives B_BAD_INDEX.
	return matched == 0 && typeRequested != B_ANY_TYPE ? B_BAD_TYPE : B_BAD_INDEX;
}

// Either output may be null, and neither is written when the name is missing.
status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const
{
	status_t error;
	const Field* field = _FindField(name, B_ANY_TYPE, &error);
	if (field == NULL)
		return error;
	if (typeFound != NULL)
		*typeFound = field->type;
	if (countFound != NULL)
		*countFound = (int32)field->items.size();
	return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const
{
	status_t error;
	const Field* field = _FindField(name, B_ANY_TYPE, &error);
	if (field == NULL)
		return error;
	if (typeFound != NULL)
		*typeFound = field->type;
	if (fixedSize != NULL)
		*fixedSize = field->fixedSize;
	return B_OK;
}

// Counts fields, not items: one name with ten items counts once.
int32 BMessage::CountNames(type_code type) const
{
	if (type == B_ANY_TYPE)
		return (int32)fFields.size();
	return (int32)std::count_if(fFields.begin(), fFields.end(),
	                            [type](const Field& field) { return field.type == type; });
}

status_t BMessage::MakeEmpty()
{
	// The message code in what stays as it was, unlike after a failed Unflatten, which sets it to
	// 0.
	fFields.clear();
	return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
	status_t error;
	Field* field = _FindField(name, B_ANY_TYPE, &error);
	if (field == NULL)
		return error;
	if (index < 0 || (size_t)index >= field->items.size())
		return B_BAD_INDEX;
	// Later items move down by one. To remove several by index, go from the highest to the lowest.
	field->items.erase(field->items.begin() + index);
	// A field without items cannot be flattened: it goes with its last item.
	if (field->items.empty())
		fFields.erase(fFields.begin() + (field - fFields.data()));
	return B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
	status_t error;
	Field* field = _FindField(name, B_ANY_TYPE, &error);
	if (field == NULL)
		return error;
	// _FindField returns a pointer into fFields, so the subtraction gives the field's index.
	// Erasing shifts the later fields, which makes Field pointers obtained earlier unusable.
	fFields.erase(fFields.begin() + (field - fFields.data()));
	return B_OK;
}

#pragma mark - Flattening

// Returns a negative error code when the data area or the field count does not fit the 32-bit
// words of the header. Callers test for that before using the result as a size.
ssize_t BMessage::FlattenedSize() const
{
	uint64 dataSize = data_area_size(fFields);
	if (dataSize > UINT32_MAX || fFields.size() > UINT32_MAX)
		return B_BAD_VALUE;
	// A message with the single int32 field "a" needs 68 + 24 + 6 = 98 bytes.
	return (ssize_t)(kHeaderSize + fFields.size() * kFieldEntrySize + dataSize);
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const
{
	if (buffer == NULL)
		return B_BAD_VALUE;
	ssize_t needed = FlattenedSize();
	if (needed < 0)
		return (status_t)needed;
	// A larger buffer is accepted; the bytes past the needed size are left alone.
	if (size < needed)
		return B_BAD_VALUE;
	_WriteFlat(reinterpret_cast<uint8*>(buffer));
	return B_OK;
}

status_t BMessage::Flatten(BDataIO* stream, ssize_t* size) const
{
	// Zeroed before the checks, so a call that fails before writing reports no bytes.
	if (size != NULL)
		*size = 0;
	if (stream == NULL)
		return B_BAD_VALUE;
	std::vector<uint8> flat;
	status_t status = _FlattenToVector(&flat);
	if (status != B_OK)
		return status;
	size_t written = 0;
	status = stream->WriteExactly(flat.data(), flat.size(), &written);
	// Set on failure as well, so the caller learns how much WriteExactly reported as written
	// before it stopped.
	if (size != NULL)
		*size = (ssize_t)written;
	return status;
}

status_t BMessage::Unflatten(const char* flatBuffer, ssize_t size)
{
	status_t status = B_BAD_VALUE;
	// A negative size is turned away before the cast, which would make it a huge size_t and defeat
	// the bounds checks in _ReadFlat.
	if (flatBuffer != NULL && size >= 0)
		status = _ReadFlat(reinterpret_cast<const uint8*>(flatBuffer), (size_t)size, 0);
	// _ReadFlat leaves the old content in place when it fails. It is dropped here so that a caller
	// who ignores the status does not take the previous message for the new one.
	if (status != B_OK) {
		what = 0;
		fFields.clear();
	}
	return status;
}

status_t BMessage::Unflatten(BDataIO* stream)
{
	status_t status = B_BAD_VALUE;
	std::vector<uint8> flat;
	if (stream != NULL) {
		flat.resize(kHeaderSize);
		// The magic is read on its own, so a stream that holds something else is asked for four
		// bytes and no more.
		status = stream->ReadExactly(flat.data(), sizeof(kFormatMagic));
		if (status == B_OK && memcmp(flat.data(), kFormatMagic, sizeof(kFormatMagic)) != 0)
			status = B_NOT_A_MESSAGE;
		if (status == B_OK) {
			status = stream->ReadExactly(flat.data() + sizeof(kFormatMagic),
			                             kHeaderSize - sizeof(kFormatMagic));
		}
		if (status == B_OK) {
			// These two words are taken before the header has been checked as a whole, and serve
			// just to work out how much to read. read_flat_header checks them again, together with
			// the rest, once the bytes are in.
			uint32 dataSize = read_uint32(flat.data() + kHeaderDataSize);
			uint32 fieldCount = read_uint32(flat.data() + kHeaderFieldCount);
			// Every field holds at least its name's NUL and one byte of items.
			if (dataSize > kMaxStreamDataSize || fieldCount > dataSize / 2)
				status = B_BAD_VALUE;
			// When a claim was refused above, this total goes unused, because the loop tests the
			// status first.
			size_t total = kHeaderSize + (size_t)fieldCount * kFieldEntrySize + dataSize;
			while (status == B_OK && flat.size() < total) {
				// With 150000 bytes left to read, the chunks are 65536, 65536 and 18928.
				size_t chunk = std::min(kStreamChunkSize, total - flat.size());
				size_t start = flat.size();
				flat.resize(start + chunk);
				status = stream->ReadExactly(flat.data() + start, chunk);
			}
		}
		// A stream that ends early holds no message, whatever it claimed.
		if (status == B_PARTIAL_READ)
			status = B_BAD_VALUE;
		if (status == B_OK)
			status = _ReadFlat(flat.data(), flat.size(), 0);
	}
	if (status != B_OK) {
		what = 0;
		fFields.clear();
	}
	return status;
}

namespace {

// What the header of a flattened message says, once it has been checked
// against the buffer it came in.
struct FlatHeader
{
	uint32 what;
	uint32 dataSize;
	uint32 fieldCount;
};

// The magic is compared before the full header length is required, so a short buffer of foreign
// data gives B_NOT_A_MESSAGE, while a cut-off message gives B_BAD_VALUE. The header may be partly
// filled in on failure; use it only after B_OK.
status_t read_flat_header(const uint8* buffer, size_t size, FlatHeader* header)
{
	if (size < sizeof(kFormatMagic))
		return B_BAD_VALUE;
	if (memcmp(buffer, kFormatMagic, sizeof(kFormatMagic)) != 0)
		return B_NOT_A_MESSAGE;
	if (size < kHeaderSize)
		return B_BAD_VALUE;

	header->what = read_uint32(buffer + kHeaderWhat);
	uint32 flags = read_uint32(buffer + kHeaderFlags);
	header->dataSize = read_uint32(buffer + kHeaderDataSize);
	header->fieldCount = read_uint32(buffer + kHeaderFieldCount);
	if ((flags & kMessageFlagValid) == 0)
		return B_BAD_VALUE;
	if (read_uint32(buffer + kHeaderHashTableSize) != kHashTableSize)
		return B_BAD_VALUE;
	// A field needs at least two bytes of data, a NUL and one byte of items. This also keeps the
	// field count in proportion to the buffer before _ReadFlat reserves space for it.
	if (header->fieldCount > header->dataSize / 2)
		return B_BAD_VALUE;
	// Computed in 64 bits, as the field table alone can exceed 32 bits. The buffer may be longer
	// than the message; bytes behind it are ignored.
	if (kHeaderSize + (uint64)header->fieldCount * kFieldEntrySize + header->dataSize > size)
		return B_BAD_VALUE;
	// The slots are checked for range and then dropped: lookups scan the fields, and _WriteFlat
	// builds the table afresh.
	for (uint32 slot = 0; slot < kHashTableSize; slot++) {
		int32 first = read_int32(buffer + kHeaderHashTable + slot * sizeof(int32));
		if (first < -1 || first >= (int64)header->fieldCount)
			return B_BAD_VALUE;
	}
	return B_OK;
}

} // namespace

// One entry of the field table, with its name and items from the data area.
status_t BMessage::_ReadFlatField(const uint8* entry, const uint8* data, uint32 dataSize,
                                  uint32 fieldCount, Field* field)
{
	uint16 fieldFlags = read_uint16(entry + kEntryFlags);
	uint16 nameLength = read_uint16(entry + kEntryNameLength);
	type_code type = read_uint32(entry + kEntryType);
	uint32 count = read_uint32(entry + kEntryCount);
	uint32 itemsSize = read_uint32(entry + kEntryDataSize);
	uint32 offset = read_uint32(entry + kEntryOffset);
	int32 next = read_int32(entry + kEntryNextField);

	if ((fieldFlags & kFieldFlagValid) == 0)
		return B_BAD_VALUE;
	// Range-checked like the hash slots, and likewise not kept in the field.
	if (next < -1 || next >= (int64)fieldCount)
		return B_BAD_VALUE;
	// A field must have at least one item, the rule RemoveData keeps too, since AddData looks at
	// the first item of an existing field.
	if (nameLength == 0 || count == 0 || type == B_ANY_TYPE)
		return B_BAD_VALUE;
	// The sum is made in 64 bits. In 32 bits an offset of 0xffffffff with a name length of 2 would
	// wrap to 1 and pass.
	if ((uint64)offset + nameLength + itemsSize > dataSize)
		return B_BAD_VALUE;
	const uint8* name = data + offset;
	// The assignment below reads up to the first NUL, so one must lie within the name's own bytes.
	// A name with an earlier NUL is cut there, and the cut form is what the duplicate check in
	// _ReadFlat sees.
	if (memchr(name, '\0', nameLength) == NULL)
		return B_BAD_VALUE;

	field->name.assign(reinterpret_cast<const char*>(name));
	field->type = type;
	field->fixedSize = (fieldFlags & kFieldFlagFixedSize) != 0;
	// The items start after the stated name length, not after the first NUL.
	return _ReadFlatItems(name + nameLength, itemsSize, count, field);
}

// The items of a field: of one size each, or each after its length word.
status_t BMessage::_ReadFlatItems(const uint8* items, uint32 itemsSize, uint32 count, Field* field)
{
	if (field->fixedSize) {
		// Twelve bytes and a count of 3 make items of 4 bytes; a count of 5 is refused. Passing
		// this test also means that the count is no larger than itemsSize, so the reserve below is
		// bounded by the bytes at hand.
		if (itemsSize == 0 || itemsSize % count != 0)
			return B_BAD_VALUE;
		size_t itemSize = itemsSize / count;
		field->items.reserve(count);
		for (uint32 k = 0; k < count; k++)
			field->items.emplace_back(items + k * itemSize, items + (k + 1) * itemSize);
		return B_OK;
	}

	// Each item takes at least its length word: count is bounded by the
	// bytes before anything is reserved for it.
	if (count > itemsSize / sizeof(uint32))
		return B_BAD_VALUE;
	field->items.reserve(count);
	// position stays at or below itemsSize throughout, so the unsigned subtractions in the loop
	// cannot wrap.
	size_t position = 0;
	for (uint32 k = 0; k < count; k++) {
		if (itemsSize - position < sizeof(uint32))
			return B_BAD_VALUE;
		uint32 length = read_uint32(items + position);
		position += sizeof(uint32);
		if (length > itemsSize - position)
			return B_BAD_VALUE;
		field->items.emplace_back(items + position, items + position + length);
		position += length;
	}
	// The items must use up their area exactly. One item of 3 bytes ends at position 7, so an
	// itemsSize of 8 is refused.
	return position == itemsSize ? B_OK : B_BAD_VALUE;
}

// Reads one flattened message into this one, checking every claim against the
// bytes at hand before using it. Leaves the message untouched unless it
// succeeds; the caller empties it on failure.
status_t BMessage::_ReadFlat(const uint8* buffer, size_t size, int32 depth)
{
	FlatHeader header;
	status_t status = read_flat_header(buffer, size, &header);
	if (status != B_OK)
		return status;

	// The field table follows the header directly, and the data area follows the table. Entry
	// offsets count from the start of the data area.
	const uint8* table = buffer + kHeaderSize;
	const uint8* data = table + (size_t)header.fieldCount * kFieldEntrySize;
	std::vector<Field> fields;
	fields.reserve(header.fieldCount);
	// Finds duplicates without comparing each field with those before it, which would be slow for
	// a message with very many fields.
	std::unordered_set<std::string> names;

	for (uint32 i = 0; i < header.fieldCount; i++) {
		Field field;
		if (_ReadFlatField(table + (size_t)i * kFieldEntrySize, data, header.dataSize,
		                   header.fieldCount, &field) != B_OK)
			return B_BAD_VALUE;
		// One field per name, or the later ones could never be found.
		if (!names.insert(field.name).second)
			return B_BAD_VALUE;
		// The nested message is parsed just to check it and then thrown away; the field keeps the
		// flat bytes, which FindMessage parses again. One bad nested item fails the whole message.
		// The outermost message has depth 0, and a message at depth 64 may hold no message fields.
		if (field.type == B_MESSAGE_TYPE) {
			if (depth >= kMaxNestingDepth)
				return B_BAD_VALUE;
			for (const std::vector<uint8>& item : field.items) {
				BMessage nested;
				if (nested._ReadFlat(item.data(), item.size(), depth + 1) != B_OK)
					return B_BAD_VALUE;
			}
		}
		fields.push_back(std::move(field));
	}

	// The first change to this message, made after the last check that can fail. The previous
	// fields end up in the local vector and are freed on return.
	what = header.what;
	fFields.swap(fields);
	return B_OK;
}

// Writes exactly FlattenedSize() bytes; the caller has checked that it fits.
void BMessage::_WriteFlat(uint8* buffer) const
{
	size_t fieldCount = fFields.size();
	memcpy(buffer, kFormatMagic, sizeof(kFormatMagic));
	write_uint32(buffer + kHeaderWhat, what);
	write_uint32(buffer + kHeaderFlags, kMessageFlagValid);
	for (size_t i = 0; i < kHeaderUnusedCount; i++)
		write_int32(buffer + kHeaderFirstUnused + i * sizeof(int32), -1);
	write_uint32(buffer + kHeaderDataSize, (uint32)data_area_size(fFields));
	write_uint32(buffer + kHeaderFieldCount, (uint32)fieldCount);
	write_uint32(buffer + kHeaderHashTableSize, kHashTableSize);

	// Each slot chains its fields in table order: a new field is linked
	// behind the last one of its slot.
	int32 slots[kHashTableSize];
	// slots holds the first field of a slot, last the most recent one, next the links. If fields
	// 0, 2 and 5 share slot 3, then slots[3] is 0, next[0] is 2, next[2] is 5 and next[5] stays
	// -1.
	int32 last[kHashTableSize];
	std::fill(slots, slots + kHashTableSize, -1);
	std::fill(last, last + kHashTableSize, -1);
	std::vector<int32> next(fieldCount, -1);
	for (size_t i = 0; i < fieldCount; i++) {
		uint32 slot = name_hash(fFields[i].name) % kHashTableSize;
		if (last[slot] < 0)
			slots[slot] = (int32)i;
		else
			next[last[slot]] = (int32)i;
		last[slot] = (int32)i;
	}
	for (uint32 slot = 0; slot < kHashTableSize; slot++)
		write_int32(buffer + kHeaderHashTable + slot * sizeof(int32), slots[slot]);

	uint8* entry = buffer + kHeaderSize;
	uint8* data = entry + fieldCount * kFieldEntrySize;
	// Entries and data advance side by side, with offset counting from the start of the data area.
	// For int32 fields "a" and "bc" the second name starts at 2 + 4 = 6 and the area ends at 6 + 3
	// + 4 = 13.
	size_t offset = 0;
	for (size_t i = 0; i < fieldCount; i++, entry += kFieldEntrySize) {
		const Field& field = fFields[i];
		size_t nameLength = field.name.size() + 1;
		write_uint16(entry + kEntryFlags,
		             kFieldFlagValid | (field.fixedSize ? kFieldFlagFixedSize : 0));
		// The cast loses nothing: AddData limits the length of a name, and a name that was read
		// came with a 16-bit length.
		write_uint16(entry + kEntryNameLength, (uint16)nameLength);
		write_uint32(entry + kEntryType, field.type);
		write_uint32(entry + kEntryCount, (uint32)field.items.size());
		// Leaves out the name but includes the length words, matching what _ReadFlatItems expects
		// to use up.
		write_uint32(entry + kEntryDataSize, (uint32)items_size(field));
		write_uint32(entry + kEntryOffset, (uint32)offset);
		write_int32(entry + kEntryNextField, next[i]);

		memcpy(data + offset, field.name.c_str(), nameLength);
		offset += nameLength;
		for (const std::vector<uint8>& item : field.items) {
			if (!field.fixedSize) {
				write_uint32(data + offset, (uint32)item.size());
				offset += sizeof(uint32);
			}
			// AddData refuses empty items, but a variable-size field that was read may hold one.
			// Its data() may be null, which memcpy must not be given even for zero bytes.
			if (!item.empty())
				memcpy(data + offset, item.data(), item.size());
			offset += item.size();
		}
	}
}

status_t BMessage::_FlattenToVector(std::vector<uint8>* flat) const
{
	ssize_t size = FlattenedSize();
	if (size < 0)
		return (status_t)size;
	// _WriteFlat checks no bounds, so the vector must have its full size before the call.
	flat->resize((size_t)size);
	_WriteFlat(flat->data());
	return B_OK;
}

#pragma mark - Adding

// Appends an item to the field of that name, or creates the field. isFixedSize counts only on
// creation; for an existing field the flag it was created with decides.
status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                           bool isFixedSize, int32 count)
{
	// The count only says how many items are to come; nothing is reserved.
	(void)count;
	if (name == NULL || data == NULL || numBytes <= 0 || type == B_ANY_TYPE)
		return B_BAD_VALUE;
	if (strlen(name) > kMaxNameLength || (uint64)numBytes > UINT32_MAX)
		return B_BAD_VALUE;

	const uint8* bytes = static_cast<const uint8*>(data);
	// Copied before the field list changes, so data may point into one of this message's own
	// items.
	std::vector<uint8> item(bytes, bytes + numBytes);
	status_t error;
	Field* field = _FindField(name, B_ANY_TYPE, &error);
	if (field != NULL) {
		if (field->type != type)
			return B_BAD_TYPE;
		// The first item sets the size for a fixed-size field, because the flattened form stores
		// no length per item and the reader divides the total by the count.
		if (field->fixedSize && item.size() != field->items.front().size())
			return B_BAD_VALUE;
		field->items.push_back(std::move(item));
		return B_OK;
	}
	Field newField;
	newField.name = name;
	newField.type = type;
	newField.fixedSize = isFixedSize;
	newField.items.push_back(std::move(item));
	fFields.push_back(std::move(newField));
	return B_OK;
}

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a name part and a type.
// The fixed-size types differ only in their type code. Stored in the
// processor's own byte order, as the flattened format is.
#define FIXED_SIZE_ACCESSORS(Type, CType, typeCode)                                                \
	status_t BMessage::Add##Type(const char* name, CType value)                                    \
	{                                                                                              \
		return AddData(name, typeCode, &value, sizeof(value));                                     \
	}                                                                                              \
	status_t BMessage::Find##Type(const char* name, CType* value) const                            \
	{                                                                                              \
		return find_fixed(this, name, typeCode, 0, value);                                         \
	}                                                                                              \
	status_t BMessage::Replace##Type(const char* name, CType value)                                \
	{                                                                                              \
		return ReplaceData(name, typeCode, &value, sizeof(value));                                 \
	}

// The Find and Replace versions work on the first item. Replace does not create a field: a missing
// name gives B_NAME_NOT_FOUND.
FIXED_SIZE_ACCESSORS(Int32, int32, B_INT32_TYPE)
FIXED_SIZE_ACCESSORS(Int64, int64, B_INT64_TYPE)
FIXED_SIZE_ACCESSORS(Rect, BRect, B_RECT_TYPE)

#undef FIXED_SIZE_ACCESSORS
// NOLINTEND(bugprone-macro-parentheses)

// A bool travels as one byte, 0 or 1.
status_t BMessage::AddBool(const char* name, bool value)
{
	uint8 byte = value ? 1 : 0;
	return AddData(name, B_BOOL_TYPE, &byte, sizeof(byte));
}

status_t BMessage::AddPoint(const char* name, BPoint point)
{
	return AddData(name, B_POINT_TYPE, &point, sizeof(point));
}

status_t BMessage::AddString(const char* name, const char* string)
{
	if (string == NULL)
		return B_BAD_VALUE;
	// The NUL is stored as part of the item, and FindString insists on it. It also makes an empty
	// string one byte long, which AddData accepts where zero bytes would be refused.
	return AddData(name, B_STRING_TYPE, string, (ssize_t)strlen(string) + 1, false);
}

status_t BMessage::AddString(const char* name, const BString& string)
{
	return AddData(name, B_STRING_TYPE, string.String(), string.Length() + 1, false);
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
	if (message == NULL)
		return B_BAD_VALUE;
	// The field gets a flattened snapshot, so later changes to the given message do not reach it.
	// Flattening comes before the field list is touched, which lets a message be added to itself.
	std::vector<uint8> flat;
	status_t status = message->_FlattenToVector(&flat);
	if (status != B_OK)
		return status;
	return AddData(name, B_MESSAGE_TYPE, flat.data(), (ssize_t)flat.size(), false);
}

#pragma mark - Finding

// Scans in the order the fields were added. Names are unique, so a field of the right name but the
// wrong type ends the search with B_BAD_TYPE. The error is set on every path, B_OK included.
const BMessage::Field* BMessage::_FindField(const char* name, type_code type, status_t* error) const
{
	if (name == NULL) {
		*error = B_BAD_VALUE;
		return NULL;
	}
	for (const Field& field : fFields) {
		if (field.name != name)
			continue;
		if (type != B_ANY_TYPE && field.type != type) {
			*error = B_BAD_TYPE;
			return NULL;
		}
		*error = B_OK;
		return &field;
	}
	*error = B_NAME_NOT_FOUND;
	return NULL;
}

BMessage::Field* BMessage::_FindField(const char* name, type_code type, status_t* error)
{
	// The cast to const selects the other overload; without it this function would call itself for
	// ever. Casting const away again is allowed because this object is not const here.
	return const_cast<Field*>(static_cast<const BMessage*>(this)->_FindField(name, type, error));
}

// Hands out a pointer into the message, not a copy. It is invalid once the item is replaced or
// removed, or the message is emptied or destroyed. On failure the data pointer is null, except
// that a null data argument is refused outright, and numBytes is not written.
status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const
{
	if (data == NULL)
		return B_BAD_VALUE;
	*data = NULL;
	status_t error;
	const Field* field = _FindField(name, type, &error);
	if (field == NULL)
		return error;
	if (index < 0 || (size_t)index >= field->items.size())
		return B_BAD_INDEX;
	const std::vector<uint8>& item = field->items[index];
	*data = item.data();
	if (numBytes != NULL)
		*numBytes = (ssize_t)item.size();
	return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
                            ssize_t* numBytes) const
{
	return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::FindBool(const char* name, bool* value) const
{
	// Taken as a byte, not as a bool: a field that was read may hold a value other than 0 or 1,
	// and any nonzero byte counts as true.
	uint8 byte;
	status_t status = find_fixed(this, name, B_BOOL_TYPE, 0, &byte);
	if (status == B_OK)
		*value = byte != 0;
	return status;
}

status_t BMessage::FindPoint(const char* name, BPoint* point) const
{
	return find_fixed(this, name, B_POINT_TYPE, 0, point);
}

status_t BMessage::FindString(const char* name, const char** string) const
{
	return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const
{
	if (string == NULL)
		return B_BAD_VALUE;
	*string = NULL;
	// From here on a failure leaves the caller's pointer null. On success it points into the
	// message, with the same lifetime as a pointer from FindData.
	const void* data;
	ssize_t size = 0;
	status_t status = FindData(name, B_STRING_TYPE, index, &data, &size);
	if (status != B_OK)
		return status;
	// A string read from a file need not end in a NUL; handing it out as
	// text would let the caller read past the item.
	if (size <= 0 || memchr(data, '\0', (size_t)size) == NULL)
		return B_BAD_DATA;
	*string = static_cast<const char*>(data);
	return B_OK;
}

status_t BMessage::FindString(const char* name, BString* string) const
{
	if (string == NULL)
		return B_BAD_VALUE;
	const char* text;
	status_t status = FindString(name, 0, &text);
	// A failed lookup empties the caller's string instead of keeping its old text; text is used
	// only when the status is B_OK.
	string->SetTo(status == B_OK ? text : "");
	return status;
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const
{
	return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const
{
	if (message == NULL)
		return B_BAD_VALUE;
	const void* data = NULL;
	ssize_t size = 0;
	status_t status = FindData(name, B_MESSAGE_TYPE, index, &data, &size);
	if (status != B_OK)
		return status;
	// Parses the stored bytes into the caller's message, which then owns its own copy. When the
	// name or index is missing, that message was left untouched above; when the bytes are bad,
	// Unflatten empties it.
	return message->Unflatten(static_cast<const char*>(data), size);
}

// Gives 0 on failure, which looks the same as a stored 0. Use the version that returns a status
// where the difference matters.
int32 BMessage::FindInt32(const char* name, int32 index) const
{
	int32 value;
	return find_fixed(this, name, B_INT32_TYPE, index, &value) == B_OK ? value : 0;
}

bool BMessage::FindBool(const char* name, int32 index) const
{
	uint8 byte;
	return find_fixed(this, name, B_BOOL_TYPE, index, &byte) == B_OK && byte != 0;
}

const char* BMessage::FindString(const char* name, int32 index) const
{
	const char* string;
	return FindString(name, index, &string) == B_OK ? string : NULL;
}

#pragma mark - Replacing

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
	return ReplaceData(name, type, 0, data, numBytes);
}

// Changes an existing item and does not add one. With B_ANY_TYPE the field is matched by name
// alone and keeps its type.
status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
                               ssize_t numBytes)
{
	if (data == NULL || numBytes <= 0 || (uint64)numBytes > UINT32_MAX)
		return B_BAD_VALUE;
	status_t error;
	Field* field = _FindField(name, type, &error);
	if (field == NULL)
		return error;
	if (index < 0 || (size_t)index >= field->items.size())
		return B_BAD_INDEX;
	std::vector<uint8>& item = field->items[index];
	// Holds even when the field has a single item: a fixed-size field keeps the item size it
	// started with.
	if (field->fixedSize && (size_t)numBytes != item.size())
		return B_BAD_VALUE;
	// Copied first: the new bytes may be the item's own.
	const uint8* bytes = static_cast<const uint8*>(data);
	std::vector<uint8> replacement(bytes, bytes + numBytes);
	// The old bytes move into the local vector and are freed on return, after the new ones have
	// been copied.
	item.swap(replacement);
	return B_OK;
}

status_t BMessage::ReplaceBool(const char* name, bool value)
{
	uint8 byte = value ? 1 : 0;
	return ReplaceData(name, B_BOOL_TYPE, &byte, sizeof(byte));
}

status_t BMessage::ReplaceString(const char* name, const char* string)
{
	if (string == NULL)
		return B_BAD_VALUE;
	// A field made by AddString is of variable size, so the new text may be longer or shorter than
	// the old.
	return ReplaceData(name, B_STRING_TYPE, string, (ssize_t)strlen(string) + 1);
}

status_t BMessage::ReplaceString(const char* name, const BString& string)
{
	return ReplaceData(name, B_STRING_TYPE, string.String(), string.Length() + 1);
}
