#ifndef VELARION_DEVICE_RAW_COMMAND_H
#define VELARION_DEVICE_RAW_COMMAND_H

#include <stddef.h>

// The raw device command channel: one ATAPI packet command per request on a
// descriptor that the caller opened and keeps; -1 stands for no device and
// fails without a request. The result is 0 when the drive carried the command
// out, -1 otherwise; a drive that answers with a non-zero SCSI status also
// prints "<SCSI Status: xx>" on standard output. No state is shared between
// requests and no lock is taken.

// One command with no data, or with data that goes to the drive. At most 16
// command bytes; a longer command is refused with -1.
int SendATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
              unsigned long commandLength);

// One command whose data comes from the drive; after 0, data holds the
// drive's answer (a shorter answer than dataLength is no error).
int GetATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
             unsigned long commandLength);

// SendATAPI and GetATAPI that also give the sense key of a drive that
// answered CHECK CONDITION (0 for any other outcome), for callers that must
// tell a refused command from a failed one, and, when unreachable is given,
// whether the command never got to the drive because the drive could not be
// opened or another program holds it (a failure that asking again at once
// cannot mend). Either pointer may be null. Results and output as above.
int SendATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
              unsigned long commandLength, unsigned char* senseKey, bool* unreachable = NULL);
int GetATAPI(int device, void* data, unsigned long dataLength, const unsigned char* command,
             unsigned long commandLength, unsigned char* senseKey, bool* unreachable = NULL);

#endif
