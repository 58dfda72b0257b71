#ifndef _BE_INCLUDE_MESSAGE_H
#define _BE_INCLUDE_MESSAGE_H

#include <string>
#include <vector>

#include <AppDefs.h>
#include <Point.h>
#include <Rect.h>
#include <SupportDefs.h>
#include <TypeConstants.h>

class BDataIO;
class BString;

// A message: a code and named, typed fields, each with one or more items.
// Flattened in the HMF1 format, byte-compatible with Haiku's.
class BMessage
{
public:
	uint32 what;

	BMessage();
	BMessage(uint32 what);
	BMessage(const BMessage& other);
	virtual ~BMessage();

	BMessage& operator=(const BMessage& other);

	// Fields. Nothing in the system enumerates a message; tests read back
	// exactly what a settings file or a request holds through these.
	status_t GetInfo(type_code typeRequested, int32 index, char** nameFound, type_code* typeFound,
	                 int32* countFound = NULL) const;
	status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = NULL) const;
	status_t GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const;
	int32 CountNames(type_code type) const;
	status_t MakeEmpty();

	status_t RemoveData(const char* name, int32 index = 0);
	status_t RemoveName(const char* name);

	// Flattening
	ssize_t FlattenedSize() const;
	status_t Flatten(char* buffer, ssize_t size) const;
	status_t Flatten(BDataIO* stream, ssize_t* size = NULL) const;
	// The buffer form reads at most `size` bytes; a message that claims more is refused.
	status_t Unflatten(const char* flatBuffer, ssize_t size);
	status_t Unflatten(BDataIO* stream);

	// Adding
	status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
	                 bool isFixedSize = true, int32 count = 1);
	status_t AddBool(const char* name, bool value);
	status_t AddInt32(const char* name, int32 value);
	status_t AddInt64(const char* name, int64 value);
	status_t AddRect(const char* name, BRect rect);
	status_t AddPoint(const char* name, BPoint point);
	status_t AddString(const char* name, const char* string);
	status_t AddString(const char* name, const BString& string);
	status_t AddMessage(const char* name, const BMessage* message);

	// Finding
	status_t FindData(const char* name, type_code type, int32 index, const void** data,
	                  ssize_t* numBytes) const;
	status_t FindData(const char* name, type_code type, const void** data, ssize_t* numBytes) const;
	status_t FindBool(const char* name, bool* value) const;
	status_t FindInt32(const char* name, int32* value) const;
	status_t FindInt64(const char* name, int64* value) const;
	status_t FindRect(const char* name, BRect* rect) const;
	status_t FindPoint(const char* name, BPoint* point) const;
	status_t FindString(const char* name, const char** string) const;
	status_t FindString(const char* name, int32 index, const char** string) const;
	status_t FindString(const char* name, BString* string) const;
	status_t FindMessage(const char* name, BMessage* message) const;
	status_t FindMessage(const char* name, int32 index, BMessage* message) const;

	// The older forms that return the value itself, 0 when it is missing.
	int32 FindInt32(const char* name, int32 index = 0) const;
	bool FindBool(const char* name, int32 index = 0) const;
	const char* FindString(const char* name, int32 index = 0) const;

	// Replacing the item at an index (0 unless given)
	status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes);
	status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
	                     ssize_t numBytes);
	status_t ReplaceBool(const char* name, bool value);
	status_t ReplaceInt32(const char* name, int32 value);
	status_t ReplaceInt64(const char* name, int64 value);
	status_t ReplaceRect(const char* name, BRect rect);
	status_t ReplaceString(const char* name, const char* string);
	status_t ReplaceString(const char* name, const BString& string);

private:
	virtual void _ReservedMessage1();
	virtual void _ReservedMessage2();
	virtual void _ReservedMessage3();

	// A field keeps its items in their flattened form: a nested message as
	// its flattened bytes, a string with its NUL.
	struct Field
	{
		std::string name;
		type_code type;
		bool fixedSize;
		std::vector<std::vector<uint8>> items;
	};

	const Field* _FindField(const char* name, type_code type, status_t* error) const;
	Field* _FindField(const char* name, type_code type, status_t* error);
	status_t _ReadFlat(const uint8* buffer, size_t size, int32 depth);
	static status_t _ReadFlatField(const uint8* entry, const uint8* data, uint32 dataSize,
	                               uint32 fieldCount, Field* field);
	static status_t _ReadFlatItems(const uint8* items, uint32 itemsSize, uint32 count,
	                               Field* field);
	void _WriteFlat(uint8* buffer) const;
	status_t _FlattenToVector(std::vector<uint8>* flat) const;

	std::vector<Field> fFields;
};

#endif
