#ifndef _BE_INCLUDE_FONT_H
#define _BE_INCLUDE_FONT_H

#include <SupportDefs.h>

#define B_FONT_FAMILY_LENGTH 63
#define B_FONT_STYLE_LENGTH 63

typedef char font_family[B_FONT_FAMILY_LENGTH + 1];
typedef char font_style[B_FONT_STYLE_LENGTH + 1];

// A font as a set of properties: family, style, size and shear.
class BFont
{
public:
	// The plain font: a constant, so that be_plain_font is whole before any
	// code runs.
	constexpr BFont() : fFamily{"Noto Sans"}, fStyle{"Regular"}, fSize(12.0f), fShear(90.0f) {}
	BFont(const BFont& font);
	BFont(const BFont* font);

	BFont& operator=(const BFont& font);
	bool operator==(const BFont& font) const;
	bool operator!=(const BFont& font) const;

	// NULL for either keeps what the font has. Names longer than the fields
	// hold are cut at a character boundary.
	status_t SetFamilyAndStyle(const font_family family, const font_style style);
	void GetFamilyAndStyle(font_family* family, font_style* style) const;

	void SetSize(float size);
	float Size() const;

	// Degrees from the baseline, 45 to 135; 90 is upright.
	void SetShear(float shear);
	float Shear() const;

private:
	font_family fFamily;
	font_style fStyle;
	float fSize;
	float fShear;
};

extern const BFont* be_plain_font;

#endif
