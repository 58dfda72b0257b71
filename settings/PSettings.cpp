#include "settings/PSettings.h"

#include <math.h>
#include <string.h>

#include <string>

#include <File.h>

namespace {

// The font record: family and style fields of 64 bytes, then size and shear
// as little-endian 32-bit numbers.
const size_t kFontNameField = 64;
const size_t kFontSizeOffset = 128;
const size_t kFontShearOffset = 132;
const size_t kFontRecordSize = 136;

// Replaces the key's first value when found, and drops any more values that a
// file written elsewhere may hold; otherwise (missing, or another type) the
// key is cleared and the value added.
template <typename Replace, typename Add>
void store_one(BMessage& store, const char* name, bool found, Replace replace, Add add)
{
	if (found && replace() == B_OK) {
		while (store.RemoveData(name, 1) == B_OK) {
		}
		return;
	}
	store.RemoveName(name);
	add();
}

void copy_font_name(uint8* field, const char* name)
{
	memset(field, 0, kFontNameField);
	if (name == NULL)
		return;
	size_t length = strlen(name);
	if (length > kFontNameField - 1) {
		length = kFontNameField - 1;
		while (length > 0 && ((unsigned char)name[length] & 0xC0) == 0x80)
			length--;
	}
	memcpy(field, name, length);
	field[length] = 0;
}

void write_uint32_le(uint8* bytes, uint32 value)
{
	for (int i = 0; i < 4; i++)
		bytes[i] = (uint8)(value >> (8 * i));
}

uint32 read_uint32_le(const uint8* bytes)
{
	uint32 value = 0;
	for (int i = 0; i < 4; i++)
		value |= (uint32)bytes[i] << (8 * i);
	return value;
}

// Truncated toward zero, of which the low 32 bits are kept; values no whole
// number can hold are brought into range first.
uint32 truncated_low_bits(float value)
{
	if (isnan(value))
		return 0;
	double whole = trunc((double)value);
	if (whole >= 9.2e18)
		whole = 9.2e18;
	else if (whole <= -9.2e18)
		whole = -9.2e18;
	return (uint32)(uint64)(int64)whole;
}

// A name field read up to its NUL, never past the field.
std::string font_name(const uint8* field)
{
	const char* text = (const char*)field;
	return std::string(text, strnlen(text, kFontNameField - 1));
}

void store_font_record(PSettings& store, const char* name, const uint8* record)
{
	const void* data;
	ssize_t size;
	bool found = store.FindData(name, B_ANY_TYPE, &data, &size) == B_OK;
	store_one(
	    store, name, found,
	    [&] { return store.ReplaceData(name, B_RAW_TYPE, record, kFontRecordSize); },
	    [&] { return store.AddData(name, B_RAW_TYPE, record, kFontRecordSize, true, 1); });
}

} // namespace

PSettings::PSettings() {}

PSettings::~PSettings() {}

bool PSettings::Load(const char* path)
{
	BFile file;
	if (file.SetTo(path, B_READ_ONLY) != B_OK)
		return false;
	// Read aside, so that a file damaged part way leaves the store alone.
	BMessage loaded;
	if (loaded.Unflatten(&file) != B_OK)
		return false;
	file.Unset();
	BMessage::operator=(loaded);
	return true;
}

bool PSettings::Save(const char* path)
{
	BFile file;
	if (file.SetTo(path, B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE) != B_OK)
		return false;
	// An erased file is replaced whole once synced, and the sync says whether
	// the store is on the disk; a flatten that fails leaves the old file.
	if (Flatten(&file) != B_OK)
		return false;
	bool synced = file.Sync() == B_OK;
	file.Unset();
	return synced;
}

#pragma mark - Setters

void PSettings::SetInt32(const char* name, int32 value)
{
	int32 old;
	store_one(
	    *this, name, FindInt32(name, &old) == B_OK, [&] { return ReplaceInt32(name, value); },
	    [&] { return AddInt32(name, value); });
}

