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

// SET STREAMING with one performance descriptor for the whole disc: factor ×
// 177 KB read (and written) per 1000 ms; -1 restores the drive's own speed.
// DVD and BD drives take their read speed this way, and many ignore SET CD
// SPEED with such a disc in them. refused, when given, tells whether the
// drive answered ILLEGAL REQUEST: it does not know the command.
int SetStreamingATAPI(int device, int speed, bool* refused = NULL);

// The disc in a drive, by GET CONFIGURATION's current profile.
enum drive_medium {
	kMediumNone,  // profile 0: no disc, or none the drive knows yet
	kMediumCD,    // 0x01 to 0x0F
	kMediumDVD,   // 0x10 to 0x2F
	kMediumBD,    // 0x40 to 0x4F
	kMediumOther, // any other profile
};

drive_medium MediumOfProfile(int profile);

// The drive's current profile from GET CONFIGURATION, 0 to 0xFFFF; -1 when
// the drive does not answer. refused as for SetStreamingATAPI; unreachable,
// when given, tells whether the command never got to the drive (it could not
// be opened, or another program holds it).
int GetProfileATAPI(int device, bool* refused = NULL, bool* unreachable = NULL);

// The drive's current and maximum read speed in KB/s, 0 to 65535, from the
// CD/DVD capabilities page; up to five attempts, but only one when the drive
// cannot be reached at all. 0 when the drive cannot be read.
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

// The same probe, with setSpeed(device, factor, cookie) in place of
// SetSpeedATAPI for each factor tried.
typedef int (*speed_setter)(int device, int speed, void* cookie);
int ScanSpeedATAPI(const char* path, int* list, speed_setter setSpeed, void* cookie);

#endif
