#ifndef _BE_INCLUDE_CAM_H
#define _BE_INCLUDE_CAM_H

// Completion codes of the transport (raw_device_command::cam_status).
enum {
	// the request completed
	CAM_REQ_CMP = 0x01,
	// the request completed with an error
	CAM_REQ_CMP_ERR = 0x04,
	// the device is in use by another program
	CAM_BUSY = 0x05,
	// the request was refused
	CAM_REQ_INVALID = 0x06,
	// the device could not be reached
	CAM_DEV_NOT_THERE = 0x08,
	// the command did not end within its time-out
	CAM_CMD_TIMEOUT = 0x0B,
	// data overrun or underrun: more or less data moved than asked
	CAM_DATA_RUN_ERR = 0x12
};

#endif
