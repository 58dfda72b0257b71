/*
 * Translates between Be raw device commands and the header of Linux's SG_IO.
 * make_pass_through_request fills the header before the call, and take_pass_through_outcome turns
 * the finished header into a CAM status. MediaWatch picks disc changes and missing discs out of
 * the sense data and holds them until asked. The header points into the command's own buffers, so
 * these must stay valid until the request is done.
 */
#include <ScsiPassThrough.h>

#include "DeviceDriver.h"

#include <CAM.h>
#include <scsi.h>

#include <climits>
#include <cstring>

namespace BPrivate {

namespace {

// Host adapter and driver codes of sg_io_hdr that this mapping looks at.
const unsigned short kHostOk = 0x00;
const unsigned short kHostNoConnect = 0x01;
const unsigned short kHostTimeOut = 0x03;
const unsigned short kDriverTimeout = 0x06;
// sense data was written; no transport error
const unsigned short kDriverSense = 0x08;
const unsigned short kDriverStatusMask = 0x0F;

const unsigned char kNotReady = 0x02;
const unsigned char kUnitAttention = 0x06;
const unsigned char kMediumMayHaveChanged = 0x28;
const unsigned char kMediumNotPresent = 0x3A;

// The sense key and additional sense code of the sense data that a request
// wrote; false when there is none.
bool sense_codes(const sg_io_hdr_t& request, unsigned char& key, unsigned char& code)
{
	return request.status == SCSI_STATUS_CHECK_CONDITION &&
	       get_sense_codes(request.sbp, request.sb_len_wr, &key, &code);
}

} // namespace

status_t make_pass_through_request(raw_device_command& command, sg_io_hdr_t& request)
{
	// dxfer_len is an unsigned int, so a longer transfer is refused here rather than cut by the
	// cast below.
	if (!raw_device_command_is_well_formed(command) || command.data_length > UINT_MAX)
		return B_BAD_VALUE;

	memset(&request, 0, sizeof(request));
	request.interface_id = 'S';
	request.cmdp = command.command;
	request.cmd_len = command.command_length;

	if (command.data_length == 0)
		request.dxfer_direction = SG_DXFER_NONE;
	else if ((command.flags & B_RAW_DEVICE_DATA_IN) != 0)
		request.dxfer_direction = SG_DXFER_FROM_DEV;
	else
		request.dxfer_direction = SG_DXFER_TO_DEV;
	request.dxferp = command.data_length > 0 ? command.data : NULL;
	request.dxfer_len = static_cast<unsigned int>(command.data_length);

	request.sbp = static_cast<unsigned char*>(command.sense_data);
	// mx_sb_len is a single byte: without the cap a buffer of 256 bytes would be passed as 0.
	request.mx_sb_len = static_cast<unsigned char>(
	    command.sense_data_length > UCHAR_MAX ? UCHAR_MAX : command.sense_data_length);

	// Microseconds to milliseconds, rounded up so that a time-out is never cut.
	const bigtime_t timeout = command.timeout <= 0 ? B_RAW_DEVICE_DEFAULT_TIMEOUT : command.timeout;
	// 1500 microseconds give 1 + 1 = 2 milliseconds. Rounding by the remainder also avoids the
	// overflow that adding 999 first could cause.
	const bigtime_t milliseconds = timeout / 1000 + (timeout % 1000 != 0 ? 1 : 0);
	request.timeout = milliseconds > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(milliseconds);
	return B_OK;
}

void take_pass_through_outcome(const sg_io_hdr_t& request, raw_device_command& command)
{
	command.scsi_status = request.status;

	unsigned short driverStatus = request.driver_status & kDriverStatusMask;
	// The order matters: a transport failure may also leave a residue, so resid is looked at last.
	// Sense data alone is no failure here: driver status 0x08 with nothing left over gives
	// CAM_REQ_CMP, and the caller learns of the check condition from scsi_status.
	if (request.host_status == kHostTimeOut || driverStatus == kDriverTimeout)
		command.cam_status = CAM_CMD_TIMEOUT;
	else if (request.host_status == kHostNoConnect)
		command.cam_status = CAM_DEV_NOT_THERE;
	else if (request.host_status != kHostOk || (driverStatus & ~kDriverSense) != 0)
		command.cam_status = CAM_REQ_CMP_ERR;
	else if (request.resid != 0)
		command.cam_status = CAM_DATA_RUN_ERR;
	else
		command.cam_status = CAM_REQ_CMP;
}

void MediaWatch::See(const sg_io_hdr_t& request)
{
	unsigned char key = 0;
	unsigned char code = 0;
	if (!sense_codes(request, key, code))
		return;
	std::lock_guard<std::mutex> locker(fLock);
	// A possible change clears the missing disc, but a missing disc leaves a pending change in
	// place, so Take() reports the change first.
	if (key == kUnitAttention && code == kMediumMayHaveChanged) {
		fChanged = true;
		fNoMedium = false;
	} else if (key == kNotReady && code == kMediumNotPresent) {
		fNoMedium = true;
	}
}

status_t MediaWatch::Take()
{
	std::lock_guard<std::mutex> locker(fLock);
	// A change is reported once, while a missing disc is reported on every call until See() notes
	// a possible change.
	if (fChanged) {
		fChanged = false;
		return B_DEV_MEDIA_CHANGED;
	}
	if (fNoMedium)
		return B_DEV_NO_MEDIA;
	return B_OK;
}

void pass_through_geometry(int peripheralType, device_geometry& geometry)
{
	// Be device types follow the SCSI peripheral types.
	const bool isCD = peripheralType == B_CD;
	// Fields that are not set below stay 0.
	memset(&geometry, 0, sizeof(geometry));
	geometry.bytes_per_sector = isCD ? 2048 : 512;
	geometry.sectors_per_track = 1;
	geometry.head_count = 1;
	geometry.device_type = static_cast<uint8>(peripheralType & 0x1F);
	geometry.removable = true;
	geometry.read_only = isCD;
}

} // namespace BPrivate
