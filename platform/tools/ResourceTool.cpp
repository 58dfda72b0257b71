// beres: writes, lists and reads the resources appended to a file.
//
//   beres set FILE DESCRIPTION   replaces FILE's resources with the described ones
//   beres list FILE              one line per resource: type, id, name, size
//   beres get FILE TYPE ID       the resource's bytes on standard output
//
// A description has one resource a line, `#` starting a comment:
//
//   TYPE ID "NAME" KIND ARGUMENTS
//
// TYPE is a four-character code in single quotes ('MIMS'); KIND is one of
//   string "TEXT"        the text and its NUL
//   int32 N              a 32-bit little-endian number
//   zeros COUNT          COUNT zero bytes
//   file "PATH"          the file's bytes
//   cmap8 SIZE "PNG"     the PNG scaled to SIZE x SIZE, one byte per pixel:
//                        the nearest colour of the system colour map, or the
//                        transparent index where the pixel is more than half
//                        transparent
// Paths are relative to the description's folder; texts take \\, \" and \xHH.

#include <ctype.h>
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <FileReplacement.h>
#include <ResourceFile.h>
#include <StoragePrivate.h>
#include <SystemPalette.h>

using BPrivate::ResourceItem;
using BPrivate::ResourceTable;

namespace {

// The one exception type used here. It unwinds through destructors to main, which prints the
// message and exits with 1; read_description also catches it, to put the description's line in
// front.
struct Failure
{
	std::string message;
};

[[noreturn]] void fail(const std::string& message)
{
	throw Failure{message};
}

std::vector<uint8> read_whole_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		fail(path + ": " + strerror(errno));
	std::vector<uint8> bytes((std::istreambuf_iterator<char>(in)),
	                         std::istreambuf_iterator<char>());
	// The iterators stop in the same way at the end and at a read error, so only bad() tells a
	// truncated result from a whole one.
	if (in.bad())
		fail(path + ": read error");
	return bytes;
}

#pragma mark - Descriptions

// Walks one line from left to right. Each token method skips blanks, consumes its token and leaves
// the position just behind it, or throws, so callers ask for the fields in order and need no error
// checks.
class LineParser
{
public:
	LineParser(const std::string& line, const std::string& where) : fLine(line), fWhere(where) {}

	bool AtEnd()
	{
		_SkipBlanks();
		// A # starts a comment only where a new token could begin; inside a word or a quoted text
		// it is an ordinary character.
		return fPosition >= fLine.size() || fLine[fPosition] == '#';
	}

	type_code TypeCode()
	{
		_SkipBlanks();
		// Needs six characters: a quote, four of any kind, and a quote. The size check comes
		// before the closing quote is looked up, so a short line is not read past its end.
		if (fLine.compare(fPosition, 1, "'") != 0 || fPosition + 5 >= fLine.size() ||
		    fLine[fPosition + 5] != '\'')
			_Fail("a type code in single quotes, like 'MIMS'");
		// The first character ends up in the highest byte: 'MIMS' becomes 0x4D494D53.
		type_code type = 0;
		for (int i = 1; i <= 4; i++)
			type = type << 8 | uint8(fLine[fPosition + i]);
		fPosition += 6;
		return type;
	}

	long long Number()
	{
		std::string word = Word();
		char* end = NULL;
		// strtoll sets errno only on failure, so an old value has to be cleared for the range
		// check below to mean anything.
		errno = 0;
		// Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8.
		long long value = strtoll(word.c_str(), &end, 0);
		if (word.empty() || *end != '\0' || errno != 0)
			_Fail("a number");
		return value;
	}

	std::string Word()
	{
		_SkipBlanks();
		size_t start = fPosition;
		while (fPosition < fLine.size() && !isspace(uint8(fLine[fPosition])))
			fPosition++;
		// No progress means the line ended, so a returned word is never empty.
		if (start == fPosition)
			_Fail("a word");
		return fLine.substr(start, fPosition - start);
	}

	std::string Text()
	{
		_SkipBlanks();
		if (fPosition >= fLine.size() || fLine[fPosition] != '"')
			_Fail("a text in double quotes");
		fPosition++;
		std::string text;
		// Leaves only by returning at an unescaped quote or by throwing; a text cannot run on to
		// the next line.
		while (true) {
			if (fPosition >= fLine.size())
				_Fail("the closing double quote");
			char c = fLine[fPosition++];
			if (c == '"')
				return text;
			if (c != '\\') {
				text += c;
				continue;
			}
			if (fPosition >= fLine.size())
				_Fail("an escape after the backslash");
			char escape = fLine[fPosition++];
			if (escape == '\\' || escape == '"') {
				text += escape;
			} else if (escape == 'x' && fPosition + 2 <= fLine.size() &&
			           isxdigit(uint8(fLine[fPosition])) && isxdigit(uint8(fLine[fPosition + 1]))) {
				// Exactly two digits are taken, so \x414 gives "A" followed by a plain 4.
				text += char(strtol(fLine.substr(fPosition, 2).c_str(), NULL, 16));
				fPosition += 2;
			} else {
				_Fail("\\\\, \\\" or \\xHH");
			}
		}
	}

