#ifndef VELARION_DEVICE_ATAPI_H
#define VELARION_DEVICE_ATAPI_H

// The drive speed and identity commands: ATAPI packet commands sent to a
// CD/DVD drive through the request channel (device/RawCommand.h), and the
// drive speeds they read and set.
//
// Every command takes a descriptor that the caller opened read-only on the
// drive's raw device file (device/RawDevice.h) and leaves it open; -1 stands
// for no device and fails without a request. A command returns 0 when the
// drive carried it out, -1 otherwise. No state is kept between requests, so
// any thread may send them at any time.

#include <String.h>

// Speeds are KB/s; the rest of the system works in speed factors. A speed
// read from a drive is divided by 176 to give a factor (the remainder
// dropped, so under 176 KB/s, or a speed that cannot be read, is factor 0); a
// factor sent to a drive is multiplied by 177. A drive that rounds the speed
// it is given down to one it supports then still reads back as the factor
// that was asked for.
const int kReadSpeedDivisor = 176;
const unsigned kSetSpeedMultiplier = 177;

// SET CD SPEED with the factor's speed (its low 16 bits); -1 asks for the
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

// The highest factor the probe tries, and the entries a probe list needs:
// every factor up to it and the ending 0.
const int kMaxProbedFactor = 127;
const int kProbeListSize = kMaxProbedFactor + 1;

// Probes the drive at path for the factors from 2 up to its maximum
// (kMaxProbedFactor at most) that it really runs at, and writes them in
// ascending order to list, ended by 0; list needs room for kProbeListSize
// entries. Returns the number of factors
// found, or 0 (list untouched) when the drive cannot be opened or a read-back
// gives factor 0. Leaves the drive at the last factor it tried.
int ScanSpeedATAPI(const char* path, int* list);

#endif
