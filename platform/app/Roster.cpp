#include <Roster.h>

#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include <LoadedImages.h>
#include <ResourceFile.h>
#include <TypeConstants.h>

namespace BPrivate {

static const char kSignatureName[] = "BEOS:APP_SIG";

status_t read_image_signature(const char* path, std::string* signature)
{
	ResourceTable table;
	status_t status = read_resource_file(path, &table);
	if (status != B_OK)
		return status;
	const ResourceItem* item = table.Find(B_MIME_STRING_TYPE, kSignatureName);
	if (item == NULL)
		return B_NAME_NOT_FOUND;
	const char* text = reinterpret_cast<const char*>(item->data.data());
	// The data need not end in a NUL, so the length stops at the first NUL or at the item's size,
	// whichever comes first.
	signature->assign(text, strnlen(text, item->data.size()));
	return B_OK;
}

// The program's own file, by the link that the kernel keeps to it.
std::string running_program_path()
{
	char* path = realpath("/proc/self/exe", NULL);
	std::string result = path != NULL ? path : "";
	free(path);
	return result;
}

// A loaded image by the name the loader opened it under; the program has
// none, so it is known by its path.
struct ImageName
{
	std::string name;
	bool isProgram;
};

static int collect_image(struct dl_phdr_info* info, size_t, void* data)
{
	auto* images = static_cast<std::vector<ImageName>*>(data);
	// The program comes first, with no name; the vDSO has no file.
	if (images->empty() && (info->dlpi_name == NULL || info->dlpi_name[0] == '\0'))
		images->push_back({running_program_path(), true});
	else if (info->dlpi_name != NULL && strchr(info->dlpi_name, '/') != NULL)
		images->push_back({info->dlpi_name, false});
	return 0;
}

status_t find_loaded_image(const char* signature, LoadedImage* image)
{
	if (signature == NULL)
		return B_BAD_VALUE;
	std::vector<ImageName> images;
	dl_iterate_phdr(collect_image, &images);
	for (const ImageName& candidate : images) {
		std::string found;
		if (read_image_signature(candidate.name.c_str(), &found) != B_OK ||
		    strcasecmp(found.c_str(), signature) != 0)
			continue;
		// Only the image found is resolved to its file's own path: every
		// library of the process is read, and resolving each name costs a
		// look-up per folder on its way.
		if (candidate.isProgram) {
			*image = {candidate.name, true};
			return B_OK;
		}
		// A library loaded by a relative path has that path as its name.
		char* path = realpath(candidate.name.c_str(), NULL);
		if (path == NULL)
			continue;
		*image = {path, false};
		free(path);
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
}

} // namespace BPrivate

app_info::app_info() : thread(-1), team(-1), flags(0)
{
	signature[0] = '\0';
}

app_info::~app_info() {}

BRoster::BRoster() {}

BRoster::~BRoster() {}

status_t BRoster::FindApp(const char* signature, entry_ref* app) const
{
	if (signature == NULL || app == NULL)
		return B_BAD_VALUE;
	BPrivate::LoadedImage image;
	if (BPrivate::find_loaded_image(signature, &image) != B_OK)
		return B_LAUNCH_FAILED_APP_NOT_FOUND;
	return get_ref_for_path(image.path.c_str(), app);
}

static const BRoster sRoster;
const BRoster* be_roster = &sRoster;
