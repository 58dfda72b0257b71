#ifndef _BE_PRIVATE_LOADED_IMAGES_H
#define _BE_PRIVATE_LOADED_IMAGES_H

// The images loaded in this process (the program and every shared object),
// known by the "BEOS:APP_SIG" resource that each carries.

#include <string>

#include <SupportDefs.h>

namespace BPrivate {

struct LoadedImage
{
	std::string path; // the host path of the image's file
	bool isProgram;   // the running program, as opposed to a loaded library
};

// The first loaded image whose signature is `signature` (compared without
// regard to case, as MIME types are); B_NAME_NOT_FOUND when none is.
status_t find_loaded_image(const char* signature, LoadedImage* image);

// The host path of the running program's file.
std::string running_program_path();

// The signature in the file's "BEOS:APP_SIG" resource.
status_t read_image_signature(const char* path, std::string* signature);

// A request made for the running program could not be carried out, and it
// has been said why: the program ends with status 1 even when its main
// returns 0.
void fail_program();

} // namespace BPrivate

// Called by a program image's start code with main's result: the status the
// process ends with.
extern "C" int _be_program_exit_status(int mainStatus);

#endif
