// Whether a path can be changed by nobody but this user (and root).

#include <StoragePrivate.h>

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include <Errors.h>

#include "StorageUtils.h"

namespace BPrivate {

namespace {

const int kLinkLimit = 40;

std::deque<std::string> components_of(const std::string& path)
{
	std::deque<std::string> components;
	for (std::string_view component : path_components(path))
		components.emplace_back(component);
	return components;
}

} // namespace

std::string owned_node_problem(const std::string& path, const struct stat& st, bool ownOnly,
                               bool isLast)
{
	uid_t user = geteuid();
	bool rootOwned = st.st_uid == 0;
	if (st.st_uid != user && (ownOnly || !rootOwned))
		return path + " belongs to " + user_name(st.st_uid) + ", not to you";
	if ((st.st_mode & 022) == 0)
		return std::string();
	// A sticky folder open to all (/tmp), root's or the user's own: nobody
	// else can replace what is ours in it.
	if (!isLast && S_ISDIR(st.st_mode) && (rootOwned || st.st_uid == user) &&
	    (st.st_mode & S_ISVTX) != 0)
		return std::string();
	return path +
	       ((st.st_mode & 002) != 0 ? " is writable by everyone" : " is writable by its group");
}

std::string user_name(uid_t user)
{
	std::vector<char> buffer(16384);
	struct passwd entry;
	struct passwd* found = NULL;
	if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != NULL)
		return found->pw_name;
	return "user " + std::to_string(user);
}

// Walks the path as the kernel would, links included, so that every folder
// that a lookup passes through is checked, not only those the path names.
status_t check_owned_path(const std::string& path, const std::string& top, bool ownOnly,
                          std::string* problem, std::string* culprit)
{
	std::string absolute;
	status_t status = absolute_path(path.c_str(), &absolute);
	if (status != B_OK)
		return status;
	std::string limit;
	if (!top.empty() && absolute_path(top.c_str(), &limit) == B_OK) {
		char* real = realpath(limit.c_str(), NULL);
		if (real != NULL) {
			limit = real;
			free(real);
		}
	}

	// The folders above the limit (the home folder's own parents) are the
	// system's and not ours to judge; any other, a link's target outside the
	// limit too, is.
	auto judged = [&limit](const std::string& node) {
		return limit.empty() || node == limit || !path_is_within(limit, node);
	};
	auto refuse = [&](const std::string& node, const std::string& what) {
		*problem = what;
		if (culprit != NULL)
			*culprit = node;
		return B_PERMISSION_DENIED;
	};

	std::deque<std::string> pending = components_of(absolute);
	std::string current = "/";
	struct stat st;
	if (judged(current) && stat("/", &st) == 0) {
		std::string what = owned_node_problem("/", st, false, pending.empty());
		if (!what.empty())
			return refuse("/", what);
	}
	int links = 0;
	while (!pending.empty()) {
		std::string component = pending.front();
		pending.pop_front();
		if (component == ".")
			continue;
		if (component == "..") {
			current = parent_path(current);
			continue;
		}
		std::string next = join_path(current, component);
		if (lstat(next.c_str(), &st) != 0) {
			// What does not exist yet is made by us, below what was checked.
			if (errno == ENOENT)
				return B_OK;
			// What cannot be examined cannot be vouched for.
			return refuse(next, next + " cannot be examined (" + strerror(errno) + ")");
		}
		if (S_ISLNK(st.st_mode)) {
			// The link lies in a folder already found sound; where it leads is
			// walked in its turn.
			if (++links > kLinkLimit)
				return refuse(next, next + " leads through too many links");
			std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
			ssize_t length = readlink(next.c_str(), target.data(), target.size());
			if (length < 0 || size_t(length) >= target.size())
				return refuse(next, next + " cannot be read as a link");
			std::string text(target.data(), size_t(length));
			std::deque<std::string> replaced = components_of(text);
			pending.insert(pending.begin(), replaced.begin(), replaced.end());
			if (!text.empty() && text[0] == '/')
				current = "/";
			continue;
		}
		bool isLast = pending.empty();
		if (judged(next)) {
			std::string what = owned_node_problem(next, st, ownOnly && isLast, isLast);
			if (!what.empty())
				return refuse(next, what);
		}
		current = next;
	}
	return B_OK;
}

} // namespace BPrivate
