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
std::string BuiltProgram(const std::string& name);
std::string SourcePath(const std::string& relative);

#endif
