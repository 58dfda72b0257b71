/*
 * Turns a drive description, written as lines of "key = value", into a RawDeviceFile, or into
 * nothing if any line is wrong. ParseRawDeviceFile checks the encoding of the whole text, then
 * cuts out one line and key at a time; parse_value reads the right-hand side and apply checks and
 * stores it. Settings that depend on others are filled in only after the last line, so the order
 * of the keys does not matter.
 */
#include "RawDeviceFile.h"

#include <climits>
#include <set>

namespace BPrivate {

namespace {

const uint32 kMaxSpeed = 0xFFFF;
const uint32 kMaxCount = 1000000000;
const uint32 kMaxLatencyMs = 600000;

bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

bool is_key_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Strict UTF-8: each lead byte sets the sequence length and the smallest code that needs it. The
// bytes C0 80 decode to 0, below the minimum of 0x80, so this overlong form is refused, as are
// surrogates and codes above 0x10FFFF.
bool is_utf8(const std::string& text)
{
	size_t i = 0;
	while (i < text.size()) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		size_t length;
		uint32 minimum;
		uint32 code;
		if (c < 0x80) {
			i++;
			continue;
		} else if ((c & 0xE0) == 0xC0) {
			length = 2;
			minimum = 0x80;
			code = c & 0x1F;
		} else if ((c & 0xF0) == 0xE0) {
			length = 3;
			minimum = 0x800;
			code = c & 0x0F;
		} else if ((c & 0xF8) == 0xF0) {
			length = 4;
			minimum = 0x10000;
			code = c & 0x07;
		} else {
			return false;
		}
		// A sequence cut off by the end of the text is refused here, before its bytes are read.
		if (i + length > text.size())
			return false;
		for (size_t k = 1; k < length; k++) {
			unsigned char next = static_cast<unsigned char>(text[i + k]);
			if ((next & 0xC0) != 0x80)
				return false;
			code = (code << 6) | (next & 0x3F);
		}
		if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
			return false;
		i += length;
	}
	return true;
}

// A decimal number of digits only, at most maximum.
std::optional<uint32> parse_number(const std::string& text, uint32 maximum)
{
	// Ten digits are enough for any uint32, and the uint64 sum cannot overflow before it is
	// compared with the maximum.
	if (text.empty() || text.size() > 10)
		return std::nullopt;
	uint64 value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return std::nullopt;
		value = value * 10 + static_cast<uint64>(c - '0');
	}
	if (value > maximum)
		return std::nullopt;
	return static_cast<uint32>(value);
}

std::vector<std::string> split_words(const std::string& text)
{
	std::vector<std::string> words;
	size_t i = 0;
	while (i < text.size()) {
		while (i < text.size() && is_blank(text[i]))
			i++;
		size_t start = i;
		while (i < text.size() && !is_blank(text[i]))
			i++;
		// Trailing blanks leave i equal to start, which would otherwise add an empty word.
		if (i > start)
			words.push_back(text.substr(start, i - start));
	}
	return words;
}

// One value as the line wrote it: a quoted text (escapes undone) or a bare word
// list. Returns false when the line is malformed.
struct Value
{
	bool quoted = false;
	std::string text;
};

