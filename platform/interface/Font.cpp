/*
 * Describes a font as a family, a style, a size and a shear, all held in the object itself, so
 * copying needs no allocation. Setters clip what they are given to what the fields can hold.
 */
#include <Font.h>

#include <string.h>

static const float kMinShear = 45.0f;
static const float kMaxShear = 135.0f;

// Copies a name into a field of capacity + 1 bytes; a longer name is cut
// before the UTF-8 character that does not fit.
static void copy_name(char* field, const char* name, size_t capacity)
{
	size_t length = strlen(name);
	if (length > capacity) {
		// With capacity 4, "abc" plus a two-byte character has length 5. Byte 4 is a continuation
		// byte, so the cut moves back to 3 and leaves "abc".
		length = capacity;
		while (length > 0 && ((unsigned char)name[length] & 0xC0) == 0x80)
			length--;
	}
	memcpy(field, name, length);
	field[length] = '\0';
}

BFont::BFont(const BFont& font)
{
	*this = font;
}

// Starts from the default font, which is what a NULL argument leaves.
BFont::BFont(const BFont* font) : BFont()
{
	if (font != NULL)
		*this = *font;
}

BFont& BFont::operator=(const BFont& font)
{
	memcpy(fFamily, font.fFamily, sizeof(fFamily));
	memcpy(fStyle, font.fStyle, sizeof(fStyle));
	fSize = font.fSize;
	fShear = font.fShear;
	return *this;
}

bool BFont::operator==(const BFont& font) const
{
	// Compares up to the terminator only, since a shorter name leaves bytes of the previous one
	// behind it.
	return strcmp(fFamily, font.fFamily) == 0 && strcmp(fStyle, font.fStyle) == 0 &&
	       fSize == font.fSize && fShear == font.fShear;
}

bool BFont::operator!=(const BFont& font) const
{
	return !(*this == font);
}

status_t BFont::SetFamilyAndStyle(const font_family family, const font_style style)
{
	// A NULL name keeps the current one, so either can be set alone.
	if (family != NULL)
		copy_name(fFamily, family, B_FONT_FAMILY_LENGTH);
	if (style != NULL)
		copy_name(fStyle, style, B_FONT_STYLE_LENGTH);
	return B_OK;
}

void BFont::GetFamilyAndStyle(font_family* family, font_style* style) const
{
	if (family != NULL)
		memcpy(*family, fFamily, sizeof(fFamily));
	if (style != NULL)
		memcpy(*style, fStyle, sizeof(fStyle));
}

void BFont::SetSize(float size)
{
	fSize = size;
}

float BFont::Size() const
{
	return fSize;
}

void BFont::SetShear(float shear)
{
	if (shear < kMinShear)
		shear = kMinShear;
	else if (shear > kMaxShear)
		shear = kMaxShear;
	fShear = shear;
}

float BFont::Shear() const
{
	return fShear;
}

// Initialised at compile time, so other files' static constructors can already use it.
static constinit const BFont sPlainFont;
const BFont* be_plain_font = &sPlainFont;
