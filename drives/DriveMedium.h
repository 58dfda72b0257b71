#ifndef VELARION_DRIVES_DRIVE_MEDIUM_H
#define VELARION_DRIVES_DRIVE_MEDIUM_H

// What the system knows of the disc in each drive, by raw device path, and
// the speed commands that follow from it. DVD and BD drives take their read
// speed through SET STREAMING, and many ignore SET CD SPEED with such a disc
// in them; CD drives and CD discs get SET CD SPEED alone.
//
// The disc is read with GET CONFIGURATION once, whatever the answer, and
// again only after the media status request says it changed (the driver
// tells that from what it saw, at no command of its own). A drive that
// refuses SET STREAMING is not sent it again until its disc changes.
//
// The knowledge has a lock of its own, a leaf: it is never held across a
// drive command or while taking another lock, so any thread may call these
// holding cd_lock, settings_lock or nothing.

// SET CD SPEED with the factor on fd, open on the drive at path; then, when
// that drive holds a DVD or BD and has not refused it, SET STREAMING with the
// same factor. Returns SET CD SPEED's result.
int SetDriveSpeed(const char* path, int fd, int factor);

#endif
