/*
 * Wraps a std::string as a C-style text whose methods accept null pointers, which count as empty
 * or, in FindFirst, as an error. Constructors go through SetTo, and the shift operators go through
 * +=, so the rules about null and NUL sit in a few places. Texts taken by pointer are cut at their
 * first NUL, which keeps Length() and String() in agreement.
 */
#include <String.h>

#include <cstdio>
#include <cstring>

namespace {

// The length of a C text, stopping at maxLength bytes; a null text is empty.
size_t bounded_length(const char* string, int32 maxLength)
{
	if (string == nullptr || maxLength <= 0)
		return 0;
	// memchr looks at no more than maxLength bytes, so the text need not be terminated if it is at
	// least that long.
	const void* end = memchr(string, '\0', static_cast<size_t>(maxLength));
	if (end == nullptr)
		return static_cast<size_t>(maxLength);
	return static_cast<size_t>(static_cast<const char*>(end) - string);
}

} // namespace

BString::BString() = default;

BString::BString(const char* string)
{
	SetTo(string);
}

BString::BString(const char* string, int32 maxLength)
{
	SetTo(string, maxLength);
}

BString::BString(const BString& string) = default;

BString::~BString() = default;

const char* BString::String() const
{
	return fString.c_str();
}

int32 BString::Length() const
{
	return static_cast<int32>(fString.size());
}

char BString::ByteAt(int32 index) const
{
	// The index equal to Length() is refused too, so a loop may run until it gets NUL.
	if (index < 0 || index >= Length())
		return '\0';
	return fString[static_cast<size_t>(index)];
}

#pragma mark -

BString& BString::operator=(const BString& string)
{
	if (this != &string)
		fString = string.fString;
	return *this;
}

BString& BString::operator=(const char* string)
{
	return SetTo(string);
}

BString& BString::SetTo(const char* string)
{
	if (string == nullptr)
		fString.clear();
	else
		fString.assign(string);
	return *this;
}

BString& BString::SetTo(const char* string, int32 maxLength)
{
	// For a null text bounded_length gives 0, so nothing is copied. Five bytes of "AB\0CD" give a
	// length of 2.
	fString.assign(string != nullptr ? string : "", bounded_length(string, maxLength));
	return *this;
}

#pragma mark -

BString& BString::operator+=(const BString& string)
{
	fString += string.fString;
	return *this;
}

BString& BString::operator+=(const char* string)
{
	if (string != nullptr)
		fString += string;
	return *this;
}

BString& BString::operator+=(char c)
{
	// A text ends at its first NUL; appending one would make Length() and
	// String() disagree.
	if (c != '\0')
		fString += c;
	return *this;
}

BString& BString::operator<<(const char* string)
{
	return *this += string;
}

BString& BString::operator<<(const BString& string)
{
	return *this += string;
}

BString& BString::operator<<(char c)
{
	return *this += c;
}

BString& BString::operator<<(int32 value)
{
	// The longest int32, -2147483648, takes 11 characters and a NUL, so 16 bytes are enough.
	char text[16];
	snprintf(text, sizeof(text), "%d", static_cast<int>(value));
	return *this += text;
}

BString& BString::operator<<(uint32 value)
{
	char text[16];
	snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
	return *this += text;
}

BString& BString::Append(const char* string, int32 length)
{
	if (string != nullptr)
		fString.append(string, bounded_length(string, length));
	return *this;
}

#pragma mark -

int32 BString::FindFirst(const char* string, int32 fromOffset) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	// An offset equal to Length() is valid: the search starts at the very end, where only an empty
	// text can be found.
	if (fromOffset < 0 || fromOffset > Length())
		return B_ERROR;
	size_t found = fString.find(string, static_cast<size_t>(fromOffset));
	// Offsets are zero or more and the error codes negative, so callers can tell them apart by
	// sign.
	return found == std::string::npos ? B_ERROR : static_cast<int32>(found);
}

int32 BString::FindFirst(char c, int32 fromOffset) const
{
	if (fromOffset < 0 || fromOffset > Length())
		return B_ERROR;
	size_t found = fString.find(c, static_cast<size_t>(fromOffset));
	return found == std::string::npos ? B_ERROR : static_cast<int32>(found);
}

int BString::Compare(const char* string) const
{
	// Compares byte by byte, without regard to locale; null compares as an empty text.
	return strcmp(String(), string != nullptr ? string : "");
}

bool BString::operator==(const BString& string) const
{
	return strcmp(String(), string.String()) == 0;
}

bool BString::operator==(const char* string) const
{
	return Compare(string) == 0;
}

bool BString::operator!=(const BString& string) const
{
	return !(*this == string);
}

bool BString::operator!=(const char* string) const
{
	return !(*this == string);
}

bool BString::operator<(const BString& string) const
{
	return strcmp(String(), string.String()) < 0;
}
