/*
 * Writes a drive description to a file in a fresh temporary directory, to be opened through Path()
 * while the object lives.
 */
#ifndef VELARION_BENCH_EMULATED_RAW_FILE_H
#define VELARION_BENCH_EMULATED_RAW_FILE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// An emulated drive in a directory of its own, removed afterwards.
class EmulatedRawFile
{
public:
	static constexpr const char* kDescription =
	    "vendor = \"BENCH\"\nspeeds = 1764 2822 4234 5645 7056\n";

	explicit EmulatedRawFile(const char* description = kDescription)
	{
		// mkdtemp replaces the X's in place, so this has to be a writable array.
		char pattern[] = "/tmp/velarion-bench-XXXXXX";
		if (mkdtemp(pattern) != nullptr)
			fDirectory = pattern;
		fPath = fDirectory + "/raw";
		FILE* file = fopen(fPath.c_str(), "w");
		if (file != nullptr) {
			fputs(description, file);
			fclose(file);
		}
	}

	~EmulatedRawFile()
	{
		// rmdir removes only an empty directory, so the file goes first.
		unlink(fPath.c_str());
		rmdir(fDirectory.c_str());
	}

	// A copy's destructor would delete the file under the original.
	EmulatedRawFile(const EmulatedRawFile&) = delete;
	EmulatedRawFile& operator=(const EmulatedRawFile&) = delete;

	const char* Path() const { return fPath.c_str(); }

private:
	std::string fDirectory;
	std::string fPath;
};

#endif
