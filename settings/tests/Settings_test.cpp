/*
 * Exercises the settings store that the whole process shares, checking both what it holds in
 * memory and what reaches its file. SetUp points the settings directory at a temporary folder and
 * empties the store, so cases share one SETTINGS object but no content. A typical case prepares a
 * file or leaves it out, calls LoadSettingsStore, then compares the store with the file as read
 * back through FileContent. The last case lets threads write, read and reload at once, with
 * settings_lock around their direct uses of the store.
 */
#include "settings/Settings.h"

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Autolock.h>

#include "StorageFixture.h"

namespace {

// The settings directory is a fresh one; the store, which lives as long as
// the process, starts each case empty.
class SettingsStoreTest : public testing::Test
{
protected:
	void SetUp() override
	{
		fEnvironment.Set("BE_SETTINGS_DIR", fTree.Path());
		fPath = fTree / "Velarion";
		BAutolock locker(settings_lock);
		// The store is still null before the first load of the process; a later case finds the
		// object that an earlier one left behind.
		if (SETTINGS != NULL) {
			SETTINGS->MakeEmpty();
			// MakeEmpty removes the fields but keeps the what code, so that is reset by itself.
			SETTINGS->what = 0;
		}
	}

	// The settings file as a message; empty when it is none.
	BMessage FileContent()
	{
		BMessage message;
		std::optional<std::string> bytes = ReadFile(fPath);
		if (bytes)
			message.Unflatten(bytes->data(), (ssize_t)bytes->size());
		return message;
	}

	// The count of two, together with the two lookups, rules out any further name in the message.
	void ExpectOnlyDefaults(const BMessage& message)
	{
		EXPECT_EQ(message.CountNames(B_ANY_TYPE), 2);
		int32 value = 0;
		EXPECT_EQ(message.FindInt32("RestoreAtStartUp", &value), B_OK);
		EXPECT_EQ(value, 1);
		EXPECT_EQ(message.FindInt32("UpdateInterval", &value), B_OK);
		EXPECT_EQ(value, -1);
	}

	TemporaryDirectory fTree;
	ScopedEnvironment fEnvironment;
	std::string fPath;
};

} // namespace

TEST_F(SettingsStoreTest, WithNoFileTheDefaultsAreWritten)
{
	LoadSettingsStore();
	ASSERT_NE(SETTINGS, nullptr);
	ExpectOnlyDefaults(FileContent());
	ExpectOnlyDefaults(*SETTINGS);
}

