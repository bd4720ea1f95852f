#ifndef UART_H
#define UART_H

// Polled console on UART0: 8N1 at UART0_BAUD_RATE, no echo, lines end with a line feed. Numbers
// are formatted by format.h.

#include "common_types.h"

// Longest line the line readers keep; a buffer given to uart0_gets holds this plus the terminator.
#define UART0_LINE_MAX 255U

void uart0_init(void);
void uart0_putchar(char ch);
char uart0_getchar(void);
void uart0_puts(const char *s);
void uart0_putint(int32 i);
void uart0_puthex(uint32 i);
// Reads one line into s (UART0_LINE_MAX + 1 bytes) without its line feed; bytes beyond
// UART0_LINE_MAX are read and dropped.
void uart0_gets(char *s);
int32 uart0_getint(void);
// uart0_getint that also gives how many characters followed the sign and the leading zeros (the
// significant digits), since a long answer wraps round to a value that may look valid.
int32 uart0_getint_digits(uint32 *digits);
uint32 uart0_gethex(void);

#endif
