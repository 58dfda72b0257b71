// The program image loaded as the Deskbar loads it: each call of its add-on
// entry makes a view of its own, with a keeper thread of its own.

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <View.h>

#include "ImageRun.h"

namespace {

// The threads of this process that carry the keeper's name.
int keeper_threads()
{
	int count = 0;
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == NULL)
		return -1;
	while (struct dirent* task = readdir(tasks)) {
		std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
		std::string name;
		if (std::getline(comm, name) && name == "AutoUpdate_func")
			count++;
	}
	closedir(tasks);
	return count;
}

// A thread that has ended may still be leaving the kernel's list a moment.
bool keeper_threads_become(int count)
{
	for (int round = 0; round < 500; round++) {
		if (keeper_threads() == count)
			return true;
		usleep(10000);
	}
	return false;
}

} // namespace

TEST(VelarionAddOn, EachCallOfTheEntryMakesAViewWithAKeeperOfItsOwn)
{
	// Loaded for good, as the Deskbar keeps it.
	void* image = dlopen(BuiltProgram("Velarion").c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(image, nullptr) << dlerror();
	auto instantiate = reinterpret_cast<BView* (*)()>(dlsym(image, "instantiate_deskbar_item"));
	ASSERT_NE(instantiate, nullptr) << dlerror();

	ASSERT_EQ(keeper_threads(), 0);
	std::unique_ptr<BView> first(instantiate());
	std::unique_ptr<BView> second(instantiate());
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(first.get(), second.get());
	EXPECT_STREQ(first->Name(), "VelarionDeskbarView");
	EXPECT_STREQ(second->Name(), "VelarionDeskbarView");
	EXPECT_EQ(keeper_threads(), 2);

	// Deleting a view ends its keeper, and only its own.
	first.reset();
	EXPECT_TRUE(keeper_threads_become(1)) << keeper_threads();
	second.reset();
	EXPECT_TRUE(keeper_threads_become(0)) << keeper_threads();
}
