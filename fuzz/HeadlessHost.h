#ifndef VELARION_FUZZ_HEADLESS_HOST_H
#define VELARION_FUZZ_HEADLESS_HOST_H

// A Deskbar host with the in-memory front end, in a tree of its own that goes
// when the fuzzer ends: the shelf window runs, the socket is served on demand.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <FrontEnd.h>
#include <MemoryFrontEnd.h>

#include "../platform/deskbar/Server.h"
#include "../platform/deskbar/Shelf.h"

class HeadlessHost
{
public:
	static HeadlessHost& Get()
	{
		// Never deleted, so no destructor of the host runs at exit.
		static HeadlessHost* host = new HeadlessHost;
		return *host;
	}

	BPrivate::Shelf* Shelf() { return fShelf; }
	const std::string& SettingsDir() const { return fSettingsDir; }

	// Serves the socket; where it is.
	const std::string& Serve()
	{
		if (fServer == nullptr) {
			fServer = new BPrivate::Server(fShelf);
			std::string error;
			if (fServer->Open(&error) != B_OK || fServer->Start() != B_OK)
				abort();
			// Must match deskbar_socket_path: the runtime folder plus "/deskbar".
			fSocketPath = fRoot + "/run/deskbar";
		}
		return fSocketPath;
	}

private:
	HeadlessHost()
	{
		// In TMPDIR where one is set (scripts/test gives a tmpfs): the host
		// syncs the items' archive at each change, which on a busy disk made
		// one target many times slower.
		const char* tmp = getenv("TMPDIR");
		std::string pattern =
		    std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velarion-fuzz-XXXXXX";
		if (mkdtemp(pattern.data()) == nullptr)
			abort();
		fRoot = pattern;
		sRoot = fRoot;
		atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(sRoot, ignored);
		});
		fSettingsDir = fRoot + "/settings";
		mkdir((fRoot + "/run").c_str(), 0700);
		mkdir(fSettingsDir.c_str(), 0700);
		mkdir((fRoot + "/disk").c_str(), 0700);
		setenv("BE_RUNTIME_DIR", (fRoot + "/run").c_str(), 1);
		setenv("BE_SETTINGS_DIR", fSettingsDir.c_str(), 1);
		setenv("BE_DEVICE_ROOT", (fRoot + "/disk").c_str(), 1);

		fMemory = new BPrivate::MemoryFrontEnd;
		BPrivate::set_front_end(fMemory);
		BPrivate::MemoryFrontEnd* memory = fMemory;
		fShelf =
		    new BPrivate::Shelf(fMemory, [memory](const BView* view) { memory->ForgetView(view); });
		fShelf->Show();
	}

	static inline std::string sRoot;
	std::string fRoot;
	std::string fSettingsDir;
	std::string fSocketPath;
	BPrivate::MemoryFrontEnd* fMemory = nullptr;
	BPrivate::Shelf* fShelf = nullptr;
	BPrivate::Server* fServer = nullptr;
};

#endif
