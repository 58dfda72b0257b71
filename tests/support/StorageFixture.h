#ifndef VELARION_TESTS_SUPPORT_STORAGE_FIXTURE_H
#define VELARION_TESTS_SUPPORT_STORAGE_FIXTURE_H

// Temporary trees and the environment that maps Be paths onto them.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <StoragePrivate.h>

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
class TemporaryDirectory
{
public:
	TemporaryDirectory()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "velarion-XXXXXX").string();
		char* made = mkdtemp(pattern.data());
		if (made != NULL)
			fPath = made;
	}
	~TemporaryDirectory()
	{
		if (!fPath.empty()) {
			std::error_code ignored;
			std::filesystem::remove_all(fPath, ignored);
		}
	}
	TemporaryDirectory(const TemporaryDirectory&) = delete;
	TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

	const std::string& Path() const { return fPath; }
	std::string operator/(const std::string& relative) const { return fPath + "/" + relative; }

private:
	std::string fPath;
};

// Sets or clears environment variables for the life of the object and makes
// the Storage Kit read them again, both when set and when restored.
class ScopedEnvironment
{
public:
	ScopedEnvironment() = default;
	~ScopedEnvironment()
	{
		for (const auto& [name, value] : fSaved) {
			if (value)
				setenv(name.c_str(), value->c_str(), 1);
			else
				unsetenv(name.c_str());
		}
		BPrivate::reload_storage_environment();
	}
	ScopedEnvironment(const ScopedEnvironment&) = delete;
	ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

	ScopedEnvironment& Set(const std::string& name, const std::string& value)
	{
		_Save(name);
		setenv(name.c_str(), value.c_str(), 1);
		BPrivate::reload_storage_environment();
		return *this;
	}
	ScopedEnvironment& Unset(const std::string& name)
	{
		_Save(name);
		unsetenv(name.c_str());
		BPrivate::reload_storage_environment();
		return *this;
	}

private:
	void _Save(const std::string& name)
	{
		if (fSaved.count(name) != 0)
			return;
		const char* value = getenv(name.c_str());
		fSaved[name] = value != NULL ? std::optional<std::string>(value) : std::nullopt;
	}

	std::map<std::string, std::optional<std::string>> fSaved;
};

// Interrupts a call that blocks (an open of a FIFO with no writer) after a
// generous while, instead of hanging the test; Fired() says it had to.
class HangGuard
{
public:
	explicit HangGuard(unsigned seconds = 10)
	{
		sFired = 0;
		struct sigaction action = {};
		action.sa_handler = [](int) { sFired = 1; };
		sigaction(SIGALRM, &action, &fSaved); // no SA_RESTART: the call fails
		alarm(seconds);
	}
	~HangGuard()
	{
		alarm(0);
		sigaction(SIGALRM, &fSaved, NULL);
	}
	HangGuard(const HangGuard&) = delete;
	HangGuard& operator=(const HangGuard&) = delete;

	bool Fired() const { return sFired != 0; }

private:
	static inline volatile sig_atomic_t sFired = 0;
	struct sigaction fSaved;
};

// Makes the file's directories as needed.
inline void WriteFile(const std::string& path, const std::string& content)
{
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The names in a directory, sorted.
inline std::vector<std::string> DirectoryListing(const std::string& path)
{
	std::vector<std::string> names;
	for (const auto& item : std::filesystem::directory_iterator(path))
		names.push_back(item.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

// The file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> ReadFile(const std::string& path)
{
	std::ifstream stream(path, std::ios::binary);
	if (!stream)
		return std::nullopt;
	return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

#endif
