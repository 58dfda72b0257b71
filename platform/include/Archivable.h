#ifndef _BE_INCLUDE_ARCHIVABLE_H
#define _BE_INCLUDE_ARCHIVABLE_H

#include <SupportDefs.h>

class BMessage;

class BArchivable
{
public:
	BArchivable();
	BArchivable(BMessage* from);
	virtual ~BArchivable();

	// Adds "class" with the C++ name of the object's most derived class.
	virtual status_t Archive(BMessage* into, bool deep = true) const;
	static BArchivable* Instantiate(BMessage* archive);
};

typedef BArchivable* (*instantiation_func)(BMessage*);

// True when any "class" value of the archive equals className.
bool validate_instantiation(BMessage* from, const char* className);
// Finds the image that holds the archived class (by its "add_on" signature
// among the loaded images) and calls that class's Instantiate.
BArchivable* instantiate_object(BMessage* from);

#endif
