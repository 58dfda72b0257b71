#ifndef _BE_KERNEL_EMULATED_DRIVE_H
#define _BE_KERNEL_EMULATED_DRIVE_H

#include <FileDescriptor.h>

#include "DeviceDriver.h"
#include "RawDeviceFile.h"

#include <mutex>

namespace BPrivate {

// A CD/DVD drive that a raw device file describes: it answers INQUIRY, MODE
// SENSE(10) of the capabilities page, SET CD SPEED, GET CONFIGURATION and SET
// STREAMING from its description. Its state (the current speed, the MODE
// SENSE requests seen, the medium last described) lives in this process, one
// state per raw file, shared by every descriptor open on it.
class EmulatedDrive : public DeviceDriver
{
public:
	EmulatedDrive(const std::string& path, const RawDeviceFile& description);

	status_t GetGeometry(device_geometry& geometry) override;
	status_t Command(raw_device_command& command) override;
	status_t GetMediaStatus(status_t& status) override;

	struct State;

private:
	struct Answer;

	Answer _Answer(const raw_device_command& command);
	uint16 _SpeedFor(uint16 asked) const;
	void _SetCurrent(uint16 speed);
	void _AppendToLog(const raw_device_command& command) const;

	RawDeviceFile fDescription;
	std::shared_ptr<State> fState;
	// The command log, opened at its first line and kept for the lines after
	// it: a driver lives as long as its raw file stays as it was.
	mutable std::mutex fLogLock;
	mutable FileDescriptor fLog;
	mutable bool fLogOpened = false;
};

} // namespace BPrivate

#endif
