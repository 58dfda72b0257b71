#include <stdio.h>
#include <string.h>

#include "app/VelarionApp.h"

namespace {

// The name the program was started under, as people typed it.
const char* CommandName(const char* argv0)
{
	if (argv0 == NULL || argv0[0] == '\0')
		return "velarion";
	const char* slash = strrchr(argv0, '/');
	return slash != NULL ? slash + 1 : argv0;
}

// --help and --version answer as every command does; any other argument is
// ignored, as the program has always done. True when one of them answered.
bool AnswerOption(int argc, char** argv)
{
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--") == 0)
			return false;
		if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
			printf("usage: %s [--help | --version]\n"
			       "Puts Velarion's disc icon into the Deskbar (the system tray) and ends;\n"
			       "the icon's menu sets the read speed of each CD and DVD drive. When no\n"
			       "Deskbar host runs, it starts one. Other arguments are ignored.\n"
			       "See velarion(1), and velarion-deskbar(1) for the host and its commands.\n",
			       CommandName(argv[0]));
			return true;
		}
		if (strcmp(argv[i], "--version") == 0) {
			printf("%s (Velarion) %s\n", CommandName(argv[0]), VELARION_VERSION);
			return true;
		}
	}
	return false;
}

} // namespace

int main(int argc, char** argv)
{
	if (AnswerOption(argc, argv))
		return 0;
	VelarionApp* app = new VelarionApp();
	app->Run();
	delete app;
	return 0;
}