// Reads the value from position i to the end of the line. A '#' inside quotes is text, while in a
// bare value it starts a comment. A bare value may turn out empty and still succeed; apply decides
// whether its key allows that.
bool parse_value(const std::string& line, size_t i, Value& value)
{
	if (i < line.size() && line[i] == '"') {
		value.quoted = true;
		i++;
		while (true) {
			if (i >= line.size())
				return false;
			char c = line[i++];
			if (c == '"')
				break;
			if (c != '\\') {
				value.text += c;
				continue;
			}
			if (i >= line.size())
				return false;
			char escaped = line[i++];
			if (escaped == '\\' || escaped == '"') {
				value.text += escaped;
			} else if (escaped == 'x') {
				// Both digits must lie within the line before they are read. "\x41" gives 4 * 16 +
				// 1 = 65, the letter A. The UTF-8 check ran on the text before this, so an escape
				// may produce any byte, NUL included.
				if (i + 2 > line.size())
					return false;
				int high = hex_digit(line[i]);
				int low = hex_digit(line[i + 1]);
				if (high < 0 || low < 0)
					return false;
				value.text += static_cast<char>(high * 16 + low);
				i += 2;
			} else {
				return false;
			}
		}
		// Only blanks or a comment may follow the closing quote.
		while (i < line.size() && is_blank(line[i]))
			i++;
		return i == line.size() || line[i] == '#';
	}

	size_t end = line.find('#', i);
	std::string bare = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
	while (!bare.empty() && is_blank(bare.back()))
		bare.pop_back();
	// A quote in the middle of a bare value, as in cd"x", is malformed and not taken literally.
	if (bare.find('"') != std::string::npos)
		return false;
	value.text = bare;
	return true;
}

bool is_sr_node(const std::string& path)
{
	const std::string prefix = "/dev/sr";
	if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
		return false;
	for (size_t i = prefix.size(); i < path.size(); i++) {
		if (path[i] < '0' || path[i] > '9')
			return false;
	}
	// One to four digits, so /dev/sr0 up to /dev/sr9999.
	return path.size() - prefix.size() <= 4;
}

// Stores one value under its key, or returns false for an unknown key or a value the key does not
// take. The file may be partly changed by then, so the caller has to drop it on failure. The two
// flags record that a speed was given, since a given 0 is valid and could not be told from a
// missing one.
bool apply(RawDeviceFile& file, const std::string& key, const Value& value, bool& maxGiven,
           bool& currentGiven)
{
	const bool textKey =
	    key == "node" || key == "vendor" || key == "product" || key == "revision" || key == "log";
	// Text keys need quotes and the others must not have them: type = "cd" is refused, and so is a
	// node without quotes.
	if (value.quoted != textKey)
		return false;

	if (key == "node") {
		// Only CD/DVD nodes: a description never sends commands to other disks.
		if (!is_sr_node(value.text))
			return false;
		file.node = value.text;
	} else if (key == "type") {
		if (value.text == "cd")
			file.deviceType = 5;
		else if (value.text == "disk")
			file.deviceType = 0;
		else
			return false;
	} else if (key == "geometry") {
		if (value.text == "ok")
			file.geometryFails = false;
		else if (value.text == "fail")
			file.geometryFails = true;
		else
			return false;
	} else if (key == "vendor") {
		file.vendor = value.text;
	} else if (key == "product") {
		file.product = value.text;
	} else if (key == "revision") {
		file.revision = value.text;
	} else if (key == "speeds") {
		// Collected apart, so that the list replaces the default as a whole. Speeds must be above
		// 0 and strictly rising: "4 8 16" passes, "4 8 8" does not. The last one is therefore the
		// highest, which the default for max_speed relies on.
		std::vector<uint16> speeds;
		for (const std::string& word : split_words(value.text)) {
			std::optional<uint32> speed = parse_number(word, kMaxSpeed);
			if (!speed || *speed == 0 || (!speeds.empty() && *speed <= speeds.back()))
				return false;
			speeds.push_back(static_cast<uint16>(*speed));
		}
		if (speeds.empty())
			return false;
		file.speeds = speeds;
	} else if (key == "max_speed" || key == "current") {
		std::optional<uint32> speed = parse_number(value.text, kMaxSpeed);
		if (!speed)
			return false;
		if (key == "max_speed") {
			file.maxSpeed = static_cast<uint16>(*speed);
			maxGiven = true;
		} else {
			file.current = static_cast<uint16>(*speed);
			currentGiven = true;
		}
	} else if (key == "fail") {
		// Unlike speeds and honours, this list may be empty, and then sets no failure.
		for (const std::string& word : split_words(value.text)) {
			if (word == "inquiry")
				file.failInquiry = true;
			else if (word == "mode_sense")
				file.failModeSense = true;
			else if (word == "set_speed")
				file.failSetSpeed = true;
			else
				return false;
		}
	} else if (key == "mode_sense_failures") {
		std::optional<uint32> count = parse_number(value.text, kMaxCount);
		if (!count)
			return false;
		file.modeSenseFailures = *count;
	} else if (key == "latency_ms") {
		std::optional<uint32> latency = parse_number(value.text, kMaxLatencyMs);
		if (!latency)
			return false;
		file.latencyMs = *latency;
	} else if (key == "medium") {
		if (value.text == "none")
			file.profile = 0x00;
		else if (value.text == "cd")
			file.profile = 0x08;
		else if (value.text == "dvd")
			file.profile = 0x10;
		else if (value.text == "bd")
			file.profile = 0x40;
		else
			return false;
	} else if (key == "honours") {
		std::vector<std::string> words = split_words(value.text);
		if (words.empty())
			return false;
		// Both are cleared first, so the list says exactly what is honoured: "set_speed" alone
		// turns streaming off.
		file.honoursSetSpeed = false;
		file.honoursStreaming = false;
		for (const std::string& word : words) {
			if (word == "set_speed")
				file.honoursSetSpeed = true;
			else if (word == "set_streaming")
				file.honoursStreaming = true;
			else
				return false;
		}
	} else if (key == "log") {
		// A relative path would depend on whoever happens to send the request.
		if (value.text.empty() || value.text[0] != '/' ||
		    value.text.find('\0') != std::string::npos)
			return false;
		file.log = value.text;
	} else {
		return false;
	}
	return true;
}

} // namespace

