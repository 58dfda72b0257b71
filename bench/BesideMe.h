#ifndef VELARION_BENCH_BESIDE_ME_H
#define VELARION_BENCH_BESIDE_ME_H

#include <unistd.h>

#include <string>

// The programs lie beside the benchmarks in the build.
inline std::string beside_me(const std::string& name)
{
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length <= 0)
		return name;
	std::string path(self, size_t(length));
	return path.substr(0, path.rfind('/') + 1) + name;
}

#endif
