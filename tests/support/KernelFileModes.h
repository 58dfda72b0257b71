#ifndef VELARION_TESTS_SUPPORT_KERNEL_FILE_MODES_H
#define VELARION_TESTS_SUPPORT_KERNEL_FILE_MODES_H

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Root reads every file and folder whatever their modes say. For as long as
// this lives, the calling thread is held to the modes as any user is: its
// effective capabilities lose the two that override them, and get them back
// afterwards. Capabilities belong to each thread, so only work done on this
// thread is affected. For anyone but root it changes nothing.
class FileModesApply
{
public:
	FileModesApply()
	{
		__user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
		if (syscall(SYS_capget, &header, fSaved) != 0)
			return;
		__user_cap_data_struct held[2] = {fSaved[0], fSaved[1]};
		held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
		fChanged = syscall(SYS_capset, &header, held) == 0;
	}

	~FileModesApply()
	{
		__user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
		if (fChanged)
			syscall(SYS_capset, &header, fSaved);
	}

	FileModesApply(const FileModesApply&) = delete;
	FileModesApply& operator=(const FileModesApply&) = delete;

private:
	__user_cap_data_struct fSaved[2] = {};
	bool fChanged = false;
};

#endif
