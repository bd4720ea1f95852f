#include "format.h"

// The digits come from the remainders themselves, so the most negative value needs no negation.
char *format_int(char *end, int32 i)
{
    char *p = end;
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = (char)('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = (char)('0' - i % 10);
            i /= 10;
        } while (i != 0);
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
