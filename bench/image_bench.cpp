// What finding things in program images costs: the view looks its own file
// up by signature each time it is attached (FindApp reads the resource table
// of every loaded image), then reads its icon; the Deskbar re-creates each
// archived item through instantiate_object.

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include <Archivable.h>
#include <Entry.h>
#include <File.h>
#include <Message.h>
#include <Resources.h>
#include <Roster.h>

#include "BesideMe.h"

namespace {

void* load(const char* name)
{
	return dlopen(beside_me(name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void BM_FindApp(benchmark::State& state)
{
	if (load("Velarion") == NULL) {
		state.SkipWithError("cannot load Velarion");
		return;
	}
	entry_ref ref;
	for (auto _ : state) {
		status_t status = be_roster->FindApp("application/x-vnd.Velarion", &ref);
		benchmark::DoNotOptimize(status);
	}
}
BENCHMARK(BM_FindApp);

void BM_LoadDeskbarIcon(benchmark::State& state)
{
	std::string path = beside_me("Velarion");
	for (auto _ : state) {
		BFile file(path.c_str(), B_READ_ONLY);
		BResources resources(&file);
		size_t size = 0;
		const void* icon = resources.LoadResource('MSGG', "Deskbar Icon", &size);
		benchmark::DoNotOptimize(icon);
	}
}
BENCHMARK(BM_LoadDeskbarIcon);

void BM_InstantiateObject(benchmark::State& state)
{
	void* image = load("deskbar_test_item");
	auto make = image != NULL
	                ? reinterpret_cast<BArchivable* (*)()>(dlsym(image, "instantiate_deskbar_item"))
	                : NULL;
	if (make == NULL) {
		state.SkipWithError("cannot load deskbar_test_item");
		return;
	}
	BArchivable* original = make();
	BMessage archive;
	original->Archive(&archive, true);
	delete original;
	for (auto _ : state) {
		BArchivable* object = instantiate_object(&archive);
		benchmark::DoNotOptimize(object);
		delete object;
	}
}
BENCHMARK(BM_InstantiateObject);

} // namespace
