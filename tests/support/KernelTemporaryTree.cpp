/*
 * Gives a test its own mkdtemp directory, resolves the paths given to Write and Read below it, and
 * deletes the whole tree on destruction.
 */
#include "KernelTemporaryTree.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
	return remove(path);
}

} // namespace

TemporaryTree::TemporaryTree()
{
	const char* base = getenv("TMPDIR");
	std::string pattern =
	    std::string(base != NULL && base[0] != '\0' ? base : "/tmp") + "/velarion-test-XXXXXX";
	if (mkdtemp(pattern.data()) == NULL)
		ADD_FAILURE() << "cannot make a temporary directory from " << pattern;
	fPath = pattern;
}

TemporaryTree::~TemporaryTree()
{
	// FTW_DEPTH visits a directory after its contents, as remove fails on a non-empty one;
	// FTW_PHYS keeps the walk from following symbolic links.
	nftw(fPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TemporaryTree::Write(const std::string& relativePath, const std::string& contents) const
{
	std::string path = fPath + "/" + relativePath;
	// The search starts past the root's own slash: "a/b/f" makes a, then a/b. For a directory that
	// already exists mkdir just fails, which is ignored.
	for (size_t slash = path.find('/', fPath.size() + 1); slash != std::string::npos;
	     slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0700);
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file << contents;
	if (!file)
		ADD_FAILURE() << "cannot write " << path;
	return path;
}

std::string TemporaryTree::Read(const std::string& relativePath) const
{
	std::ifstream file(fPath + "/" + relativePath, std::ios::binary);
	std::stringstream contents;
	contents << file.rdbuf();
	return contents.str();
}
