#ifndef VELARION_DRIVES_RAW_DEVICE_H
#define VELARION_DRIVES_RAW_DEVICE_H

#include <fcntl.h>
#include <unistd.h>

// A raw device opened read-only for one operation and closed at its end, on
// every way out.
class RawDevice
{
public:
	explicit RawDevice(const char* path) : fFD(open(path, O_RDONLY)) {}
	~RawDevice()
	{
		if (fFD >= 0)
			close(fFD);
	}

	RawDevice(const RawDevice&) = delete;
	RawDevice& operator=(const RawDevice&) = delete;

	// Negative when the device could not be opened.
	int FD() const { return fFD; }

private:
	int fFD;
};

#endif
