#ifndef VELARION_TESTS_SUPPORT_KERNEL_EVENTUALLY_H
#define VELARION_TESTS_SUPPORT_KERNEL_EVENTUALLY_H

#include <OS.h>

// Polls a condition until it holds or about ten seconds have passed; returns
// whether it holds. For waiting on a state another thread reaches, never for
// asserting how long something takes.
template <typename Condition> bool Eventually(Condition condition)
{
	for (int i = 0; i < 2000; i++) {
		if (condition())
			return true;
		snooze(5000);
	}
	return condition();
}

#endif
