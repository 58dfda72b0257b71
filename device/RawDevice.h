#ifndef VELARION_DEVICE_RAW_DEVICE_H
#define VELARION_DEVICE_RAW_DEVICE_H

#include <fcntl.h>
#include <unistd.h>

// A raw device opened read-only for one operation and closed at its end, on
// every way out, unless it is handed over with Release.
//
// Opened with O_NONBLOCK: a FIFO or a device node that is not ready where a
// raw file is expected must not block the thread that opens it (the window
// thread among them); the device requests then simply fail on it.
class RawDevice
{
public:
	explicit RawDevice(const char* path)
	    : fFD(path != NULL ? open(path, O_RDONLY | O_NONBLOCK) : -1)
	{
	}
	~RawDevice()
	{
		if (fFD >= 0)
			close(fFD);
	}

	RawDevice(const RawDevice&) = delete;
	RawDevice& operator=(const RawDevice&) = delete;

	// Negative when the device could not be opened.
	int FD() const { return fFD; }

	// Gives the descriptor up to the caller, who closes it from then on.
	int Release()
	{
		const int fd = fFD;
		fFD = -1;
		return fd;
	}

private:
	int fFD;
};

#endif
