// The default device root: one raw file for each CD/DVD drive that the kernel
// lists in sysfs, kept up to date each time the root is opened.

#include <SmallFile.h>
#include <StoragePrivate.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <Errors.h>

#include "StorageUtils.h"

namespace BPrivate {

namespace {

// SCSI peripheral device type of a CD/DVD drive.
static const char* const kCDPeripheralType = "5";

// Relative path of a raw file -> its content.
typedef std::map<std::string, std::string> RawFiles;

status_t directory_names(const std::string& path, std::vector<std::string>* names)
{
	FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!fd.IsValid())
		return status_for_errno(errno);
	return read_directory_names(fd.Get(), names);
}

std::string trimmed(const std::string& text)
{
	size_t begin = text.find_first_not_of(" \t\r\n");
	if (begin == std::string::npos)
		return std::string();
	size_t end = text.find_last_not_of(" \t\r\n");
	return text.substr(begin, end - begin + 1);
}

struct ScsiAddress
{
	unsigned long host = 0;
	unsigned long channel = 0;
	unsigned long target = 0;
	unsigned long lun = 0;
};

// "H:C:T:L", each a plain decimal number; anything else is not a SCSI
// address.
bool parse_scsi_address(const std::string& name, ScsiAddress* address)
{
	unsigned long parts[4];
	const char* cursor = name.c_str();
	for (int i = 0; i < 4; i++) {
		if (*cursor < '0' || *cursor > '9')
			return false;
		char* end;
		errno = 0;
		parts[i] = strtoul(cursor, &end, 10);
		if (errno != 0 || parts[i] > UINT32_MAX || end - cursor > 10)
			return false;
		cursor = end;
		if (*cursor != (i < 3 ? ':' : '\0'))
			return false;
		cursor++;
	}
	address->host = parts[0];
	address->channel = parts[1];
	address->target = parts[2];
	address->lun = parts[3];
	return true;
}

bool is_node_name(const std::string& name)
{
	if (name.empty())
		return false;
	for (char c : name) {
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
			return false;
	}
	return true;
}

// The block device node of a SCSI device ("sr0"): the entry of its "block"
// directory, or on older kernels its "block:NAME" link.
std::string block_node_name(const std::string& devicePath)
{
	std::vector<std::string> names;
	if (directory_names(join_path(devicePath, "block"), &names) == B_OK) {
		for (const std::string& name : names) {
			if (is_node_name(name))
				return name;
		}
	}

	names.clear();
	if (directory_names(devicePath, &names) == B_OK) {
		for (const std::string& name : names) {
			if (name.compare(0, 6, "block:") == 0 && is_node_name(name.substr(6)))
				return name.substr(6);
		}
	}
	return std::string();
}

// A name part made of sysfs text: trimmed, and each byte that could mislead
// in a path or a settings key written as '_'.
std::string name_part(const std::string& text)
{
	std::string part = trimmed(text);
	for (char& c : part) {
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		      c == '.' || c == '+' || c == '-'))
			c = '_';
	}
	return part;
}

std::string attribute(const std::string& path)
{
	std::string text;
	if (read_small_file(AT_FDCWD, path.c_str(), &text) != B_OK)
		return std::string();
	return text;
}

bool is_decimal(const std::string& text)
{
	return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool has_prefix(const std::string& text, const char* prefix)
{
	return text.compare(0, strlen(prefix), prefix) == 0;
}

// "0000:00:1f.2": a PCI device.
bool is_pci_name(const std::string& name)
{
	unsigned domain, bus, slot, function;
	char end;
	return name.size() == 12 &&
	       sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &slot, &function, &end) == 4;
}

// "2-1", "2-1.4" (a USB device) or "2-1.4:1.0" (one of its interfaces).
bool is_usb_name(const std::string& name)
{
	size_t dash = name.find('-');
	return dash != std::string::npos && dash > 0 && is_decimal(name.substr(0, dash)) &&
	       dash + 1 < name.size() && name[dash + 1] >= '0' && name[dash + 1] <= '9';
}

