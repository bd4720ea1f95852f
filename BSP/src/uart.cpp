#include "uart.h"

#include "common_conf.h"
#include "format.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

#define LINE_FEED '\n'
#define CARRIAGE_RETURN '\r'

void uart0_init(void)
{
    power_on(UART0);
    PCONE = (PCONE & ~0x3CU) | 0x28U; // PE1 TxD0, PE2 RxD0
    PUPE |= 0x6U;                     // no pull-ups on PE1, PE2
    UFCON0 = 0x1U;                    // FIFOs on, lowest trigger levels
    UMCON0 = 0x0U;                    // no flow control
    ULCON0 = 0x3U;                    // 8 data bits, no parity, 1 stop bit
    UBRDIV0 = (uint16)(mclk / (16U * UART0_BAUD_RATE) - 1U);
    UCON0 = 0x5U;                     // receive and transmit by polling (or interrupt request)
}

void uart0_putchar(char ch)
{
    while (UFSTAT0 & UFSTAT_TX_FULL) {
    }
    UTXH0 = (uint8)ch;
}

// A full receive FIFO reads count 0 with the full flag set: either one means data.
char uart0_getchar(void)
{
    while ((UFSTAT0 & (UFSTAT_RX_COUNT | UFSTAT_RX_FULL)) == 0U) {
    }
    return (char)(URXH0 & 0xFFU);
}

void uart0_puts(const char *s)
{
    while (*s != '\0') {
        uart0_putchar(*s++);
    }
}

void uart0_putint(int32 i)
{
    char buf[FORMAT_INT_SIZE];
    uart0_puts(format_int(&buf[sizeof buf - 1], i));
}

void uart0_puthex(uint32 i)
{
    char buf[FORMAT_HEX_SIZE];
    uart0_puts(format_hex(&buf[sizeof buf - 1], i));
}

// Reads one line into s, keeping at most UART0_LINE_MAX bytes; returns how many were kept
// (a line may hold NUL bytes, so the terminator alone does not tell).
static uint32 read_line(char *s)
{
    uint32 n = 0;
    for (char c = uart0_getchar(); c != LINE_FEED; c = uart0_getchar()) {
        if (n < UART0_LINE_MAX) {
            s[n++] = c;
        }
    }
    s[n] = '\0';
    return n;
}

void uart0_gets(char *s)
{
    (void)read_line(s);
}

// Reads a line for the number readers, without the carriage return a terminal may send just
// before the line feed.
static char *get_number_line(char *s)
{
    const uint32 n = read_line(s);
    if (n > 0U && s[n - 1U] == CARRIAGE_RETURN) {
        s[n - 1U] = '\0';
    }
    return s;
}

int32 uart0_getint_digits(uint32 *digits)
{
    char s[UART0_LINE_MAX + 1U];
    const unsigned char *p = (const unsigned char *)get_number_line(s);
    bool neg = false;
    uint32 acc = 0;
    if (*p == '-') {
        neg = true;
        p++;
    }
    // Leading zeros add nothing to the value, so they are not counted: "012" has two digits.
    // Every byte counts as (byte - '0'), wrapping in 32 bits: nothing is rejected.
    uint32 n = 0;
    for (; *p != '\0'; p++) {
        acc = acc * 10U + ((uint32)*p - 48U);
        if (n > 0U || *p != '0') {
            n++;
        }
    }
    if (neg) {
        acc = 0U - acc;
    }
    *digits = n;
    return (int32)acc;
}

int32 uart0_getint(void)
{
    uint32 digits;
    return uart0_getint_digits(&digits);
}

uint32 uart0_gethex(void)
{
    char s[UART0_LINE_MAX + 1U];
    const unsigned char *p = (const unsigned char *)get_number_line(s);
    uint32 acc = 0;
    for (; *p != '\0'; p++) {
        uint32 c = *p;
        uint32 v;
        if (c >= 'A' && c <= 'F') {
            v = c - 55U;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 87U;
        } else {
            v = c - 48U;
        }
        acc = acc * 16U + v;
    }
    return acc;
}
