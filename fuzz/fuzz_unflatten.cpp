// Feeds arbitrary bytes to BMessage::Unflatten, in both its forms, and walks
// whatever it accepts through every look-up and back through Flatten.

#include <DataIO.h>
#include <Message.h>
#include <String.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Fails the run loudly: libFuzzer records the input that got here.
void Check(bool condition)
{
	if (!condition)
		abort();
}

std::vector<char> Flattened(const BMessage& message)
{
	ssize_t size = message.FlattenedSize();
	Check(size >= 68);
	std::vector<char> bytes((size_t)size);
	Check(message.Flatten(bytes.data(), size) == B_OK);
	return bytes;
}

// Every look-up on every field must answer without reading outside an item.
void Walk(const BMessage& message, int depth)
{
	char* name;
	type_code type;
	int32 count;
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
		Check(count > 0);
		for (int32 index = 0; index < count; index++) {
			const void* data;
			ssize_t size;
			Check(message.FindData(name, B_ANY_TYPE, index, &data, &size) == B_OK);
			Check(message.FindData(name, type, index, &data, &size) == B_OK);
			if (size > 0) {
				// Touch every byte so that the sanitizer sees a bad bound.
				volatile uint8 sum = 0;
				for (ssize_t k = 0; k < size; k++)
					sum = sum + static_cast<const uint8*>(data)[k];
			}

			const char* string;
			if (message.FindString(name, index, &string) == B_OK)
				Check(strlen(string) < (size_t)size);
			(void)message.FindInt32(name, index);
			(void)message.FindBool(name, index);
			if (index == 0) {
				BString copy;
				message.FindString(name, &copy);
				int32 int32Value;
				message.FindInt32(name, &int32Value);
				bool boolValue;
				message.FindBool(name, &boolValue);
				BRect rect;
				message.FindRect(name, &rect);
				BPoint point;
				message.FindPoint(name, &point);
				int64 int64Value;
				message.FindInt64(name, &int64Value);
			}

			// An accepted message has only readable nested messages.
			if (type == B_MESSAGE_TYPE && depth < 8) {
				BMessage nested;
				Check(message.FindMessage(name, index, &nested) == B_OK);
				Walk(nested, depth + 1);
			}
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BMessage fromBuffer('old ');
	fromBuffer.AddInt32("old", 1);
	status_t status = fromBuffer.Unflatten(reinterpret_cast<const char*>(data), (ssize_t)size);

	BMemoryIO stream(static_cast<const void*>(data), size);
	BMessage fromStream('old ');
	fromStream.AddInt32("old", 1);
	Check(fromStream.Unflatten(&stream) == status);

	if (status != B_OK) {
		Check(fromBuffer.what == 0 && fromBuffer.CountNames(B_ANY_TYPE) == 0);
		Check(fromStream.what == 0 && fromStream.CountNames(B_ANY_TYPE) == 0);
		return 0;
	}

	std::vector<char> flat = Flattened(fromBuffer);
	// The stream form reads exactly the message, no more.
	Check(stream.Position() <= (off_t)size);
	Check(Flattened(fromStream) == flat);
	Walk(fromBuffer, 0);

	// What was accepted flattens to a message that reads back the same.
	BMessage again;
	Check(again.Unflatten(flat.data(), (ssize_t)flat.size()) == B_OK);
	Check(Flattened(again) == flat);
	Check(again.what == fromBuffer.what);

	// Changing an accepted message keeps it well-formed.
	char* name;
	type_code type;
	if (again.GetInfo(B_ANY_TYPE, 0, &name, &type) == B_OK) {
		std::string first(name);
		Check(again.RemoveData(first.c_str(), 0) == B_OK);
	}
	again.AddString("fuzz", "added");
	again.AddMessage("fuzz message", &fromBuffer);
	std::vector<char> changed = Flattened(again);
	BMessage reread;
	Check(reread.Unflatten(changed.data(), (ssize_t)changed.size()) == B_OK);
	return 0;
}
