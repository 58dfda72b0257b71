#ifndef _BE_INCLUDE_DRIVERS_H
#define _BE_INCLUDE_DRIVERS_H

#include <SupportDefs.h>

// Device requests of the Be form of ioctl.
enum {
	B_GET_GEOMETRY = 7,
	// buffer: a status_t, set to B_OK, B_DEV_NO_MEDIA, or B_DEV_MEDIA_CHANGED
	// once after the medium changed
	B_GET_MEDIA_STATUS = 15
};

// Device types of device_geometry::device_type; they follow the SCSI
// peripheral device types.
enum { B_DISK = 0, B_CD = 5 };

typedef struct
{
	uint32 bytes_per_sector;
	uint32 sectors_per_track;
	uint32 cylinder_count;
	uint32 head_count;
	uint8 device_type;
	bool removable;
	bool read_only;
	bool write_once;
} device_geometry;

// The Be form of ioctl: B_GET_GEOMETRY, B_GET_MEDIA_STATUS and
// B_RAW_DEVICE_COMMAND go to the driver of the device that fd is open on (a
// raw device file); every other
// request goes to the host's ioctl. size is the size of the record that
// buffer points to; a driver refuses a size that is not its record's. Returns
// 0 or more on success, -1 with errno set on failure.
int ioctl(int fd, uint32 op, void* buffer, size_t size);

#endif
