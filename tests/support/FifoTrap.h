#ifndef VELARION_TESTS_SUPPORT_FIFO_TRAP_H
#define VELARION_TESTS_SUPPORT_FIFO_TRAP_H

#include <functional>
#include <string>

// A FIFO where a file is expected: opening it without O_NONBLOCK blocks
// until the other end comes, which nothing in a test ever is.

// Makes a FIFO at path (its directories must exist); false when it cannot.
bool MakeFifo(const std::string& path);

// Runs action on a thread of its own and tells whether it returned within
// ten seconds, with no peer on the FIFO. When it did not, both ends are
// opened and closed, which frees a reader or writer blocked on it, and the action is
// waited for before false is returned, so that a fault fails the test instead
// of hanging it.
bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& action);

#endif