	// For values that were read well but make no sense, so it names no column; _Fail is for syntax
	// and does.
	[[noreturn]] void Fail(const std::string& what) { fail(fWhere + ": " + what); }

private:
	void _SkipBlanks()
	{
		while (fPosition < fLine.size() && isspace(uint8(fLine[fPosition])))
			fPosition++;
	}

	[[noreturn]] void _Fail(const std::string& expected)
	{
		fail(fWhere + ": expected " + expected + " at column " + std::to_string(fPosition + 1));
	}

	// A reference, not a copy: the line must outlive the parser and stay unchanged while it is in
	// use.
	const std::string& fLine;
	std::string fWhere;
	size_t fPosition = 0;
};

// Decodes a PNG with libpng's simplified interface and returns size * size palette indexes, row by
// row from the top. The picture is stretched to a square whatever its proportions.
std::vector<uint8> cmap8_icon(const std::string& pngPath, int32 size)
{
	png_image image;
	// libpng expects the structure zeroed apart from the version before reading begins.
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, pngPath.c_str()))
		fail(pngPath + ": " + image.message);
	// Set after the header is read, which fills in the file's own format, and before
	// PNG_IMAGE_SIZE, which depends on it. libpng then converts any PNG to four bytes per pixel.
	image.format = PNG_FORMAT_RGBA;
	std::vector<uint8> rgba(PNG_IMAGE_SIZE(image));
	if (!png_image_finish_read(&image, NULL, rgba.data(), 0, NULL))
		fail(pngPath + ": " + image.message);

	// Nearest-neighbour scaling keeps the pixel art's hard edges.
	std::vector<uint8> pixels(size_t(size) * size);
	for (int32 y = 0; y < size; y++) {
		for (int32 x = 0; x < size; x++) {
			// Multiplying before dividing keeps the fraction: from 24 pixels to 16, x = 5 picks
			// column 120 / 16 = 7. The result stays below the width because x is below size.
			uint32 sourceX = uint32(x) * image.width / uint32(size);
			uint32 sourceY = uint32(y) * image.height / uint32(size);
			const uint8* p = rgba.data() + (size_t(sourceY) * image.width + sourceX) * 4;
			pixels[size_t(y) * size + x] =
			    BPrivate::nearest_system_palette_index({p[0], p[1], p[2], p[3]});
		}
	}
	return pixels;
}

// "icons/app" gives "icons" and a bare "app" gives ".". For "/app" the result is empty, and
// joining it with "/" and a name still yields a path in the root.
std::string folder_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Turns each line that is not blank or a comment into one resource, in the order type, id, name,
// kind, arguments. The first mistake ends the whole run, so a table is returned only for a
// description that was read completely.
ResourceTable read_description(const std::string& path)
{
	std::ifstream in(path);
	if (!in)
		fail(path + ": " + strerror(errno));
	const std::string folder = folder_of(path);
	auto resolve = [&folder](const std::string& name) {
		return name.starts_with("/") ? name : folder + "/" + name;
	};

	ResourceTable table;
	std::string line;
	for (int lineNumber = 1; std::getline(in, line); lineNumber++) {
		// The parser refers to line, so it is made anew for each one, after getline has filled it.
		LineParser parser(line, path + ":" + std::to_string(lineNumber));
		if (parser.AtEnd())
			continue;

		ResourceItem item;
		item.type = parser.TypeCode();
		item.id = int32(parser.Number());
		item.name = parser.Text();
		std::string kind = parser.Word();
		if (kind == "string") {
			std::string text = parser.Text();
			item.data.assign(text.begin(), text.end());
			item.data.push_back('\0');
		} else if (kind == "int32") {
			// The unsigned conversion wraps, so -1 is stored as four 0xFF bytes.
			uint32 value = uint32(parser.Number());
			// Lowest byte first, whatever the host's byte order: 258 is stored as 2, 1, 0, 0.
			for (int shift = 0; shift < 32; shift += 8)
				item.data.push_back(uint8(value >> shift));
		} else if (kind == "zeros") {
			long long count = parser.Number();
			// Checked while still a signed long long, since a negative count would turn into a
			// huge size_t.
			if (count < 0 || count > 1 << 20)
				parser.Fail("zeros takes a count from 0 to 1048576");
			item.data.assign(size_t(count), 0);
		} else if (kind == "file") {
			std::string file = resolve(parser.Text());
			// The inner failure names only the data file; failing again through the parser adds
			// the description's path and line number.
			try {
				item.data = read_whole_file(file);
			} catch (const Failure& failure) {
				parser.Fail(failure.message);
			}
		} else if (kind == "cmap8") {
			long long size = parser.Number();
			if (size < 1 || size > 256)
				parser.Fail("cmap8 takes a size from 1 to 256");
			std::string file = resolve(parser.Text());
			try {
				item.data = cmap8_icon(file, int32(size));
			} catch (const Failure& failure) {
				parser.Fail(failure.message);
			}
		} else {
			parser.Fail("unknown kind \"" + kind + "\" (string, int32, zeros, file or cmap8)");
		}
		// Catches surplus arguments, while a trailing comment is still accepted.
		if (!parser.AtEnd())
			parser.Fail("unexpected text after the resource");
		// Type and id together identify a resource; two with different names still clash.
		if (table.Find(item.type, item.id) != NULL)
			parser.Fail("a second resource " + BPrivate::type_code_to_string(item.type) + " " +
			            std::to_string(item.id));
		table.Put(std::move(item));
	}
	// getline ends the loop for a read error as well as for the end, and a half-read description
	// must not pass for a whole one.
	if (in.bad())
		fail(path + ": read error");
	return table;
}