// The drive's serial number: its unit serial number page, or else the serial
// of the USB device it sits on. Empty when there is none.
std::string drive_serial(const std::string& sysfs, const std::vector<std::string>& components)
{
	std::string device = sysfs;
	for (const std::string& component : components)
		device = join_path(device, component);

	std::string page = attribute(join_path(device, "vpd_pg80"));
	if (page.size() >= 4 && static_cast<unsigned char>(page[1]) == 0x80) {
		size_t length =
		    (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
		std::string serial = page.substr(4, length);
		serial = serial.substr(0, serial.find('\0'));
		if (!trimmed(serial).empty())
			return serial;
	}

	// The nearest USB device above; a hub's or controller's serial is not the
	// drive's.
	for (size_t end = components.size(); end > 0; end--) {
		std::string ancestor = sysfs;
		for (size_t i = 0; i < end; i++)
			ancestor = join_path(ancestor, components[i]);
		if (access(join_path(ancestor, "idVendor").c_str(), F_OK) == 0)
			return attribute(join_path(ancestor, "serial"));
	}
	return std::string();
}

// The drive's physical port as udev's by-path names write it, from the
// components of its sysfs device path ("devices/pci0000:00/0000:00:01.1/
// ata2/host1/target1:0:0/1:0:0:0" -> "pci-0000:00:01.1-ata-2"); empty when
// the path shows no port.
std::string drive_port(const std::string& sysfs, const std::vector<std::string>& components,
                       const ScsiAddress& address)
{
	std::string prefix = sysfs;
	std::vector<std::string> prefixes;
	for (const std::string& component : components) {
		prefixes.push_back(prefix);
		prefix = join_path(prefix, component);
	}

	size_t index = components.size() - 1;
	while (index > 0 &&
	       !(has_prefix(components[index], "host") && is_decimal(components[index].substr(4))))
		index--;
	if (index == 0)
		return std::string();

	std::string port;
	if (has_prefix(components[index - 1], "ata") && is_decimal(components[index - 1].substr(3))) {
		const std::string& ata = components[index - 1];
		std::string number = trimmed(attribute(join_path(
		    join_path(join_path(prefixes[index - 1], ata), "ata_port/" + ata), "port_no")));
		if (!is_decimal(number))
			return std::string();
		// The short form names the first device of a port; the others need
		// the target (master and slave) or the bus (a port multiplier).
		if (address.channel != 0)
			port = "ata-" + number + "." + std::to_string(address.channel) + ".0";
		else if (address.target != 0)
			port = "ata-" + number + "." + std::to_string(address.target);
		else
			port = "ata-" + number;
		index--;
	} else {
		// Host numbers counted from the adapter's first host, so that the
		// order in which adapters came up does not matter.
		unsigned long host = strtoul(components[index].c_str() + 4, NULL, 10);
		unsigned long first = host;
		std::vector<std::string> siblings;
		if (directory_names(prefixes[index], &siblings) == B_OK) {
			for (const std::string& sibling : siblings) {
				if (has_prefix(sibling, "host") && is_decimal(sibling.substr(4)))
					first = std::min(first, strtoul(sibling.c_str() + 4, NULL, 10));
			}
		}
		port = "scsi-" + std::to_string(host - first) + ":" + std::to_string(address.channel) +
		       ":" + std::to_string(address.target) + ":" + std::to_string(address.lun);
	}

	// The parts from the drive up to its bus, joined in the other order.
	std::vector<std::string> parts = {port};
	bool usbSeen = false;
	while (index-- > 0) {
		const std::string& component = components[index];
		if (has_prefix(component, "virtio") || has_prefix(component, "usb")) {
			continue;
		} else if (is_usb_name(component)) {
			// The nearest USB name, the interface, holds the whole port chain.
			if (!usbSeen)
				parts.push_back("usb-0:" + component.substr(component.find('-') + 1));
			usbSeen = true;
		} else if (is_pci_name(component) || (index > 0 && components[index - 1] == "platform")) {
			parts.push_back((is_pci_name(component) ? "pci-" : "platform-") + component);
			std::string joined;
			for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
				if (!joined.empty())
					joined += '-';
				joined += *part;
			}
			return joined;
		}
	}
	return std::string();
}

