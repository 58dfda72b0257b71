#ifndef VELARION_TESTS_SUPPORT_OUTPUT_CAPTURE_H
#define VELARION_TESTS_SUPPORT_OUTPUT_CAPTURE_H

#include <string>

// Catches what the process writes to standard output, or to standard error
// (through stdio or the descriptor), in a pipe, for as long as it lives; the
// stream is put back when it goes. The pipe holds 1 MiB between two Take calls: more would block
// the writer.
class OutputCapture
{
public:
	explicit OutputCapture(int fd = 1);
	~OutputCapture();

	OutputCapture(const OutputCapture&) = delete;
	OutputCapture& operator=(const OutputCapture&) = delete;

	// What was written since the capture began, or since the last Take.
	std::string Take();

private:
	int fFd;
	int fSaved;
	int fReader;
};

#endif