void PSettings::SetBool(const char* name, bool value)
{
	bool old;
	store_one(
	    *this, name, FindBool(name, &old) == B_OK, [&] { return ReplaceBool(name, value); },
	    [&] { return AddBool(name, value); });
}

void PSettings::SetRect(const char* name, BRect rect)
{
	BRect old;
	store_one(
	    *this, name, FindRect(name, &old) == B_OK, [&] { return ReplaceRect(name, rect); },
	    [&] { return AddRect(name, rect); });
}

void PSettings::SetString(const char* name, const char* value)
{
	const char* old;
	store_one(
	    *this, name, FindString(name, &old) == B_OK, [&] { return ReplaceString(name, value); },
	    [&] { return AddString(name, value); });
}

void PSettings::SetColor(const char* name, const rgb_color* color)
{
	const void* data;
	ssize_t size;
	bool found = FindData(name, B_ANY_TYPE, &data, &size) == B_OK;
	store_one(
	    *this, name, found,
	    [&] { return ReplaceData(name, B_RGB_COLOR_TYPE, color, sizeof(rgb_color)); },
	    [&] { return AddData(name, B_RGB_COLOR_TYPE, color, sizeof(rgb_color), true, 1); });
}

void PSettings::SetColor(const char* name, uint8 red, uint8 green, uint8 blue)
{
	rgb_color color = {red, green, blue, 0};
	SetColor(name, &color);
}

void PSettings::SetFont(const char* name, const BFont* font)
{
	font_family family;
	font_style style;
	font->GetFamilyAndStyle(&family, &style);
	SetFont(name, family, style, truncated_low_bits(font->Size()),
	        truncated_low_bits(font->Shear()));
}

void PSettings::SetFont(const char* name, const char* family, const char* style, uint32 size,
                        uint32 shear)
{
	uint8 record[kFontRecordSize];
	copy_font_name(record, family);
	copy_font_name(record + kFontNameField, style);
	write_uint32_le(record + kFontSizeOffset, size);
	write_uint32_le(record + kFontShearOffset, shear);
	store_font_record(*this, name, record);
}

#pragma mark - Getters

int32 PSettings::GetInt32(const char* name) const
{
	return GetInt32(name, 0);
}

int32 PSettings::GetInt32(const char* name, int32 defaultValue) const
{
	int32 value;
	return FindInt32(name, &value) == B_OK ? value : defaultValue;
}

bool PSettings::GetBool(const char* name) const
{
	bool value;
	return FindBool(name, &value) == B_OK ? value : false;
}

BRect PSettings::GetRect(const char* name) const
{
	BRect rect;
	return FindRect(name, &rect) == B_OK ? rect : BRect(0, 0, -1, -1);
}

const char* PSettings::GetString(const char* name) const
{
	const char* value;
	return FindString(name, &value) == B_OK ? value : NULL;
}

rgb_color PSettings::GetColor(const char* name) const
{
	uint8 bytes[4] = {0, 0, 0, 0};
	const void* data;
	ssize_t size;
	if (FindData(name, B_ANY_TYPE, &data, &size) == B_OK)
		memcpy(bytes, data, size < 4 ? size : 4);
	rgb_color color = {bytes[0], bytes[1], bytes[2], bytes[3]};
	return color;
}

BFont PSettings::GetFont(const char* name) const
{
	BFont font(be_plain_font);
	const void* data;
	ssize_t size;
	if (FindData(name, B_ANY_TYPE, &data, &size) != B_OK || size < (ssize_t)kFontRecordSize)
		return font;

	const uint8* record = (const uint8*)data;
	std::string family = font_name(record);
	std::string style = font_name(record + kFontNameField);
	font.SetFamilyAndStyle(family.empty() ? NULL : family.c_str(),
	                       style.empty() ? NULL : style.c_str());
	font.SetSize((float)read_uint32_le(record + kFontSizeOffset));
	font.SetShear((float)read_uint32_le(record + kFontShearOffset));
	return font;
}
