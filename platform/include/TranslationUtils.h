#ifndef _BE_INCLUDE_TRANSLATION_UTILS_H
#define _BE_INCLUDE_TRANSLATION_UTILS_H

#include <SupportDefs.h>

class BBitmap;
class BPositionIO;
class BTranslatorRoster;

class BTranslationUtils
{
public:
	// Decodes the image that the stream holds, from its current position, into
	// a new B_RGBA32 bitmap that the caller owns; NULL when no translator
	// recognises the data. The default roster (roster NULL) reads PNG.
	static BBitmap* GetBitmap(BPositionIO* stream, BTranslatorRoster* roster = NULL);

private:
	BTranslationUtils();
};

#endif
