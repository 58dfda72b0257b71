#ifndef _BE_PRIVATE_SCSI_PASS_THROUGH_H
#define _BE_PRIVATE_SCSI_PASS_THROUGH_H

// How a raw device command becomes a Linux SG_IO request and how the answer
// comes back: pure functions, so that they can be checked without a drive.

#include <Drivers.h>
#include <scsi.h>

#include <scsi/sg.h>

#include <mutex>

namespace BPrivate {

// Fills request from command (the buffers stay the record's). Returns B_OK,
// or B_BAD_VALUE (EINVAL) for a record that SG_IO cannot carry (no command, a command longer
// than 16 bytes, a length without a buffer, a transfer of 4 GB or more).
status_t make_pass_through_request(raw_device_command& command, sg_io_hdr_t& request);

// Writes the outcome of a request that SG_IO carried out into command: the
// SCSI status as the device gave it; CAM_REQ_CMP when the transport succeeded
// and the whole transfer happened, CAM_DATA_RUN_ERR when less or more moved,
// CAM_CMD_TIMEOUT or CAM_REQ_CMP_ERR when the transport failed.
void take_pass_through_outcome(const sg_io_hdr_t& request, raw_device_command& command);

// What a drive's answers tell of its medium, for the media status request:
// a UNIT ATTENTION with ASC 0x28 (not ready to ready, the medium may have
// changed) on any command is a change, answered once; NOT READY with ASC
// 0x3A says the drive holds no medium, until the next change.
class MediaWatch
{
public:
	// Looks at the outcome of one request that SG_IO carried out.
	void See(const sg_io_hdr_t& request);
	// B_DEV_MEDIA_CHANGED once after a change, B_DEV_NO_MEDIA, or B_OK.
	status_t Take();

private:
	std::mutex fLock;
	bool fChanged = false;
	bool fNoMedium = false;
};

// The geometry of a device of the given SCSI peripheral device type.
void pass_through_geometry(int peripheralType, device_geometry& geometry);

} // namespace BPrivate

#endif