struct FoundDrive
{
	std::string identity;
	std::string port;
	std::string node;
};

} // namespace

std::vector<SysfsDrive> list_sysfs_drives()
{
	std::vector<SysfsDrive> found;
	std::string sysfs = sysfs_root();
	char resolvedRoot[PATH_MAX];
	if (realpath(sysfs.c_str(), resolvedRoot) == NULL)
		return found;
	const std::string root = resolvedRoot;

	std::string classPath = join_path(sysfs, "class/scsi_device");
	std::vector<std::string> addresses;
	if (directory_names(classPath, &addresses) != B_OK)
		return found;

	std::vector<FoundDrive> drives;
	for (const std::string& name : addresses) {
		ScsiAddress address;
		if (!parse_scsi_address(name, &address))
			continue;
		std::string devicePath = join_path(join_path(classPath, name), "device");
		std::string type;
		if (read_small_file(AT_FDCWD, join_path(devicePath, "type").c_str(), &type) != B_OK ||
		    trimmed(type) != kCDPeripheralType)
			continue;
		std::string node = block_node_name(devicePath);
		if (node.empty())
			continue;

		// The device's own place in the tree, below the sysfs root.
		char resolved[PATH_MAX];
		std::vector<std::string> components;
		if (realpath(devicePath.c_str(), resolved) != NULL && path_is_within(resolved, root)) {
			std::string relative = std::string(resolved).substr(root.size());
			for (size_t start = 0; start < relative.size();) {
				size_t slash = relative.find('/', start);
				if (slash == std::string::npos)
					slash = relative.size();
				if (slash > start)
					components.push_back(relative.substr(start, slash - start));
				start = slash + 1;
			}
		}
		if (components.empty())
			continue;

		FoundDrive drive;
		drive.node = node;
		drive.port = drive_port(root, components, address);
		std::string serial = drive_serial(root, components);
		if (!trimmed(serial).empty()) {
			drive.identity = name_part(attribute(join_path(devicePath, "vendor"))) + "_" +
			                 name_part(attribute(join_path(devicePath, "model"))) + "_" +
			                 name_part(serial);
		}
		if (drive.identity.empty() && drive.port.empty())
			continue;
		drives.push_back(drive);
	}

	// A name is a stored key: two drives may not share one, so a name that
	// two would have gives way to their ports.
	std::map<std::string, int> uses;
	for (const FoundDrive& drive : drives)
		uses[drive.identity]++;
	for (const FoundDrive& drive : drives) {
		const bool byIdentity = !drive.identity.empty() && uses[drive.identity] == 1;
		std::string name = byIdentity ? drive.identity : drive.port;
		if (!name.empty())
			found.push_back({name, drive.node});
	}
	return found;
}

