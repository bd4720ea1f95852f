// The few C library routines the compiler calls on its own for struct copies and clears.

#include <stddef.h>

extern "C" {

void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    // Copies upwards, so a destination that starts inside the source would overwrite bytes not yet
    // read.
    while (n-- != 0) {
        *d++ = *s++;
    }
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    if (d < s) {
        while (n-- != 0) {
            *d++ = *s++;
        }
    } else {
        // Going down from the last byte saves an overlapped tail: with d = s + 1 and n = 3, s[2]
        // is read before d[1] overwrites it. The test has already decremented n, so the indexes
        // are 2, 1, 0.
        while (n-- != 0) {
            d[n] = s[n];
        }
    }
    return dst;
}

void *memset(void *dst, int value, size_t n)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    while (n-- != 0) {
        *d++ = static_cast<unsigned char>(value);
    }
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (; n != 0; --n, ++x, ++y) {
        if (*x != *y) {
            // Bytes compare as unsigned, so 0x80 ranks above 0x7F.
            return *x < *y ? -1 : 1;
        }
    }
    return 0;
}
}
