// The raw device command channel: one packet command per request, handed to
// the drive's driver with the raw device command request, its outcome reduced
// to 0 or -1.

#include "device/RawCommand.h"

#include <CAM.h>
#include <scsi.h>

#include <stdio.h>
#include <string.h>

namespace {

const size_t kSenseLength = 32;

// The sense key of fixed or descriptor-format sense data; 0 when there is
// none.
unsigned char SenseKey(const unsigned char* sense)
{
	uint8 key = 0;
	uint8 code = 0;
	return get_sense_codes(sense, kSenseLength, &key, &code) ? key : 0;
}

int SendRequest(int device, void* data, unsigned long dataLength, const unsigned char* command,
                unsigned long commandLength, uint8 flags, unsigned char* senseKey,
                bool* unreachable)
{
	if (senseKey != NULL)
		*senseKey = 0;
	if (unreachable != NULL)
		*unreachable = false;
	if (device < 0)
		return -1;

	raw_device_command record;
	if (command == NULL || commandLength > sizeof(record.command))
		return -1;

	// Each request has a sense area of its own, empty on the way in, so that
	// whatever it holds afterwards came from this request.
	unsigned char sense[kSenseLength];
	memset(sense, 0, sizeof(sense));

	memset(&record, 0, sizeof(record));
	record.command_length = static_cast<uint8>(commandLength);
	record.data = data;
	record.data_length = dataLength;
	record.flags = flags;
	memcpy(record.command, command, commandLength);
	record.sense_data = sense;
	record.sense_data_length = sizeof(sense);
	record.timeout = B_RAW_DEVICE_DEFAULT_TIMEOUT;

	int result = ioctl(device, B_RAW_DEVICE_COMMAND, &record, sizeof(record));
	if (unreachable != NULL)
		*unreachable = result == -1 &&
		               (record.cam_status == CAM_DEV_NOT_THERE || record.cam_status == CAM_BUSY);

	// An under- or overrun still carried the command to the drive, whatever
	// the request itself reported.
	bool delivered =
	    (result != -1 && record.cam_status == CAM_REQ_CMP) || record.cam_status == CAM_DATA_RUN_ERR;
	if (!delivered)
		return -1;

	if (record.scsi_status != SCSI_STATUS_GOOD) {
		if (senseKey != NULL && record.scsi_status == SCSI_STATUS_CHECK_CONDITION)
			*senseKey = SenseKey(sense);
		printf("<SCSI Status: %02x>\n", record.scsi_status);
		// Out at once, even when standard output is a pipe or a file: the
		// line is of use only while the drive misbehaves.
		fflush(stdout);
		return -1;
	}
	return 0;
}

} // namespace

int SendATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
              unsigned long commandLength)
{
	return SendRequest(device, data, dataLength, command, commandLength, 0, NULL, NULL);
}

int GetATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
             unsigned long commandLength)
{
	return SendRequest(device, data, dataLength, command, commandLength,
	                   B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID, NULL, NULL);
}

int SendATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
              unsigned long commandLength, unsigned char* senseKey, bool* unreachable)
{
	return SendRequest(device, data, dataLength, command, commandLength, 0, senseKey, unreachable);
}

int GetATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
             unsigned long commandLength, unsigned char* senseKey, bool* unreachable)
{
	return SendRequest(device, data, dataLength, command, commandLength,
	                   B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID, senseKey, unreachable);
}
