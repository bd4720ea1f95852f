#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

// Fixed-width types and truth values used by every module.

#include <stddef.h>
#include <stdint.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int32_t int32;
typedef uint8_t boolean;

#ifndef NULL
#define NULL nullptr
#endif

#define TRUE 1
#define FALSE 0
#define ON 1
#define OFF 0

#endif
