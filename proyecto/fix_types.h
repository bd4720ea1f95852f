#ifndef FIX_TYPES_H
#define FIX_TYPES_H

// Fixed-point values: plain integers whose binary point (Qn, n fraction bits) is a property of
// the variable that holds them, not of the type. The macros take the Q of their operands.

#include "common_types.h"

typedef uint8 ufix8;
typedef uint16 ufix16;
typedef uint32 ufix32;
typedef uint64 ufix64;
typedef int8_t fix8;
typedef int16_t fix16;
typedef int32 fix32;
typedef int64_t fix64;

#define FADD(a, b) ((a) + (b))
#define FSUB(a, b) ((a) - (b))
#define FMUL(a, b, q) (((a) * (b)) >> (q))
#define FDIV(a, b, q) (((a) << (q)) / (b))
#define FADDI(a, i, q) ((a) + ((i) << (q)))
#define FSUBI(a, i, q) ((a) - ((i) << (q)))
#define FMULI(a, i) ((a) * (i))
#define FDIVI(a, i) ((a) / (i))
#define FCONV(a, q1, q2) (((q2) > (q1)) ? (a) << ((q2) - (q1)) : (a) >> ((q1) - (q2)))
#define FADDG(a, b, q1, q2, q3) (FCONV(a, q1, q3) + FCONV(b, q2, q3))
#define FSUBG(a, b, q1, q2, q3) (FCONV(a, q1, q3) - FCONV(b, q2, q3))
#define FMULG(a, b, q1, q2, q3) FCONV((a) * (b), (q1) + (q2), q3)
#define FDIVG(a, b, q1, q2, q3) (FCONV(a, q1, (q2) + (q3)) / (b))
// A real constant in Qq, truncated by the conversion to t; for constants only, never at run time.
#define TOFIX(t, d, q) ((t)((d) * (double)(1ULL << (q))))
#define TOFLT(a, q) ((double)(a) / (double)(1ULL << (q)))

#define MAX_UFIX8 0xffU
#define MAX_UFIX16 0xffffU
#define MAX_UFIX32 0xffffffffU
#define MAX_UFIX64 0xffffffffffffffffULL
#define MIN_UFIX8 0U
#define MIN_UFIX16 0U
#define MIN_UFIX32 0U
#define MIN_UFIX64 0ULL
#define MAX_FIX8 0x7f
#define MAX_FIX16 0x7fff
#define MAX_FIX32 0x7fffffff
#define MAX_FIX64 0x7fffffffffffffffLL
#define MIN_FIX8 0x80U
#define MIN_FIX16 0x8000U
#define MIN_FIX32 0x80000000U
#define MIN_FIX64 0x8000000000000000ULL

#define PI_NUM 3.14159265359

#endif
