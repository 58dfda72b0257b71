// Where the Be directories that the system names live on the host.

#include <StoragePrivate.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

#include <Errors.h>

#include "StorageUtils.h"

namespace BPrivate {

static const char* const kBeSettingsDirectory = "/boot/home/config/settings";
static const char* const kBeDeviceRoot = "/dev/disk";

namespace {

// What older versions kept directly in the folder above the settings folder.
const char* const kMovedSettingsFiles[] = {"Velarion", "deskbar_items"};

struct Environment
{
	std::string settingsDirectory;
	// Where older versions kept the settings; empty when BE_SETTINGS_DIR names
	// the folder, which is then nobody's to tidy.
	std::string oldSettingsDirectory;
	std::string homeDirectory;
	std::string deviceRoot;
	bool deviceRootIsDefault = true;
	std::string runtimeDirectory;
	std::string sysfsRoot;
};

// Guards the cached environment; held only while it is read or copied.
std::mutex sEnvironmentLock;
bool sEnvironmentRead = false;
Environment sEnvironment;
// Whether the old settings files were looked for in this environment;
// guarded by sEnvironmentLock.
bool sOldSettingsMoved = false;

std::mutex sSaidLock;
std::set<std::string> sSaid;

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

	environment.homeDirectory = home_directory();
	environment.settingsDirectory = variable("BE_SETTINGS_DIR", true);
	if (environment.settingsDirectory.empty()) {
		std::string config = variable("XDG_CONFIG_HOME", false);
		if (config.empty() && !environment.homeDirectory.empty())
			config = join_path(environment.homeDirectory, ".config");
		if (!config.empty()) {
			environment.oldSettingsDirectory = config;
			environment.settingsDirectory = join_path(config, "velarion");
		}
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
		sOldSettingsMoved = false;
	}
	return sEnvironment;
}

// The deepest folder of path that exists.
std::string existing_part(const std::string& path)
{
	std::string part = path;
	struct stat st;
	while (part != "/" && lstat(part.c_str(), &st) != 0)
		part = parent_path(part);
	return part;
}

// What the user can do about a folder that check_owned_path refused.
std::string fix_for(const std::string& culprit, const char* variable)
{
	struct stat st;
	if (lstat(culprit.c_str(), &st) == 0 && (st.st_mode & 022) != 0)
		return "run chmod go-w " + culprit;
	if (lstat(culprit.c_str(), &st) == 0 && st.st_uid == 0)
		return "run sudo chown -R " + user_name(geteuid()) + " " + culprit;
	return "move it out of the way, or set " + std::string(variable) + " to a folder of your own";
}

void say_settings_folder_refused(const std::string& settings, const std::string& problem,
                                 const std::string& culprit)
{
	say_once("the settings folder " + settings + " is refused, since " + problem +
	         "; no choice is read or kept there until you " + fix_for(culprit, "BE_SETTINGS_DIR"));
}

// Where the judging of a folder's path begins: the home folder for one in
// it, as ssh checks ~/.ssh; "/" for a folder elsewhere.
std::string judged_top(const Environment& current, const std::string& path)
{
	if (!current.homeDirectory.empty() && current.homeDirectory != "/" &&
	    path_is_within(path, current.homeDirectory))
		return current.homeDirectory;
	return std::string();
}

// Whether the settings folder may be used; says once why not.
status_t check_settings_owner(const Environment& current)
{
	const std::string& settings = current.settingsDirectory;
	std::string problem, culprit;
	status_t status =
	    check_owned_path(settings, judged_top(current, settings), true, &problem, &culprit);
	if (status == B_PERMISSION_DENIED) {
		say_settings_folder_refused(settings, problem, culprit);
	} else if (status != B_OK) {
		say_once("the settings folder " + settings +
		         " cannot be checked: " + describe_status(status));
	}
	return status;
}

void say_device_root_refused(const std::string& root, const std::string& problem,
                             const std::string& culprit)
{
	say_once("the device root " + root + " is refused, since " + problem +
	         "; no drive is read there until you " + fix_for(culprit, "BE_DEVICE_ROOT"));
}

// Whether the device root may be used: a drive planted in it would be sent
// commands, and an emulated one writes its log where its file says.
status_t check_device_root_owner(const Environment& current)
{
	const std::string& root = current.deviceRoot;
	std::string problem, culprit;
	status_t status = check_owned_path(root, judged_top(current, root), true, &problem, &culprit);
	if (status == B_PERMISSION_DENIED)
		say_device_root_refused(root, problem, culprit);
	else if (status != B_OK)
		say_once("the device root " + root + " cannot be checked: " + describe_status(status));
	return status;
}

status_t make_settings_directory(const std::string& settings)
{
	std::string existing = existing_part(settings);
	status_t status = make_directories(AT_FDCWD, settings);
	if (status == B_OK)
		return B_OK;
	std::string line = "cannot make the settings folder " + settings + ": " +
	                   describe_status(status) + "; no choice is kept";
	struct stat st;
	if (status == B_PERMISSION_DENIED && stat(existing.c_str(), &st) == 0 && st.st_uid != geteuid())
		line += " until you run sudo chown " + user_name(geteuid()) + " " + existing;
	say_once(line);
	return status;
}

// The settings folder, opened only once it has passed the check, and judged
// again on the descriptor: what its path named at the check may have been
// made or replaced by someone else since.
status_t open_checked_settings_folder(const Environment& current, bool make, FileDescriptor* folder)
{
	const std::string& settings = current.settingsDirectory;
	status_t status = check_settings_owner(current);
	if (status == B_OK && make)
		status = make_settings_directory(settings);
	if (status != B_OK)
		return status;
	// A link on the way there (the user's own, in folders that passed) was
	// walked by the check; the folder that it leads to is opened as itself.
	char* real = realpath(settings.c_str(), NULL);
	if (real == NULL)
		return status_for_errno(errno);
	FileDescriptor fd(open(real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	free(real);
	struct stat st;
	if (!fd.IsValid() || fstat(fd.Get(), &st) != 0)
		return status_for_errno(errno);
	std::string problem = owned_node_problem(settings, st, true, true);
	if (!problem.empty()) {
		say_settings_folder_refused(settings, problem, settings);
		return B_PERMISSION_DENIED;
	}
	// Made just now, or by someone else meanwhile: the folders above are
	// judged again as they are.
	status = check_settings_owner(current);
	if (status != B_OK)
		return status;
	*folder = std::move(fd);
	return B_OK;
}

// Older versions kept their two files directly in the folder above; they are
// moved in once, never over a newer one, so that no choice is lost.
void move_old_settings(const Environment& current)
{
	if (current.oldSettingsDirectory.empty())
		return;
	{
		std::lock_guard<std::mutex> guard(sEnvironmentLock);
		if (sOldSettingsMoved)
			return;
		sOldSettingsMoved = true;
	}
	FileDescriptor folder;
	for (const char* name : kMovedSettingsFiles) {
		std::string from = join_path(current.oldSettingsDirectory, name);
		std::string to = join_path(current.settingsDirectory, name);
		struct stat st;
		// Another program's folder of that name is not ours.
		if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
			continue;
		if (!folder.IsValid() && open_checked_settings_folder(current, true, &folder) != B_OK)
			return;
		// A program and its host may both be starting: the one that comes
		// second finds the file moved.
		if (renameat2(AT_FDCWD, from.c_str(), folder.Get(), name, RENAME_NOREPLACE) != 0 &&
		    errno != EEXIST && errno != ENOENT)
			say_once(std::string("cannot move ")
			             .append(from)
			             .append(" to ")
			             .append(to)
			             .append(": ")
			             .append(strerror(errno)));
	}
}

} // namespace

status_t get_runtime_directory(std::string* path)
{
	std::string directory = environment().runtimeDirectory;
	status_t status = make_directories(AT_FDCWD, directory);
	if (status != B_OK)
		return status;

	// Someone else may have made it first (in /tmp anyone can): use it only if
	// it is really ours and closed to others. A link fails the open with
	// ENOTDIR (O_DIRECTORY is checked first), not ELOOP.
	FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!fd.IsValid()) {
		int error = errno;
		struct stat st;
		if (lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
			return B_LINK_LIMIT;
		return error == ENOTDIR ? B_NOT_A_DIRECTORY : status_for_errno(error);
	}
	struct stat st;
	if (fstat(fd.Get(), &st) != 0)
		return status_for_errno(errno);
	if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
		return B_PERMISSION_DENIED;

	*path = directory;
	return B_OK;
}

std::string describe_runtime_directory_problem(status_t status)
{
	std::string directory = environment().runtimeDirectory;
	std::string named = "the runtime directory " + directory + " (BE_RUNTIME_DIR)";
	struct stat st;
	switch (status) {
	case B_LINK_LIMIT:
		return named + " is a symbolic link, which is never followed: remove the link (rm " +
		       directory + ") and start again";
	case B_NOT_A_DIRECTORY:
		return named + " is not a directory: move it out of the way and start again";
	case B_PERMISSION_DENIED:
		if (lstat(directory.c_str(), &st) == 0 && st.st_uid != geteuid())
			return named + " is not yours alone: it belongs to " + user_name(st.st_uid) +
			       "; remove it, or set BE_RUNTIME_DIR to a folder of your own";
		char mode[8];
		snprintf(mode, sizeof(mode), "%04o", (unsigned)(st.st_mode & 07777));
		return named + " is not yours alone: it is open to others (mode " + mode +
		       "); run chmod 700 " + directory;
	default:
		return "cannot make " + named + ": " + describe_status(status);
	}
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
	std::string translated = absolute;
	bool found = false;
	for (const auto& mapping : kMappings) {
		if (!found && !mapping.hostDirectory.empty() &&
		    path_is_within(absolute, mapping.hostDirectory))
			found = true;
	}

	for (const auto& mapping : kMappings) {
		std::string bePath = mapping.bePath;
		if (found || !path_is_within(absolute, bePath))
			continue;
		if (mapping.hostDirectory.empty())
			return B_ENTRY_NOT_FOUND;
		translated = normalize_path(mapping.hostDirectory + absolute.substr(bePath.size()));
		found = true;
	}

	if (!current.deviceRoot.empty() && path_is_within(translated, current.deviceRoot)) {
		status = check_device_root_owner(current);
		if (status != B_OK)
			return status;
	}
	// Whoever else may write the settings folder could have planted its files
	// (an archive naming their library, a link over the user's files).
	if (!current.settingsDirectory.empty() &&
	    path_is_within(translated, current.settingsDirectory)) {
		status = check_settings_owner(current);
		if (status != B_OK)
			return status;
		move_old_settings(current);
	}
	*hostPath = translated;
	return B_OK;
}

bool is_in_settings_directory(const std::string& hostPath)
{
	std::string settings = environment().settingsDirectory;
	return !settings.empty() && hostPath != settings && path_is_within(hostPath, settings);
}

status_t open_settings_file_folder(const std::string& hostPath, bool make, FileDescriptor* folder,
                                   std::string* leaf)
{
	Environment current = environment();
	const std::string& settings = current.settingsDirectory;
	if (settings.empty() || hostPath == settings || !path_is_within(hostPath, settings))
		return B_BAD_VALUE;
	FileDescriptor fd;
	status_t status = open_checked_settings_folder(current, make, &fd);
	if (status != B_OK)
		return status;
	std::string parent = parent_path(hostPath);
	if (parent != settings) {
		// Only the user could have made what is inside; it is judged all the
		// same, on its own descriptor.
		std::string below = parent.substr(settings.size() + 1);
		FileDescriptor inner(
		    openat(fd.Get(), below.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		struct stat st;
		if (!inner.IsValid() || fstat(inner.Get(), &st) != 0)
			return status_for_errno(errno);
		std::string problem = owned_node_problem(parent, st, true, true);
		if (!problem.empty()) {
			say_settings_folder_refused(settings, problem, parent);
			return B_PERMISSION_DENIED;
		}
		fd = std::move(inner);
	}
	*leaf = leaf_of(hostPath.c_str());
	*folder = std::move(fd);
	return B_OK;
}

status_t check_settings_directory()
{
	Environment current = environment();
	if (current.settingsDirectory.empty())
		return B_ENTRY_NOT_FOUND;
	status_t status = check_settings_owner(current);
	if (status != B_OK)
		return status;
	move_old_settings(current);
	status = make_settings_directory(current.settingsDirectory);
	if (status != B_OK)
		return status;
	// Made just now, or by someone else meanwhile: judged again as it is.
	return check_settings_owner(current);
}

status_t check_raw_device_file(int fd, const std::string& path)
{
	Environment current = environment();
	std::string folder = parent_path(path);
	std::string problem, culprit;
	status_t status =
	    check_owned_path(folder, judged_top(current, folder), true, &problem, &culprit);
	if (problem.empty()) {
		if (status != B_OK)
			return status;
		// The file itself as it was opened, whatever its path names now.
		struct stat st;
		if (fstat(fd, &st) != 0)
			return status_for_errno(errno);
		problem = owned_node_problem(path, st, true, true);
		culprit = path;
		if (problem.empty())
			return B_OK;
	}
	const std::string& root = current.deviceRoot;
	if (!root.empty() && path_is_within(path, root) && path_is_within(root, culprit)) {
		say_device_root_refused(root, problem, culprit);
	} else {
		say_once("the raw device file " + path + " is refused, since " + problem +
		         "; it is not used until you " + fix_for(culprit, "BE_DEVICE_ROOT"));
	}
	return B_PERMISSION_DENIED;
}

std::string home_folder()
{
	return environment().homeDirectory;
}

void say_once(const std::string& text)
{
	{
		std::lock_guard<std::mutex> guard(sSaidLock);
		if (!sSaid.insert(text).second)
			return;
	}
	fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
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
	{
		std::lock_guard<std::mutex> guard(sEnvironmentLock);
		sEnvironmentRead = false;
	}
	std::lock_guard<std::mutex> guard(sSaidLock);
	sSaid.clear();
}

} // namespace BPrivate