std::optional<RawDeviceFile> ParseRawDeviceFile(const std::string& text)
{
	if (!is_utf8(text))
		return std::nullopt;

	RawDeviceFile file;
	std::set<std::string> seen;
	bool maxGiven = false;
	bool currentGiven = false;

	size_t lineStart = 0;
	// The bound is inclusive: a text that ends in a newline yields one more, empty line, which is
	// skipped. After the last line lineStart is size + 1, which ends the loop.
	while (lineStart <= text.size()) {
		size_t lineEnd = text.find('\n', lineStart);
		if (lineEnd == std::string::npos)
			lineEnd = text.size();
		std::string line = text.substr(lineStart, lineEnd - lineStart);
		lineStart = lineEnd + 1;
		if (!line.empty() && line.back() == '\r')
			line.pop_back();

		size_t i = 0;
		while (i < line.size() && is_blank(line[i]))
			i++;
		if (i == line.size() || line[i] == '#')
			continue;

		size_t keyStart = i;
		while (i < line.size() && is_key_char(line[i]))
			i++;
		std::string key = line.substr(keyStart, i - keyStart);
		while (i < line.size() && is_blank(line[i]))
			i++;
		// The key ends at the first character that is not a letter, digit or underscore, so
		// "max-speed = 8" stops at the '-' and fails here.
		if (key.empty() || i == line.size() || line[i] != '=')
			return std::nullopt;
		i++;
		while (i < line.size() && is_blank(line[i]))
			i++;

		Value value;
		if (!parse_value(line, i, value))
			return std::nullopt;
		// A key given twice is an error, even with the same value; neither line wins.
		if (!seen.insert(key).second)
			return std::nullopt;
		if (!apply(file, key, value, maxGiven, currentGiven))
			return std::nullopt;
	}

	// A real drive answers for itself: nothing but its node may be described.
	if (file.IsNode() && seen.size() != 1)
		return std::nullopt;

	// The order counts: current falls back to maxSpeed, which must be settled first. With speeds
	// "4 8 16" and neither key given, both become 16; with max_speed = 8, both become 8.
	if (!maxGiven)
		file.maxSpeed = file.speeds.back();
	if (!currentGiven)
		file.current = file.maxSpeed;
	return file;
}

} // namespace BPrivate
