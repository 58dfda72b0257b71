#ifndef _BE_INCLUDE_SCSI_H
#define _BE_INCLUDE_SCSI_H

#include <Drivers.h>
#include <OS.h>

// The raw device command request of the Be form of ioctl: one SCSI command
// (for an ATAPI drive, one packet command) for the device that fd is open on.
enum { B_RAW_DEVICE_COMMAND = 10102 };

// raw_device_command::flags
enum {
	// data comes from the device; without it, data (if any) goes to it
	B_RAW_DEVICE_DATA_IN = 0x01,
	// a shorter transfer than data_length is no error
	B_RAW_DEVICE_SHORT_READ_VALID = 0x04
};

// raw_device_command::scsi_status: the device's status byte.
enum {
	SCSI_STATUS_GOOD = 0x00,
	// the command failed; its sense data says why
	SCSI_STATUS_CHECK_CONDITION = 0x02
};

// How long a raw device command may take, in microseconds: what the drive
// layer asks for, and what a record that gives no time-out (0) gets. A drive
// that spins up a disc may take long, not forever.
static const bigtime_t B_RAW_DEVICE_DEFAULT_TIMEOUT = 60000000;

// The sense key and additional sense code of fixed-format (response code
// 0x70 or 0x71) or descriptor-format (0x72 or 0x73) sense data, of which
// length bytes are valid; false, with neither written, when it holds none.
static inline bool get_sense_codes(const uint8* sense, size_t length, uint8* key, uint8* code)
{
	if (sense == NULL || length < 3)
		return false;
	switch (sense[0] & 0x7F) {
	case 0x70:
	case 0x71:
		if (length < 13)
			return false;
		*key = sense[2] & 0x0F;
		*code = sense[12];
		return true;
	case 0x72:
	case 0x73:
		*key = sense[1] & 0x0F;
		*code = sense[2];
		return true;
	default:
		return false;
	}
}

// Multi-byte fields are in the host's byte order. On a 64-bit host the record
// has its natural layout (64 bytes), so callers pass sizeof(raw_device_command).
typedef struct
{
	uint8 command[16];
	uint8 command_length;
	uint8 flags;
	// written by the driver: the device's status byte, SCSI_STATUS_*
	uint8 scsi_status;
	// written by the driver: a CAM_* code (CAM.h)
	uint8 cam_status;
	void* data;
	size_t data_length;
	void* sense_data;
	size_t sense_data_length;
	// microseconds
	bigtime_t timeout;
} raw_device_command;

#endif
