#include <Archivable.h>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>

#include <Message.h>

namespace {

const char* const kClassField = "class";

} // namespace

BArchivable::BArchivable() {}

BArchivable::BArchivable(BMessage* /*from*/) {}

BArchivable::~BArchivable() {}

// The name of the most derived class comes first in "class", so that the
// archive can be brought back through that class's own Instantiate.
status_t BArchivable::Archive(BMessage* into, bool /*deep*/) const
{
	if (into == NULL)
		return B_BAD_VALUE;

	int status = 0;
	char* demangled = abi::__cxa_demangle(typeid(*this).name(), NULL, NULL, &status);
	if (demangled == NULL)
		return B_NO_MEMORY;
	status_t result = into->AddString(kClassField, demangled);
	free(demangled);
	return result;
}

BArchivable* BArchivable::Instantiate(BMessage* /*archive*/)
{
	// Nothing can be made of the base class alone.
	return NULL;
}

bool validate_instantiation(BMessage* from, const char* className)
{
	if (from == NULL || className == NULL)
		return false;

	const char* name;
	for (int32 index = 0; from->FindString(kClassField, index, &name) == B_OK; index++) {
		if (strcmp(name, className) == 0)
			return true;
	}
	return false;
}
