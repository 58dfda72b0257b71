#include <Archivable.h>

#include <dlfcn.h>

#include <string>

#include <LoadedImages.h>
#include <Message.h>

// The symbol of `Class::Instantiate(BMessage*)` under the Itanium C++ ABI,
// for a class named with its namespaces ("BPrivate::Shelf"); empty for a
// name that is no plain class name.
static std::string instantiate_symbol(const std::string& className)
{
	std::string symbol = "_ZN";
	size_t start = 0;
	while (true) {
		size_t end = className.find("::", start);
		std::string part = className.substr(start, end - start);
		if (part.empty() || (part[0] >= '0' && part[0] <= '9'))
			return "";
		for (char c : part) {
			if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			      c == '_'))
				return "";
		}
		symbol += std::to_string(part.size()) + part;
		if (end == std::string::npos)
			break;
		start = end + 2;
	}
	return symbol + "11InstantiateEP8BMessage";
}

BArchivable* instantiate_object(BMessage* archive)
{
	if (archive == NULL)
		return NULL;
	const char* className;
	if (archive->FindString("class", &className) != B_OK)
		return NULL;
	std::string symbol = instantiate_symbol(className);
	if (symbol.empty())
		return NULL;

	// An archive that names its add-on is only trusted to the image that
	// carries that signature; one without is looked up in the whole process.
	void* handle = RTLD_DEFAULT;
	const char* addOn;
	if (archive->FindString("add_on", &addOn) == B_OK) {
		BPrivate::LoadedImage image;
		if (BPrivate::find_loaded_image(addOn, &image) != B_OK)
			return NULL;
		// The image is loaded already; this only finds its handle, and the
		// handle is never closed, as images are never unloaded.
		handle = image.isProgram ? dlopen(NULL, RTLD_NOW)
		                         : dlopen(image.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
		if (handle == NULL)
			return NULL;
	}
	auto instantiate = reinterpret_cast<instantiation_func>(dlsym(handle, symbol.c_str()));
	if (instantiate == NULL)
		return NULL;
	return instantiate(archive);
}
