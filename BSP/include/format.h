#ifndef FORMAT_H
#define FORMAT_H

// Number to text for the writers of the LCD and of the UART: the text is built backwards from
// the last byte of the caller's buffer, which receives the NUL, and its first character is
// returned.

#include "common_types.h"

// Longest texts with their NUL: "-2147483648" and "ffffffff".
#define FORMAT_INT_SIZE 12U
#define FORMAT_HEX_SIZE 9U

// Signed decimal, a minus sign before negative values.
char *format_int(char *end, int32 i);
// Hexadecimal in small letters, no prefix, no leading zeros.
char *format_hex(char *end, uint32 i);

#endif
