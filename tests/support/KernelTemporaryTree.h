#ifndef VELARION_TESTS_SUPPORT_KERNEL_TEMPORARY_TREE_H
#define VELARION_TESTS_SUPPORT_KERNEL_TEMPORARY_TREE_H

#include <string>

// A directory of its own for one test, removed with everything in it when the
// object goes.
class TemporaryTree
{
public:
	TemporaryTree();
	~TemporaryTree();
	TemporaryTree(const TemporaryTree&) = delete;
	TemporaryTree& operator=(const TemporaryTree&) = delete;

	const std::string& Path() const { return fPath; }

	// Writes a file below the tree (making the directories on the way) and
	// returns its absolute path.
	std::string Write(const std::string& relativePath, const std::string& contents) const;

	// Reads a file below the tree; empty when there is none.
	std::string Read(const std::string& relativePath) const;

private:
	std::string fPath;
};

#endif
