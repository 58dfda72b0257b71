// Finding images by signature: the roster's FindApp, and instantiate_object,
// which re-creates an archived object from the image that its archive names.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <Archivable.h>
#include <Entry.h>
#include <Handler.h>
#include <Message.h>
#include <Path.h>
#include <Roster.h>

#include "ImageRun.h"

namespace {

const char kProbeSignature[] = "application/x-vnd.Velarion-probe";
const char kItemSignature[] = "application/x-vnd.Velarion-test-item";

// A failed ASSERT leaves only this helper, not the test that calls it. The handle is dropped
// without dlclose, so an image loaded here stays in the process for the tests that follow.
void load(const std::string& path)
{
	ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
}

BMessage archive_of(const char* className, const char* addOn)
{
	BMessage archive;
	archive.AddString("class", className);
	if (addOn != NULL)
		archive.AddString("add_on", addOn);
	return archive;
}

} // namespace

// The first look-up must run before anything in this process has loaded the probe. The rest shows
// that a match gives the image's own path and needs the whole signature: one more character at the
// end finds nothing.
TEST(Roster, FindAppFindsALoadedImageBySignature)
{
	entry_ref ref;
	EXPECT_EQ(be_roster->FindApp(kProbeSignature, &ref), B_LAUNCH_FAILED_APP_NOT_FOUND);

	load(BuiltProgram("image_probe"));
	ASSERT_EQ(be_roster->FindApp(kProbeSignature, &ref), B_OK);
	BPath path(&ref);
	EXPECT_STREQ(path.Path(), BuiltProgram("image_probe").c_str());

	// Signatures are MIME types, which ignore case.
	entry_ref upper;
	ASSERT_EQ(be_roster->FindApp("Application/X-Vnd.Velarion-Probe", &upper), B_OK);
	EXPECT_EQ(upper, ref);

	EXPECT_EQ(be_roster->FindApp("application/x-vnd.Velarion-probe2", &ref),
	          B_LAUNCH_FAILED_APP_NOT_FOUND);
	EXPECT_EQ(be_roster->FindApp(NULL, &ref), B_BAD_VALUE);
}

TEST(InstantiateObject, MakesTheObjectFromTheImageThatTheArchiveNames)
{
	BMessage unloaded = archive_of("TestItem", kItemSignature);
	// Not loaded yet: nothing carries the signature.
	EXPECT_EQ(instantiate_object(&unloaded), nullptr);

	void* image = dlopen(BuiltProgram("deskbar_test_item").c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(image, nullptr) << dlerror();
	// RTLD_LOCAL keeps the image's symbols out of the global scope, so the factory function is
	// looked up through the handle.
	auto make = reinterpret_cast<BHandler* (*)()>(dlsym(image, "instantiate_deskbar_item"));
	ASSERT_NE(make, nullptr);
	BHandler* original = make();
	BMessage archive;
	ASSERT_EQ(original->Archive(&archive, true), B_OK);
	// The original is gone before the archive is used, so the new object can only come from the
	// archive and the code in the still loaded image.
	delete original;

	BArchivable* object = instantiate_object(&archive);
	ASSERT_NE(object, nullptr);
	BHandler* handler = dynamic_cast<BHandler*>(object);
	ASSERT_NE(handler, nullptr);
	EXPECT_STREQ(handler->Name(), "TestItem");
	delete object;
}

TEST(InstantiateObject, RefusesArchivesThatDoNotLeadToTheirClass)
{
	// Both images are loaded first, so a refusal cannot come from a missing image except in the
	// case that asks for one. The first case pairs a real class with the wrong image: the class
	// must be found in the image named, not in just any loaded one.
	load(BuiltProgram("deskbar_test_item"));
	load(BuiltProgram("image_probe"));
	static const struct
	{
		const char* what;
		const char* className;
		const char* addOn;
	} kCases[] = {
	    {"an image without the class", "TestItem", kProbeSignature},
	    {"a class the image does not have", "NoSuchItem", kItemSignature},
	    {"a class name that is no name", "Test Item", kItemSignature},
	    {"a class name with an empty part", "::TestItem", kItemSignature},
	    {"a signature no image carries", "TestItem", "application/x-vnd.Nobody"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		BMessage archive = archive_of(c.className, c.addOn);
		EXPECT_EQ(instantiate_object(&archive), nullptr);
	}
	BMessage noClass;
	EXPECT_EQ(instantiate_object(&noClass), nullptr);
	EXPECT_EQ(instantiate_object(NULL), nullptr);
}
