/*
 * Gives the other platform headers their fixed-width integer names, taken from the host's stdint
 * types, and builds the status, time and type code types on them.
 */
#ifndef _BE_INCLUDE_SUPPORT_DEFS_H
#define _BE_INCLUDE_SUPPORT_DEFS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <Errors.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;
typedef uint32 perform_code;

#define _EXPORT __attribute__((visibility("default")))
#define _IMPORT

#define B_EMPTY_STRING ""

#endif
