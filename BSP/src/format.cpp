#include "format.h"

// u / 10 for every 32-bit u by a multiply: 0xCCCCCCCD / 2^35 is 1/10 plus less than 2^-32 / 10,
// too little to reach the next whole number. The core has no divide instruction, and the
// division routine costs many times more for every digit.
static uint32 tenth(uint32 u) { return (uint32)(((uint64)u * 0xCCCCCCCDULL) >> 35); }

// The digits of the magnitude, which unsigned arithmetic holds exactly even for -2147483648.
char *format_int(char *end, int32 i)
{
    char *p = end;
    *p = '\0';
    uint32 u = i < 0 ? 0U - (uint32)i : (uint32)i;
    do {
        const uint32 q = tenth(u);
        *--p = (char)('0' + (u - q * 10U));
        u = q;
    } while (u != 0U);
    if (i < 0) {
        *--p = '-';
    }
    return p;
}

char *format_hex(char *end, uint32 i)
{
    char *p = end;
    *p = '\0';
    do {
        const uint32 d = i & 0xFU;
        *--p = (char)(d <= 9U ? '0' + d : 'a' + (d - 10U));
        i >>= 4;
    } while (i != 0U);
    return p;
}
