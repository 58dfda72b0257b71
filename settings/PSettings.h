#ifndef VELARION_SETTINGS_PSETTINGS_H
#define VELARION_SETTINGS_PSETTINGS_H

#include <Font.h>
#include <GraphicsDefs.h>
#include <Message.h>
#include <Rect.h>
#include <SupportDefs.h>

// The typed key/value store: a message used as a dictionary, one value per
// key, moved whole to and from one file. It has no lock of its own.
class PSettings : public BMessage
{
public:
	PSettings();
	virtual ~PSettings();

	// True only when the whole file was read as one flattened message; on
	// false the store is exactly as it was.
	bool Load(const char* path);
	// Writes the store to a new file beside path and puts it in path's place
	// only once it is whole on the disk; on false the old file is untouched.
	bool Save(const char* path);

	// Each setter leaves exactly one value under the key: the first value is
	// replaced when the key exists, or the value is added. A key that held
	// another type takes the new value and type.
	void SetInt32(const char* name, int32 value);
	void SetBool(const char* name, bool value);
	void SetRect(const char* name, BRect rect);
	void SetString(const char* name, const char* value);
	void SetColor(const char* name, const rgb_color* color);
	// The alpha is 0.
	void SetColor(const char* name, uint8 red, uint8 green, uint8 blue);
	// Size and shear truncated toward zero: 10.5 points are stored as 10.
	void SetFont(const char* name, const BFont* font);
	// A family or style longer than 63 bytes is cut before the character that
	// does not fit.
	void SetFont(const char* name, const char* family, const char* style, uint32 size,
	             uint32 shear);

	// Int32, Bool, Rect and String look the key up with their own type: a key
	// of another type reads as missing.
	int32 GetInt32(const char* name) const;                     // missing: 0
	int32 GetInt32(const char* name, int32 defaultValue) const; // missing: the default
	bool GetBool(const char* name) const;                       // missing: false
	BRect GetRect(const char* name) const;                      // missing: 0, 0, -1, -1
	// Belongs to the store; valid until the store is next changed or loaded.
	const char* GetString(const char* name) const; // missing: NULL
	// The first four bytes of the key's first value, whatever its type; what
	// a shorter value lacks, and a missing key, read as 0.
	rgb_color GetColor(const char* name) const;
	// From the stored font record; a missing key or a value shorter than a
	// record gives the plain font.
	BFont GetFont(const char* name) const;
};

#endif
