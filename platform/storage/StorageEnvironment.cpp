// Where the Be directories that the system names live on the host.

#include <StoragePrivate.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <Errors.h>

#include "StorageUtils.h"

namespace BPrivate {

static const char* const kBeSettingsDirectory = "/boot/home/config/settings";
static const char* const kBeDeviceRoot = "/dev/disk";

namespace {

struct Environment
{
	std::string settingsDirectory;
	std::string deviceRoot;
	bool deviceRootIsDefault = true;
	std::string runtimeDirectory;
	std::string sysfsRoot;
};

// Guards the cached environment; held only while it is read or copied.
std::mutex sEnvironmentLock;
bool sEnvironmentRead = false;
Environment sEnvironment;

// Our own variables may be relative (to the working directory at the time
// they are read); XDG ones must be absolute, or they are ignored.
std::string variable(const char* name, bool allowRelative)
{
	const char* value = getenv(name);
	if (value == NULL || value[0] == '\0')
		return std::string();
	if (value[0] != '/' && !allowRelative)
		return std::string();
	std::string result;
	if (absolute_path(value, &result) != B_OK)
		return std::string();
	return result;
}

std::string home_directory()
{
	std::string home = variable("HOME", false);
	if (!home.empty())
		return home;

	std::vector<char> buffer(16384);
	struct passwd entry;
	struct passwd* found = NULL;
	if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != NULL &&
	    found->pw_dir != NULL && found->pw_dir[0] == '/')
		return normalize_path(found->pw_dir);
	return std::string();
}

Environment read_environment()
{
	Environment environment;

	environment.settingsDirectory = variable("BE_SETTINGS_DIR", true);
	if (environment.settingsDirectory.empty())
		environment.settingsDirectory = variable("XDG_CONFIG_HOME", false);
	if (environment.settingsDirectory.empty()) {
		std::string home = home_directory();
		if (!home.empty())
			environment.settingsDirectory = join_path(home, ".config");
	}

	environment.runtimeDirectory = variable("BE_RUNTIME_DIR", true);
	if (environment.runtimeDirectory.empty()) {
		std::string xdg = variable("XDG_RUNTIME_DIR", false);
		if (!xdg.empty())
			environment.runtimeDirectory = join_path(xdg, "be");
		else
			environment.runtimeDirectory = "/tmp/be-" + std::to_string(getuid());
	}

	environment.deviceRoot = variable("BE_DEVICE_ROOT", true);
	environment.deviceRootIsDefault = environment.deviceRoot.empty();
	if (environment.deviceRootIsDefault)
		environment.deviceRoot = join_path(environment.runtimeDirectory, "dev/disk");

	environment.sysfsRoot = variable("BE_SYSFS_ROOT", true);
	if (environment.sysfsRoot.empty())
		environment.sysfsRoot = "/sys";

	return environment;
}

Environment environment()
{
	std::lock_guard<std::mutex> guard(sEnvironmentLock);
	if (!sEnvironmentRead) {
		sEnvironment = read_environment();
		sEnvironmentRead = true;
	}
	return sEnvironment;
}

// Creates the missing directories of an absolute path, each 0700.
status_t make_directories(const std::string& path)
{
	std::string partial;
	size_t position = 1;
	while (position <= path.size()) {
		size_t end = path.find('/', position);
		if (end == std::string::npos)
			end = path.size();
		partial = path.substr(0, end);
		if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
			return status_for_errno(errno);
		position = end + 1;
	}
	return B_OK;
}

} // namespace

status_t get_runtime_directory(std::string* path)
{
	std::string directory = environment().runtimeDirectory;
	status_t status = make_directories(directory);
	if (status != B_OK)
		return status;

	// Someone else may have made it first (in /tmp anyone can): use it only if
	// it is really ours and closed to others.
	FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!fd.IsValid())
		return errno == ELOOP ? B_PERMISSION_DENIED : status_for_errno(errno);
	struct stat st;
	if (fstat(fd.Get(), &st) != 0)
		return status_for_errno(errno);
	if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
		return B_PERMISSION_DENIED;

	*path = directory;
	return B_OK;
}

status_t get_host_path(const char* path, std::string* hostPath)
{
	std::string absolute;
	status_t status = absolute_path(path, &absolute);
	if (status != B_OK)
		return status;

	Environment current = environment();
	const struct
	{
		const char* bePath;
		const std::string& hostDirectory;
	} kMappings[] = {
	    {kBeSettingsDirectory, current.settingsDirectory},
	    {kBeDeviceRoot, current.deviceRoot},
	};

	// A host path that the kit handed out may be set again; it must not be
	// translated a second time.
	for (const auto& mapping : kMappings) {
		if (!mapping.hostDirectory.empty() && path_is_within(absolute, mapping.hostDirectory)) {
			*hostPath = absolute;
			return B_OK;
		}
	}

	for (const auto& mapping : kMappings) {
		std::string bePath = mapping.bePath;
		if (!path_is_within(absolute, bePath))
			continue;
		if (mapping.hostDirectory.empty())
			return B_ENTRY_NOT_FOUND;
		*hostPath = normalize_path(mapping.hostDirectory + absolute.substr(bePath.size()));
		return B_OK;
	}

	*hostPath = absolute;
	return B_OK;
}

status_t prepare_settings_directory(const std::string& folder)
{
	std::string settings = environment().settingsDirectory;
	if (settings.empty() || normalize_path(folder) != settings)
		return B_OK;
	return make_directories(settings);
}

status_t get_device_root(std::string* path, bool* isDefault)
{
	Environment current = environment();
	*path = current.deviceRoot;
	*isDefault = current.deviceRootIsDefault;
	return B_OK;
}

std::string sysfs_root()
{
	return environment().sysfsRoot;
}

void reload_storage_environment()
{
	std::lock_guard<std::mutex> guard(sEnvironmentLock);
	sEnvironmentRead = false;
}

} // namespace BPrivate
