#ifndef VELARION_TESTS_SUPPORT_IMAGE_RUN_H
#define VELARION_TESTS_SUPPORT_IMAGE_RUN_H

#include <map>
#include <string>
#include <vector>

// Runs a program to its end and keeps what it said.
struct ProgramResult
{
	int status = -1; // exit status, or 128 + signal
	std::string out;
	std::string err;
};

// Runs argv[0] with argv; environment: this process's, with `environment`
// set on top (an empty value unsets the variable). Fails the test if the
// program cannot be started.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "");

// Starts a program in the background, its standard output and error going to
// outputPath; returns its pid, or -1 (and fails the test).
int StartProgram(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 const std::string& outputPath);

// Where the build put a program or library: $VELARION_BINARY_DIR/bin/NAME,
// an absolute path.
// While a StagedBuild lives, the copy in its folder instead.
std::string BuiltProgram(const std::string& name);
std::string SourcePath(const std::string& relative);

// Copies of some of the build's programs, with the build's shared libraries,
// in FOLDER/bin and FOLDER/lib as the build lays them out (their run paths
// are relative), readable and runnable by everyone; while it lives,
// BuiltProgram names the copies. For a test that runs programs as another
// user, who may not reach the build: a clone in a private folder (root's
// home is 0700) keeps it out of that user's reach. FOLDER's parents must
// let that user through.
class StagedBuild
{
public:
	StagedBuild(const std::string& folder, const std::vector<std::string>& programs);
	~StagedBuild();
	StagedBuild(const StagedBuild&) = delete;
	StagedBuild& operator=(const StagedBuild&) = delete;
};

#endif