#pragma mark - Commands

ResourceTable read_resources(const std::string& path, const std::vector<uint8>& bytes)
{
	ResourceTable table;
	status_t status = table.Read(BPrivate::memory_resource_reader(bytes), off_t(bytes.size()));
	if (status != B_OK)
		fail(path + ": its resources are damaged");
	return table;
}

// Accepts only a complete write. A negative result carries a status to describe; a smaller count
// has none and is called a short write.
void write_all(int fd, const uint8* data, size_t size, const std::string& path)
{
	ssize_t written = BPrivate::write_fully(fd, data, size);
	if (written < 0 || size_t(written) != size)
		fail(path + ": " +
		     (written < 0 ? BPrivate::describe_status(status_t(written))
		                  : std::string("short write")));
}

// Writes the file anew beside itself and renames it over the old one, so that
// a failure leaves the old file whole.
void set_resources(const std::string& path, const std::string& descriptionPath)
{
	// The description and the old file are read and checked before the replacement is begun, so
	// mistakes in them end the command before anything is written.
	ResourceTable table = read_description(descriptionPath);
	std::vector<uint8> bytes = read_whole_file(path);
	off_t contentSize;
	if (ResourceTable::ContentSize(BPrivate::memory_resource_reader(bytes), off_t(bytes.size()),
	                               &contentSize) != B_OK)
		fail(path + ": its resources are damaged");

	BPrivate::FileReplacement replacement;
	status_t status = replacement.Begin(path.c_str(), 0666);
	if (status != B_OK)
		fail(path + ": " + BPrivate::describe_status(status));
	std::vector<uint8> block = table.Flatten();
	// Only the content ahead of the old resources is copied. The new block then takes the place of
	// the old one, so repeated runs do not pile up resources.
	write_all(replacement.Descriptor(), bytes.data(), size_t(contentSize), path);
	write_all(replacement.Descriptor(), block.data(), block.size(), path);
	status = replacement.Commit();
	if (status != B_OK)
		fail(path + ": " + BPrivate::describe_status(status));
}

void list_resources(const std::string& path)
{
	std::vector<uint8> bytes = read_whole_file(path);
	ResourceTable table = read_resources(path, bytes);
	for (const ResourceItem& item : table.Items()) {
		printf("%s %d \"%s\" %zu\n", BPrivate::type_code_to_string(item.type).c_str(), item.id,
		       item.name.c_str(), item.data.size());
	}
}

void get_resource(const std::string& path, const std::string& typeText, const std::string& idText)
{
	// Joined into one line so that the arguments follow the syntax of a description. The type
	// therefore needs its single quotes to survive the shell, as in "'MIMS'".
	std::string line = typeText + " " + idText;
	LineParser parser(line, "the resource asked for");
	type_code type = parser.TypeCode();
	int32 id = int32(parser.Number());

	std::vector<uint8> bytes = read_whole_file(path);
	ResourceTable table = read_resources(path, bytes);
	const ResourceItem* item = table.Find(type, id);
	if (item == NULL)
		fail(path + ": no resource " + typeText + " " + idText);
	// The bytes go out raw, with nothing added, so the output can be redirected to a file.
	write_all(STDOUT_FILENO, item->data.data(), item->data.size(), "standard output");
}

const char kUsage[] =
    "usage: beres set FILE DESCRIPTION   replace FILE's resources with the described ones\n"
    "       beres list FILE              list FILE's resources: type, id, name, size\n"
    "       beres get FILE TYPE ID       write one resource's bytes to standard output\n";

} // namespace

// Picks the command by its name and exact argument count. Exit status 0 means success, 1 a Failure
// from the command, and 2 a wrong call, for which the usage goes to standard error.
int main(int argc, char** argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
		fputs(kUsage, stdout);
		return 0;
	}
	try {
		if (args.size() == 3 && args[0] == "set")
			set_resources(args[1], args[2]);
		else if (args.size() == 2 && args[0] == "list")
			list_resources(args[1]);
		else if (args.size() == 4 && args[0] == "get")
			get_resource(args[1], args[2], args[3]);
		else {
			fputs(kUsage, stderr);
			return 2;
		}
	} catch (const Failure& failure) {
		fprintf(stderr, "beres: %s\n", failure.message.c_str());
		return 1;
	}
	return 0;
}
