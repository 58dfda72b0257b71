/*
 * Checks how the settings store is created, loaded, given its defaults and shared between threads,
 * using real files in a temporary directory. The fixture points BE_SETTINGS_DIR at that directory,
 * so loads and saves of kSettingsPath reach the file at fPath, which the cases write, damage and
 * read back as a message. SETTINGS outlives each case, so SetUp empties it instead of deleting it.
 * Threads that share it hold settings_lock across a change and its Save, and the load without read
 * permission runs in a child process.
 */
#include "settings/Settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Autolock.h>

#include "OutputCapture.h"
#include "StorageFixture.h"

namespace {

const uid_t kOtherUser = 65534; // nobody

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
		if (SETTINGS != NULL) {
			SETTINGS->MakeEmpty();
			SETTINGS->what = 0;
		}
	}

	// The settings file as a message; empty when it is none.
	BMessage FileContent()
	{
		BMessage message;
		std::optional<std::string> bytes = ReadFile(fPath);
		// Neither a missing file nor bytes that do not unflatten fail here; the callers' checks of
		// the names do.
		if (bytes)
			message.Unflatten(bytes->data(), (ssize_t)bytes->size());
		return message;
	}

	void ExpectOnlyDefaults(const BMessage& message)
	{
		// The count comes first so that an entry left over beside the two defaults fails as well.
		EXPECT_EQ(message.CountNames(B_ANY_TYPE), 2);
		int32 value = 0;
		EXPECT_EQ(message.FindInt32("RestoreAtStartUp", &value), B_OK);
		EXPECT_EQ(value, 1);
		EXPECT_EQ(message.FindInt32("UpdateInterval", &value), B_OK);
		EXPECT_EQ(value, -1);
	}

	// Declared before fEnvironment and so destroyed after it.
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
	// A fixed old time makes a rewrite visible even if it wrote the very same bytes.
	struct utimbuf old = {1000000000, 1000000000};
	ASSERT_EQ(utime(fPath.c_str(), &old), 0);
	std::string bytes = ReadFile(fPath).value();

	LoadSettingsStore();
	{
		BAutolock locker(settings_lock);
		EXPECT_EQ(SETTINGS->GetInt32("/dev/disk/scsi/0/0/0/0/raw", -1), 8);
		EXPECT_STREQ(SETTINGS->GetString("EMULATED OPTICAL DRIVE 1.00"), "4 8 *");
		// 99 differs from the default of 1, so getting it back proves that the key is absent.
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
			// A failed load keeps what the store held, so without this the defaults of the
			// previous round would still be there and hide a load that set none.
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
	// The kept drive entry and the two defaults: 1 + 2 = 3.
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
	// Atomic because the reader tests it without holding the lock.
	std::atomic<bool> done{false};
	std::vector<std::thread> threads;
	threads.reserve(kWriters);
	for (int t = 0; t < kWriters; t++) {
		// t is captured by value, since the loop changes it while the thread runs.
		threads.emplace_back([t] {
			std::string key = "/dev/disk/drive" + std::to_string(t) + "/raw";
			for (int round = 1; round <= kRounds; round++) {
				// Held over both changes and the Save: a reload in between would replace the store
				// with the file's older content and lose them.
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
			// NULL until a writer has stored its first list; after that each text ends in "*",
			// such as "7 *".
			if (list != NULL) {
				EXPECT_EQ(list[strlen(list) - 1], '*');
			}
		}
	});
	threads.emplace_back([] {
		for (int i = 0; i < 10; i++)
			LoadSettingsStore();
	});
	// The writers are joined first. The reader loops until done is set, so joining it before that
	// would never return.
	for (int t = 0; t < kWriters; t++)
		threads[t].join();
	done = true;
	for (size_t t = kWriters; t < threads.size(); t++)
		threads[t].join();

	// Every writer's last change is in the store and in the file.
	BMessage file = FileContent();
	for (int t = 0; t < kWriters; t++) {
		std::string key = "/dev/disk/drive" + std::to_string(t) + "/raw";
		int32 value = 0;
		EXPECT_EQ(file.FindInt32(key.c_str(), &value), B_OK);
		// Each Save writes the whole store, so the last one, whichever writer made it, holds round
		// 50 of all three.
		EXPECT_EQ(value, kRounds);
	}
}

TEST_F(SettingsStoreTest, ADamagedFileIsKeptBesideItselfBeforeTheDefaultsReplaceIt)
{
	PSettings choices;
	choices.SetInt32("/dev/disk/scsi/0/0/0/0/raw", 8);
	choices.SetString("EMULATED OPTICAL DRIVE 1.00", "4 8 16 *");
	std::string whole(size_t(choices.FlattenedSize()), '\0');
	ASSERT_EQ(choices.Flatten(whole.data(), ssize_t(whole.size())), B_OK);
	std::string copy = fPath + kDamagedSettingsSuffix;
	const struct
	{
		const char* name;
		std::string content;
		const char* olderCopy; // NULL: none
	} kCases[] = {
	    {"a text", "RestoreAtStartUp = 1\n", NULL},
	    {"empty", "", NULL},
	    {"a message cut short, over an older copy", whole.substr(0, whole.size() - 5), "older"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.name);
		// Removes the previous round's copy, so that the one compared below was made by this load.
		std::filesystem::remove(copy);
		if (c.olderCopy != NULL)
			WriteFile(copy, c.olderCopy);
		WriteFile(fPath, c.content);
		OutputCapture errors(STDERR_FILENO);
		LoadSettingsStore();
		EXPECT_EQ(errors.Take(), "Velarion: the settings file " + fPath +
		                             " is damaged; it is kept as " + copy +
		                             ", and the defaults are used\n");
		// In the last case this also shows that the new copy replaced "older".
		EXPECT_EQ(ReadFile(copy), c.content);
		ExpectOnlyDefaults(FileContent());
		ExpectOnlyDefaults(*SETTINGS);

		// Loaded now, it is said no more.
		LoadSettingsStore();
		EXPECT_EQ(errors.Take(), "");
		EXPECT_EQ(ReadFile(copy), c.content);
	}
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsSaidAndLeftAsItIs)
{
	PSettings choices;
	choices.SetInt32("/dev/disk/scsi/0/0/0/0/raw", 8);
	ASSERT_TRUE(choices.Save(fPath.c_str()));
	// Read while the mode still allows it, for the comparison at the end.
	std::string bytes = ReadFile(fPath).value();
	ASSERT_EQ(chmod(fPath.c_str(), 0), 0);

	// Root reads any file: the user who cannot is another one.
	int ends[2];
	ASSERT_EQ(pipe(ends), 0);
	if (geteuid() == 0) {
		// The directory changes owner too, so that its belonging to root is not what keeps the
		// child from replacing the file.
		for (const std::string& path : {fTree.Path(), fPath})
			ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
	}
	// A process of its own, because a root process that gives up its user id this way cannot take
	// it back for the later cases.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		dup2(ends[1], STDERR_FILENO);
		// The group goes first: once the user is no longer root, setgid would be refused.
		if (geteuid() == 0 && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
			_exit(3);
		LoadSettingsStore();
		// Ends the child at once, without returning into the test runner.
		_exit(0);
	}
	// The read loop below sees the end of the pipe only when no writing end is open, this
	// process's own included.
	close(ends[1]);
	int status = -1;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	std::string said;
	char buffer[4096];
	ssize_t got;
	while ((got = read(ends[0], buffer, sizeof(buffer))) > 0)
		said.append(buffer, size_t(got));
	close(ends[0]);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(said, "Velarion: cannot read the settings file " + fPath +
	                    ": you may not read it; the defaults are used, and the file is left as it "
	                    "is\n");
	struct stat st;
	ASSERT_EQ(stat(fPath.c_str(), &st), 0);
	// Still mode 0, so the file was not replaced by one with other permissions.
	EXPECT_EQ(st.st_mode & 07777, 0u);
	// Lets a run without root read the file again.
	ASSERT_EQ(chmod(fPath.c_str(), 0600), 0);
	EXPECT_EQ(ReadFile(fPath), bytes);
	EXPECT_FALSE(std::filesystem::exists(fPath + kDamagedSettingsSuffix));
}
