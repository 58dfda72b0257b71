#ifndef VELARION_DEVICE_ATAPI_H
#define VELARION_DEVICE_ATAPI_H

// The drive command layer: ATAPI packet commands sent to a CD/DVD drive
// through its raw device file, and the drive speeds they read and set.
//
// Every command takes a descriptor that the caller opened read-only on the
// drive's raw device file and leaves it open; -1 stands for no device and
// fails without a request. A command returns 0 when the drive carried it
// out, -1 otherwise; a drive that answers with a non-zero SCSI status also
// prints "<SCSI Status: xx>" on standard output. No state is kept between
// requests, so any thread may send them at any time.
//
// Speeds are KB/s. A speed read from a drive becomes a speed factor by
// dividing it by 176; a factor becomes the speed sent to a drive by
// multiplying it by 177, which SetSpeedATAPI does.

#include <String.h>

// Speeds read from a drive are divided by 176 to give a factor, factors sent
// to it multiplied by 177: a drive that rounds the speed it is given down to
// one it supports then still reads back as the factor that was asked for.
const int kReadSpeedDivisor = 176;
const unsigned kSetSpeedMultiplier = 177;

// One command with no data, or with data that goes to the drive. At most 16
// command bytes; a longer command is refused with -1.
int SendATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
              unsigned long commandLength);

// One command whose data comes from the drive; after 0, data holds the
// drive's answer (a shorter answer than dataLength is no error).
int GetATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
             unsigned long commandLength);

// SET CD SPEED with speed x 177 KB/s (its low 16 bits); -1 asks for the
// drive's maximum.
int SetSpeedATAPI(int device, int speed);

// The drive's current and maximum read speed in KB/s, 0 to 65535, from the
// CD/DVD capabilities page; up to five attempts. 0 when the drive cannot be
// read.
int GetCurSpeed(int device);
int GetMaxSpeed(int device);

// The drive's identity, "vendor product revision", from INQUIRY; "Error!"
// when the drive does not answer.
BString InfoATAPI(int device);

// Probes the drive at path for the factors from 2 up to its maximum (127 at
// most) that it really runs at, and writes them in ascending order to list,
// ended by 0; list needs room for 128 entries. Returns the number of factors
// found, or 0 (list untouched) when the drive cannot be opened or a read-back
// gives factor 0. Leaves the drive at the last factor it tried.
int ScanSpeedATAPI(const char* path, int* list);

#endif
