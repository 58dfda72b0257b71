#ifndef VELARION_DEVICE_TESTS_DEVICE_FIXTURE_H
#define VELARION_DEVICE_TESTS_DEVICE_FIXTURE_H

#include <DriverTesting.h>

#include <gtest/gtest.h>

#include <KernelTemporaryTree.h>
#include <OutputCapture.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A raw device file with a scripted device behind it, open read-only as the
// system opens it, and standard output captured for the status lines.
class ScriptedDrive : public ::testing::Test
{
protected:
	void SetUp() override
	{
		fPath = fTree.Write("dev/disk/scsi/0/0/0/0/raw", "");
		fDevice = std::make_unique<BPrivate::ScriptedDevice>(fPath.c_str());
		fFD = open(fPath.c_str(), O_RDONLY);
		ASSERT_GE(fFD, 0);
		fOutput = std::make_unique<OutputCapture>();
	}

	void TearDown() override
	{
		fOutput.reset();
		close(fFD);
	}

	// What was printed since the test began, or since the last call.
	std::string Output() { return fOutput->Take(); }

	static BPrivate::ScriptedAnswer Answer(int ioctlResult, uint8 camStatus, uint8 scsiStatus,
	                                       std::vector<uint8> data = {})
	{
		BPrivate::ScriptedAnswer answer;
		answer.ioctlResult = ioctlResult;
		answer.camStatus = camStatus;
		answer.scsiStatus = scsiStatus;
		answer.data = std::move(data);
		return answer;
	}

	// A MODE SENSE answer with the given maximum and current speed.
	static BPrivate::ScriptedAnswer Speeds(uint16 maximum, uint16 current)
	{
		std::vector<uint8> data(28, 0);
		data[8] = 0x2A;
		data[16] = uint8(maximum >> 8);
		data[17] = uint8(maximum);
		data[22] = uint8(current >> 8);
		data[23] = uint8(current);
		return Answer(0, CAM_REQ_CMP, 0, data);
	}

	std::vector<BPrivate::ScriptedRequest> Requests() const { return fDevice->Requests(); }

	TemporaryTree fTree;
	std::string fPath;
	std::unique_ptr<BPrivate::ScriptedDevice> fDevice;
	int fFD = -1;
	std::unique_ptr<OutputCapture> fOutput;
};

// The number of descriptors this process has open, less those on the file
// at `except` (an emulated drive keeps its log open for its next line).
inline int CountOpenDescriptors(const std::string& except = "")
{
	int count = 0;
	for (int fd = 0; fd < 1024; fd++) {
		if (fcntl(fd, F_GETFD) == -1)
			continue;
		char link[64];
		char target[4096];
		snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
		ssize_t length = readlink(link, target, sizeof(target));
		if (except.empty() || length < 0 || std::string(target, size_t(length)) != except)
			count++;
	}
	return count;
}

#endif
