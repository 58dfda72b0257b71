/*
 * Declares a string class that stores its text in a single std::string. Positions and lengths are
 * int32, although std::string itself counts in size_t. The assigning and appending members return
 * a BString reference, so calls can be chained.
 */
#ifndef _BE_INCLUDE_STRING_H
#define _BE_INCLUDE_STRING_H

#include <string>

#include <SupportDefs.h>

// A text, what the system needs of it.
class BString
{
public:
	BString();
	BString(const char* string);
	BString(const char* string, int32 maxLength);
	BString(const BString& string);
	~BString();

	const char* String() const;
	int32 Length() const;
	char ByteAt(int32 index) const;

	BString& operator=(const BString& string);
	BString& operator=(const char* string);
	BString& SetTo(const char* string);
	BString& SetTo(const char* string, int32 maxLength);

	BString& operator+=(const BString& string);
	BString& operator+=(const char* string);
	BString& operator+=(char c);
	BString& operator<<(const char* string);
	BString& operator<<(const BString& string);
	// Overload choice follows the argument's exact type: a char such as '7' lands here as a
	// character, while the int32 value 7 takes the next overload.
	BString& operator<<(char c);
	BString& operator<<(int32 value);
	BString& operator<<(uint32 value);
	BString& Append(const char* string, int32 length);

	int32 FindFirst(const char* string, int32 fromOffset = 0) const;
	int32 FindFirst(char c, int32 fromOffset = 0) const;

	int Compare(const char* string) const;
	bool operator==(const BString& string) const;
	bool operator==(const char* string) const;
	bool operator!=(const BString& string) const;
	bool operator!=(const char* string) const;
	bool operator<(const BString& string) const;

private:
	std::string fString;
};

#endif
