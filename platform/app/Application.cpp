/*
 * Keeps the process's application in be_app, runs its loop in the thread that calls Run, and lets
 * a failure noted during the run decide the exit status. The first application with a usable
 * signature claims be_app and gives it up when destroyed.
 */
#include <Application.h>

#include <string.h>
#include <unistd.h>

#include <atomic>

#include <LoadedImages.h>
#include <ResourceFile.h>
#include <Roster.h>
#include <TypeConstants.h>

BApplication* be_app = NULL;

namespace {

std::atomic<bool> sProgramFailed(false);

} // namespace

void BPrivate::fail_program()
{
	sProgramFailed = true;
}

extern "C" int _be_program_exit_status(int mainStatus)
{
	// A non-zero status from main wins: 3 stays 3, while 0 becomes 1 after fail_program.
	return mainStatus != 0 ? mainStatus : sProgramFailed ? 1 : 0;
}

BApplication::BApplication(const char* signature)
    : BLooper(signature), fSignature(signature != NULL ? signature : ""), fInitStatus(B_OK)
{
	// A refused application leaves be_app alone; the caller learns of it from InitCheck.
	if (signature == NULL || signature[0] == '\0')
		fInitStatus = B_BAD_VALUE;
	else if (be_app != NULL)
		fInitStatus = B_ALREADY_RUNNING;
	else
		be_app = this;
}

BApplication::~BApplication()
{
	// A refused second application must not clear the first one's pointer.
	if (be_app == this)
		be_app = NULL;
}

status_t BApplication::InitCheck() const
{
	return fInitStatus;
}

thread_id BApplication::Run()
{
	_RunInThisThread();
	return find_thread(NULL);
}

void BApplication::Quit()
{
	// Ends Run; whoever made the application deletes it.
	_EndLoop();
}

bool BApplication::QuitRequested()
{
	return true;
}

status_t BApplication::GetAppInfo(app_info* info) const
{
	if (info == NULL)
		return B_BAD_VALUE;

	std::string path = BPrivate::running_program_path();
	status_t status = get_ref_for_path(path.c_str(), &info->ref);
	if (status != B_OK)
		return status;

	// The launch flags come from the program file, as the roster would have
	// read them when it launched the program.
	info->flags = B_SINGLE_LAUNCH;
	BPrivate::ResourceTable resources;
	// Without a readable flags resource of exactly four bytes, B_SINGLE_LAUNCH stands.
	if (BPrivate::read_resource_file(path.c_str(), &resources) == B_OK) {
		const BPrivate::ResourceItem* flags = resources.Find('APPF', "BEOS:APP_FLAGS");
		if (flags != NULL && flags->data.size() == sizeof(uint32))
			memcpy(&info->flags, flags->data.data(), sizeof(uint32));
	}

	info->thread = Thread();
	info->team = getpid();
	// strncpy writes no NUL when the signature fills the field, so the last byte is set
	// separately.
	strncpy(info->signature, fSignature.c_str(), sizeof(info->signature) - 1);
	info->signature[sizeof(info->signature) - 1] = '\0';
	return B_OK;
}
