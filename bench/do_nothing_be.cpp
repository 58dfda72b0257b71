// The baseline of the host benchmarks: a process that loads libbe.so, as every
// deskbar command does, and does nothing else.

#include <OS.h>

int main()
{
	// One call into the library, so that no linker drops it as unneeded.
	return system_time() < 0 ? 1 : 0;
}