namespace {

RawFiles drives_in_sysfs()
{
	RawFiles files;
	for (const SysfsDrive& drive : list_sysfs_drives())
		files[drive.name + "/raw"] = "node = \"/dev/" + drive.node + "\"\n";
	return files;
}

status_t remove_tree_at(int directoryFd, const char* name)
{
	struct stat st;
	if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? B_OK : status_for_errno(errno);
	if (!S_ISDIR(st.st_mode)) {
		if (unlinkat(directoryFd, name, 0) != 0 && errno != ENOENT)
			return status_for_errno(errno);
		return B_OK;
	}

	FileDescriptor fd(openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!fd.IsValid())
		return status_for_errno(errno);
	std::vector<std::string> names;
	status_t status = read_directory_names(fd.Get(), &names);
	if (status != B_OK)
		return status;
	for (const std::string& child : names) {
		status = remove_tree_at(fd.Get(), child.c_str());
		if (status != B_OK)
			return status;
	}
	if (unlinkat(directoryFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
		return status_for_errno(errno);
	return B_OK;
}

// Removes whatever below the directory is neither a wanted file nor a
// directory on the way to one.
status_t prune(int directoryFd, const std::string& prefix, const RawFiles& wanted,
               const std::set<std::string>& wantedDirectories)
{
	std::vector<std::string> names;
	status_t status = read_directory_names(directoryFd, &names);
	if (status != B_OK)
		return status;

	for (const std::string& name : names) {
		std::string relative = prefix.empty() ? name : join_path(prefix, name);
		struct stat st;
		if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		if (S_ISDIR(st.st_mode) && wantedDirectories.count(relative) != 0) {
			FileDescriptor fd(
			    openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			if (!fd.IsValid())
				return status_for_errno(errno);
			status = prune(fd.Get(), relative, wanted, wantedDirectories);
		} else if (S_ISREG(st.st_mode) && wanted.count(relative) != 0)
			continue;
		else
			status = remove_tree_at(directoryFd, name.c_str());
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

// Writes one raw file below the root unless it already holds the content;
// through a temporary, so that a reader never sees half a file.
status_t write_raw_file(int rootFd, const std::string& relative, const std::string& content)
{
	std::string existing;
	if (read_small_file(rootFd, relative.c_str(), &existing, O_NOFOLLOW) == B_OK &&
	    existing == content)
		return B_OK;

	status_t made = make_directories(rootFd, parent_path("/" + relative).substr(1));
	if (made != B_OK)
		return made;

	std::string temporary = relative + ".new";
	FileDescriptor fd(openat(rootFd, temporary.c_str(),
	                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!fd.IsValid())
		return status_for_errno(errno);
	ssize_t written = write(fd.Get(), content.data(), content.size());
	if (written != (ssize_t)content.size()) {
		status_t status = written < 0 ? status_for_errno(errno) : B_IO_ERROR;
		unlinkat(rootFd, temporary.c_str(), 0);
		return status;
	}
	fd.Reset();
	if (renameat(rootFd, temporary.c_str(), rootFd, relative.c_str()) != 0) {
		status_t status = status_for_errno(errno);
		unlinkat(rootFd, temporary.c_str(), 0);
		return status;
	}
	return B_OK;
}

} // namespace

status_t update_device_root()
{
	std::string root;
	bool isDefault;
	get_device_root(&root, &isDefault);
	if (!isDefault)
		return B_NOT_ALLOWED;

	std::string runtimeDirectory;
	status_t status = get_runtime_directory(&runtimeDirectory);
	if (status != B_OK)
		return status;
	for (const char* directory : {"dev", "dev/disk"}) {
		std::string path = join_path(runtimeDirectory, directory);
		if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
			return status_for_errno(errno);
	}

	FileDescriptor rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!rootFd.IsValid())
		return status_for_errno(errno);
	// Several processes (the Deskbar host, a test) may open the root at once.
	if (flock(rootFd.Get(), LOCK_EX) != 0)
		return status_for_errno(errno);

	RawFiles wanted = drives_in_sysfs();
	std::set<std::string> wantedDirectories;
	for (const auto& [relative, content] : wanted) {
		for (size_t slash = relative.find('/'); slash != std::string::npos;
		     slash = relative.find('/', slash + 1))
			wantedDirectories.insert(relative.substr(0, slash));
	}

	status = prune(rootFd.Get(), std::string(), wanted, wantedDirectories);
	for (const auto& [relative, content] : wanted) {
		if (status != B_OK)
			break;
		status = write_raw_file(rootFd.Get(), relative, content);
	}

	flock(rootFd.Get(), LOCK_UN);
	return status;
}

} // namespace BPrivate
