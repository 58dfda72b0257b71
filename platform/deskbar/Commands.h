#ifndef _BE_DESKBAR_COMMANDS_H
#define _BE_DESKBAR_COMMANDS_H

#include <stdio.h>

#include <string>
#include <vector>

namespace BPrivate {

// Exit statuses of the control commands.
enum {
	kExitDone = 0,
	kExitNotFound = 1, // what the command names does not exist, or it was refused
	kExitNoHost = 2
};

// The commands' usage, naming the program as it was started.
void print_deskbar_usage(FILE* out);

// Every other command, args[0] being its name. -1 when there is no such command.
int run_control_command(const std::vector<std::string>& args);

} // namespace BPrivate

#endif
