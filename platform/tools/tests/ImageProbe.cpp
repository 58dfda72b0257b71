// A program image that shows what its start did: whether its constructors ran
// before main, what arguments and environment it was given, and whether its
// destructors run when it ends.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SupportDefs.h>

static int sConstructorRuns = 0;

namespace {

struct StartObserver
{
	StartObserver() { sConstructorRuns++; }
	~StartObserver()
	{
		if (getenv("IMAGE_PROBE_DESTRUCTOR") != NULL)
			printf("destructor ran\n");
	}
};

StartObserver sObserver;

} // namespace

extern "C" _EXPORT int image_probe_constructor_runs()
{
	return sConstructorRuns;
}

int main(int argc, char** argv)
{
	printf("constructor runs %d\n", sConstructorRuns);
	// A double through varargs faults on a misaligned stack.
	printf("aligned %.1f\n", 0.5);
	for (int i = 1; i < argc; i++)
		printf("argument %s\n", argv[i]);
	const char* value = getenv("IMAGE_PROBE");
	printf("environment %s\n", value != NULL ? value : "(none)");
	return argc > 1 && strcmp(argv[1], "fail") == 0 ? 3 : 0;
}
