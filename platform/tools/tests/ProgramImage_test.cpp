// A program image runs as a program and loads as an add-on; either way its
// constructors have run before anything of it is used.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ImageRun.h"

TEST(ProgramImage, RunRunsConstructorsThenMainWithArgumentsAndEnvironment)
{
	ProgramResult result = RunProgram({BuiltProgram("image_probe"), "one", "two words"},
	                                  {{"IMAGE_PROBE", "set"}, {"IMAGE_PROBE_DESTRUCTOR", "1"}});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "constructor runs 1\n"
	                      "aligned 0.5\n"
	                      "argument one\n"
	                      "argument two words\n"
	                      "environment set\n"
	                      "destructor ran\n");
}

TEST(ProgramImage, RunGivesMainsResultAsTheExitStatus)
{
	ProgramResult result = RunProgram({BuiltProgram("image_probe"), "fail"});
	EXPECT_EQ(result.status, 3) << result.err;
	EXPECT_EQ(result.out, "constructor runs 1\naligned 0.5\nargument fail\nenvironment (none)\n");
}

TEST(ProgramImage, LoadRunsConstructorsOnceAndExportsItsFunctions)
{
	void* image = dlopen(BuiltProgram("image_probe").c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(image, nullptr) << dlerror();
	auto runs = reinterpret_cast<int (*)()>(dlsym(image, "image_probe_constructor_runs"));
	ASSERT_NE(runs, nullptr) << dlerror();
	EXPECT_EQ(runs(), 1);
	// Images are never unloaded while a process runs; neither here.
}

TEST(ProgramImage, CarriesItsResources)
{
	ProgramResult result = RunProgram({BuiltProgram("beres"), "list", BuiltProgram("image_probe")});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "'MIMS' 1 \"BEOS:APP_SIG\" 33\n");
}