TEST_F(SettingsStoreTest, AValidFileIsLoadedAndNotRewritten)
{
	PSettings stored;
	stored.SetInt32("/dev/disk/scsi/0/0/0/0/raw", 8);
	stored.SetString("EMULATED OPTICAL DRIVE 1.00", "4 8 *");
	ASSERT_TRUE(stored.Save(fPath.c_str()));
	// The file is dated back, so that even a rewrite with identical bytes would show in its
	// modification time.
	struct utimbuf old = {1000000000, 1000000000};
	ASSERT_EQ(utime(fPath.c_str(), &old), 0);
	std::string bytes = ReadFile(fPath).value();

	LoadSettingsStore();
	{
		BAutolock locker(settings_lock);
		EXPECT_EQ(SETTINGS->GetInt32("/dev/disk/scsi/0/0/0/0/raw", -1), 8);
		EXPECT_STREQ(SETTINGS->GetString("EMULATED OPTICAL DRIVE 1.00"), "4 8 *");
		// The fallback 99 comes back because the name is absent: a file that loads well gets no
		// defaults added.
		EXPECT_EQ(SETTINGS->GetInt32("RestoreAtStartUp", 99), 99);
		EXPECT_EQ(SETTINGS->CountNames(B_ANY_TYPE), 2);
	}
	EXPECT_EQ(ReadFile(fPath), bytes);
	struct stat st;
	ASSERT_EQ(stat(fPath.c_str(), &st), 0);
	EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(SettingsStoreTest, AFileThatIsNoMessageIsOverwrittenWithTheDefaults)
{
	for (const char* content : {"", "RestoreAtStartUp = 1\n", "HMF1 but cut"}) {
		WriteFile(fPath, content);
		{
			// A failed load keeps what the store held. Without this step the second and third
			// content could pass on the defaults left by the round before.
			BAutolock locker(settings_lock);
			if (SETTINGS != NULL)
				SETTINGS->MakeEmpty();
		}
		LoadSettingsStore();
		ExpectOnlyDefaults(FileContent());
	}
}

TEST_F(SettingsStoreTest, ALaterLoadReloadsIntoTheSameStore)
{
	LoadSettingsStore();
	PSettings* first = SETTINGS;

	PSettings changed;
	changed.SetInt32("/dev/disk/a/raw", 4);
	ASSERT_TRUE(changed.Save(fPath.c_str()));
	LoadSettingsStore();
	EXPECT_EQ(SETTINGS, first);
	{
		BAutolock locker(settings_lock);
		EXPECT_EQ(SETTINGS->GetInt32("/dev/disk/a/raw", -1), 4);
		// The content is replaced, not merged.
		EXPECT_EQ(SETTINGS->GetInt32("RestoreAtStartUp", 99), 99);
	}

	// A load that fails keeps what the store held, adds the defaults and
	// saves it all.
	WriteFile(fPath, "damaged");
	LoadSettingsStore();
	EXPECT_EQ(SETTINGS, first);
	BMessage file = FileContent();
	// One speed entry kept from the earlier load, plus the two defaults.
	EXPECT_EQ(file.CountNames(B_ANY_TYPE), 3);
	int32 value = 0;
	EXPECT_EQ(file.FindInt32("/dev/disk/a/raw", &value), B_OK);
	EXPECT_EQ(value, 4);
}

TEST_F(SettingsStoreTest, ThreadsShareTheStoreUnderItsLock)
{
	LoadSettingsStore();

	const int kWriters = 3;
	const int kRounds = 50;
	std::atomic<bool> done{false};
	std::vector<std::thread> threads;
	threads.reserve(kWriters);
	for (int t = 0; t < kWriters; t++) {
		threads.emplace_back([t] {
			std::string key = "/dev/disk/drive" + std::to_string(t) + "/raw";
			for (int round = 1; round <= kRounds; round++) {
				// One hold of the lock covers both changes and the save, so store and file agree
				// whenever it is released. A reload between two rounds therefore loses no writer's
				// change.
				BAutolock locker(settings_lock);
				SETTINGS->SetInt32(key.c_str(), round);
				SETTINGS->SetString("EMULATED", (std::to_string(round) + " *").c_str());
				EXPECT_TRUE(SETTINGS->Save(kSettingsPath));
			}
		});
	}
	// A keeper-like reader, and a view attached again meanwhile.
	threads.emplace_back([&done] {
		while (!done.load()) {
			BAutolock locker(settings_lock);
			const char* list = SETTINGS->GetString("EMULATED");
			if (list != NULL) {
				EXPECT_EQ(list[strlen(list) - 1], '*');
			}
		}
	});
	threads.emplace_back([] {
		for (int i = 0; i < 10; i++)
			LoadSettingsStore();
	});
	for (int t = 0; t < kWriters; t++)
		threads[t].join();
	// Set once the writers are done, so the reader runs alongside them to the end, and before its
	// join, which would otherwise wait forever.
	done = true;
	for (size_t t = kWriters; t < threads.size(); t++)
		threads[t].join();

	// Every writer's last change is in the store and in the file.
	BMessage file = FileContent();
	for (int t = 0; t < kWriters; t++) {
		std::string key = "/dev/disk/drive" + std::to_string(t) + "/raw";
		int32 value = 0;
		EXPECT_EQ(file.FindInt32(key.c_str(), &value), B_OK);
		EXPECT_EQ(value, kRounds);
	}
}
