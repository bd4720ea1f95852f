#ifndef S3C44B0X_H
#define S3C44B0X_H

// Memory-mapped registers of the S3C44B0X and its interrupt sources. Each name is a volatile
// 32-bit word; the comment gives the access (r/ read, /w write, w1c write 1 to clear) and use.

#include "platform.h"

// System configuration
#define SYSCFG     MMIO32(0x01C00000) // r/w cache and write buffer control
#define NCACHBE0   MMIO32(0x01C00004) // r/w non-cacheable area 0
#define NCACHBE1   MMIO32(0x01C00008) // r/w non-cacheable area 1
#define SBUSCON    MMIO32(0x01C40000) // r/w system bus priorities

// Memory controller
#define BWSCON     MMIO32(0x01C80000) // r/w
#define BANKCON0   MMIO32(0x01C80004) // r/w
#define BANKCON1   MMIO32(0x01C80008) // r/w
#define BANKCON2   MMIO32(0x01C8000C) // r/w
#define BANKCON3   MMIO32(0x01C80010) // r/w
#define BANKCON4   MMIO32(0x01C80014) // r/w
#define BANKCON5   MMIO32(0x01C80018) // r/w
#define BANKCON6   MMIO32(0x01C8001C) // r/w
#define BANKCON7   MMIO32(0x01C80020) // r/w
#define REFRESH    MMIO32(0x01C80024) // r/w
#define BANKSIZE   MMIO32(0x01C80028) // r/w
#define MRSRB6     MMIO32(0x01C8002C) // r/w
#define MRSRB7     MMIO32(0x01C80030) // r/w

// UART0
#define ULCON0     MMIO32(0x01D00000) // r/w line control
#define UCON0      MMIO32(0x01D00004) // r/w control
#define UFCON0     MMIO32(0x01D00008) // r/w FIFO control
#define UMCON0     MMIO32(0x01D0000C) // r/w modem control
#define UTRSTAT0   MMIO32(0x01D00010) // r/ transmit/receive status
#define UERSTAT0   MMIO32(0x01D00014) // r/ error status
#define UFSTAT0    MMIO32(0x01D00018) // r/ FIFO status
#define UFSTAT_RX_COUNT 0xFU   //   bytes in the receive FIFO (0 also when full)
#define UFSTAT_RX_FULL 0x100U  //   receive FIFO full
#define UFSTAT_TX_FULL 0x200U  //   transmit FIFO full
#define UMSTAT0    MMIO32(0x01D0001C) // r/ modem status
#define UTXH0      MMIO32(0x01D00020) // /w transmit holding (byte)
#define URXH0      MMIO32(0x01D00024) // r/ receive buffer (byte)
#define UBRDIV0    MMIO32(0x01D00028) // r/w baud-rate divisor

// UART1
#define ULCON1     MMIO32(0x01D04000) // r/w line control
#define UCON1      MMIO32(0x01D04004) // r/w control
#define UFCON1     MMIO32(0x01D04008) // r/w FIFO control
#define UMCON1     MMIO32(0x01D0400C) // r/w modem control
#define UTRSTAT1   MMIO32(0x01D04010) // r/ transmit/receive status
#define UERSTAT1   MMIO32(0x01D04014) // r/ error status
#define UFSTAT1    MMIO32(0x01D04018) // r/ FIFO status
#define UMSTAT1    MMIO32(0x01D0401C) // r/ modem status
#define UTXH1      MMIO32(0x01D04020) // /w transmit holding (byte)
#define URXH1      MMIO32(0x01D04024) // r/ receive buffer (byte)
#define UBRDIV1    MMIO32(0x01D04028) // r/w baud-rate divisor

// SIO
#define SIOCON     MMIO32(0x01D14000) // r/w
#define SIODAT     MMIO32(0x01D14004) // r/w
#define SBRDR      MMIO32(0x01D14008) // r/w
#define IVTCNT     MMIO32(0x01D1400C) // r/w
#define DCNTZ      MMIO32(0x01D14010) // r/w

// IIS
#define IISCON     MMIO32(0x01D18000) // r/w
#define IISMOD     MMIO32(0x01D18004) // r/w
#define IISPSR     MMIO32(0x01D18008) // r/w
#define IISFCON    MMIO32(0x01D1800C) // r/w
#define IISFIF     MMIO32(0x01D18010) // r/w

// I/O ports
#define PCONA      MMIO32(0x01D20000) // r/w pin functions
#define PDATA      MMIO32(0x01D20004) // r/w pin data
#define PCONB      MMIO32(0x01D20008) // r/w pin functions
#define PDATB      MMIO32(0x01D2000C) // r/w pin data
#define PCONC      MMIO32(0x01D20010) // r/w pin functions
#define PDATC      MMIO32(0x01D20014) // r/w pin data
#define PUPC       MMIO32(0x01D20018) // r/w pull-up disable (1 = off)
#define PCOND      MMIO32(0x01D2001C) // r/w pin functions
#define PDATD      MMIO32(0x01D20020) // r/w pin data
#define PUPD       MMIO32(0x01D20024) // r/w pull-up disable (1 = off)
#define PCONE      MMIO32(0x01D20028) // r/w pin functions
#define PDATE      MMIO32(0x01D2002C) // r/w pin data
#define PUPE       MMIO32(0x01D20030) // r/w pull-up disable (1 = off)
#define PCONF      MMIO32(0x01D20034) // r/w pin functions
#define PDATF      MMIO32(0x01D20038) // r/w pin data
#define PUPF       MMIO32(0x01D2003C) // r/w pull-up disable (1 = off)
#define PCONG      MMIO32(0x01D20040) // r/w pin functions
#define PDATG      MMIO32(0x01D20044) // r/w pin data
#define PUPG       MMIO32(0x01D20048) // r/w pull-up disable (1 = off)
#define SPUCR      MMIO32(0x01D2004C) // r/w data-bus pull-ups
#define EXTINT     MMIO32(0x01D20050) // r/w external interrupt trigger, 3 bits per line
#define EXTINTPND  MMIO32(0x01D20054) // r/w1c pending lines EINT4..EINT7

// Watchdog
#define WTCON      MMIO32(0x01D30000) // r/w control
#define WTDAT      MMIO32(0x01D30004) // r/w reload value
#define WTCNT      MMIO32(0x01D30008) // r/w count

// A/D converter
#define ADCCON     MMIO32(0x01D40000) // r/w
#define ADCPSR     MMIO32(0x01D40004) // r/w
#define ADCDAT     MMIO32(0x01D40008) // r/w

// PWM timers
#define TCFG0      MMIO32(0x01D50000) // r/w prescalers and dead zone
#define TCFG1      MMIO32(0x01D50004) // r/w dividers and DMA
// TCFG0 prescalers and TCFG1 dividers
#define TCFG0_PRESCALER0 0xFFU
#define TCFG0_PRESCALER1 0xFF00U
#define TCFG0_PRESCALER1_SHIFT 8U
#define TCFG1_MUX0 0xFU
#define TCFG1_MUX3 0xF000U
#define TCFG1_MUX3_SHIFT 12U
#define DIV_1_2 0U
#define DIV_1_16 3U
#define DIV_1_32 4U
#define TCON       MMIO32(0x01D50008) // r/w start, manual update, inverter, auto-reload
// TCON: four bits per timer (timer 5 has no inverter and keeps auto-reload in its third bit).
#define TCON_START 0x1U
#define TCON_MANUAL_UPDATE 0x2U
#define TCON_AUTO_RELOAD 0x8U
#define TCON_FIELD 0xFU
#define TIMER0_SHIFT 0U
#define TIMER3_SHIFT 16U
#define TCNTB0     MMIO32(0x01D5000C) // r/w count buffer
#define TCMPB0     MMIO32(0x01D50010) // r/w compare buffer
#define TCNTO0     MMIO32(0x01D50014) // r/ count observation
#define TCNTB1     MMIO32(0x01D50018) // r/w count buffer
#define TCMPB1     MMIO32(0x01D5001C) // r/w compare buffer
#define TCNTO1     MMIO32(0x01D50020) // r/ count observation
#define TCNTB2     MMIO32(0x01D50024) // r/w count buffer
#define TCMPB2     MMIO32(0x01D50028) // r/w compare buffer
#define TCNTO2     MMIO32(0x01D5002C) // r/ count observation
#define TCNTB3     MMIO32(0x01D50030) // r/w count buffer
#define TCMPB3     MMIO32(0x01D50034) // r/w compare buffer
#define TCNTO3     MMIO32(0x01D50038) // r/ count observation
#define TCNTB4     MMIO32(0x01D5003C) // r/w count buffer
#define TCMPB4     MMIO32(0x01D50040) // r/w compare buffer
#define TCNTO4     MMIO32(0x01D50044) // r/ count observation
#define TCNTB5     MMIO32(0x01D50048) // r/w count buffer
#define TCNTO5     MMIO32(0x01D5004C) // r/ count observation

// IIC
#define IICCON     MMIO32(0x01D60000) // r/w
#define IICSTAT    MMIO32(0x01D60004) // r/w
#define IICADD     MMIO32(0x01D60008) // r/w
#define IICDS      MMIO32(0x01D6000C) // r/w

// Real-time clock
#define RTCCON     MMIO32(0x01D70040) // r/w calendar access enable
#define RTCCON_ACCESS 0x1U     //   calendar registers readable and writable
#define RTCALM     MMIO32(0x01D70050) // r/w alarm enable
#define ALMSEC     MMIO32(0x01D70054) // r/w
#define ALMMIN     MMIO32(0x01D70058) // r/w
#define ALMHOUR    MMIO32(0x01D7005C) // r/w
#define ALMDAY     MMIO32(0x01D70060) // r/w
#define ALMMON     MMIO32(0x01D70064) // r/w
#define ALMYEAR    MMIO32(0x01D70068) // r/w
#define RTCRST     MMIO32(0x01D7006C) // r/w round reset
#define BCDSEC     MMIO32(0x01D70070) // r/w BCD seconds
#define BCDMIN     MMIO32(0x01D70074) // r/w BCD minutes
#define BCDHOUR    MMIO32(0x01D70078) // r/w BCD hours
#define BCDDAY     MMIO32(0x01D7007C) // r/w BCD day of the month
#define BCDDATE    MMIO32(0x01D70080) // r/w day of the week 1..7
#define BCDMON     MMIO32(0x01D70084) // r/w BCD month
#define BCDYEAR    MMIO32(0x01D70088) // r/w BCD two-digit year
#define TICNT      MMIO32(0x01D7008C) // r/w tick enable and count
#define TICNT_ENABLE 0x80U     //   tick interrupt on; the low 7 bits count 1/128 s

// Clock and power
#define PLLCON     MMIO32(0x01D80000) // r/w PLL dividers
#define CLKCON     MMIO32(0x01D80004) // r/w peripheral clock enables, IDLE/SL_IDLE/STOP
#define CLKSLOW    MMIO32(0x01D80008) // r/w slow clock
#define LOCKTIME   MMIO32(0x01D8000C) // r/w PLL lock time

// Interrupt controller
#define INTCON     MMIO32(0x01E00000) // r/w vectored mode, IRQ and FIQ enables
#define INTPND     MMIO32(0x01E00004) // r/ pending sources
#define INTMOD     MMIO32(0x01E00008) // r/w 1 = FIQ
#define INTMSK     MMIO32(0x01E0000C) // r/w 1 = masked
#define I_PSLV     MMIO32(0x01E00010) // r/w slave priorities
#define I_PMST     MMIO32(0x01E00014) // r/w master priority
#define I_CSLV     MMIO32(0x01E00018) // r/ current slave priorities
#define I_CMST     MMIO32(0x01E0001C) // r/ current master priority
#define I_ISPR     MMIO32(0x01E00020) // r/ IRQ in service
#define I_ISPC     MMIO32(0x01E00024) // /w1c IRQ pending clear
#define F_ISPR     MMIO32(0x01E00038) // r/ FIQ in service
#define F_ISPC     MMIO32(0x01E0003C) // /w1c FIQ pending clear

// ZDMA
#define ZDCON0     MMIO32(0x01E80000) // r/w
#define ZDISRC0    MMIO32(0x01E80004) // r/w
#define ZDIDES0    MMIO32(0x01E80008) // r/w
#define ZDICNT0    MMIO32(0x01E8000C) // r/w
#define ZDCSRC0    MMIO32(0x01E80010) // r/w
#define ZDCDES0    MMIO32(0x01E80014) // r/w
#define ZDCCNT0    MMIO32(0x01E80018) // r/w
#define ZDCON1     MMIO32(0x01E80020) // r/w
#define ZDISRC1    MMIO32(0x01E80024) // r/w
#define ZDIDES1    MMIO32(0x01E80028) // r/w
#define ZDICNT1    MMIO32(0x01E8002C) // r/w
#define ZDCSRC1    MMIO32(0x01E80030) // r/w
#define ZDCDES1    MMIO32(0x01E80034) // r/w
#define ZDCCNT1    MMIO32(0x01E80038) // r/w

// LCD controller
#define LCDCON1    MMIO32(0x01F00000) // r/w
#define LCDCON2    MMIO32(0x01F00004) // r/w
#define LCDSADDR1  MMIO32(0x01F00008) // r/w
#define LCDSADDR2  MMIO32(0x01F0000C) // r/w
#define LCDSADDR3  MMIO32(0x01F00010) // r/w
// LCDCON1
#define LCDCON1_ENVID 0x1U                       // video output and the frame DMA on
#define LCDCON1_DISMODE_4BIT_SINGLE (1U << 5)    // 4-bit single-scan panel
#define LCDCON1_CLKVAL(n) ((uint32)(n) << 12)    // VCLK = MCLK / (2 CLKVAL)
// LCDCON2
#define LCDCON2_LINEVAL(n) ((uint32)(n))         // lines - 1
#define LCDCON2_HOZVAL(n) ((uint32)(n) << 10)    // video clocks a line - 1
// LCDSADDR1
#define LCDSADDR1_MODESEL_16GREY (2U << 27)
#define LCDSADDR_FIELDS(a) (((a) >> 1) & 0x7FFFFFFU)  // LCDBANK = A27..A22, LCDBASEU = A21..A1
// LCDSADDR2
#define LCDSADDR2_BSWP (1U << 29)                // lowest byte of a word shown leftmost
#define LCDSADDR2_BASEL(a) (((a) & 0x3FFFFFU) >> 1)
// LCDSADDR3
#define LCDSADDR3_PAGEWIDTH(n) ((uint32)(n))     // half-words a line
#define REDLUT     MMIO32(0x01F00014) // r/w
#define GREENLUT   MMIO32(0x01F00018) // r/w
#define BLUELUT    MMIO32(0x01F0001C) // r/w
#define DP1_2      MMIO32(0x01F00020) // r/w
#define DP4_7      MMIO32(0x01F00024) // r/w
#define DP3_5      MMIO32(0x01F00028) // r/w
#define DP2_3      MMIO32(0x01F0002C) // r/w
#define DP5_7      MMIO32(0x01F00030) // r/w
#define DP3_4      MMIO32(0x01F00034) // r/w
#define DP4_5      MMIO32(0x01F00038) // r/w
#define DP6_7      MMIO32(0x01F0003C) // r/w
#define LCDCON3    MMIO32(0x01F00040) // r/w
#define DITHMODE   MMIO32(0x01F00044) // r/w

// BDMA
#define BDCON0     MMIO32(0x01F80000) // r/w
#define BDISRC0    MMIO32(0x01F80004) // r/w
#define BDIDES0    MMIO32(0x01F80008) // r/w
#define BDICNT0    MMIO32(0x01F8000C) // r/w
#define BDCSRC0    MMIO32(0x01F80010) // r/w
#define BDCDES0    MMIO32(0x01F80014) // r/w
#define BDCCNT0    MMIO32(0x01F80018) // r/w
#define BDCON1     MMIO32(0x01F80020) // r/w
#define BDISRC1    MMIO32(0x01F80024) // r/w
#define BDIDES1    MMIO32(0x01F80028) // r/w
#define BDICNT1    MMIO32(0x01F8002C) // r/w
#define BDCSRC1    MMIO32(0x01F80030) // r/w
#define BDCDES1    MMIO32(0x01F80034) // r/w
#define BDCCNT1    MMIO32(0x01F80038) // r/w

// Interrupt sources: bit n is the same source in INTPND, INTMOD, INTMSK, I_ISPR and I_ISPC.
// BIT_GLOBAL exists only in INTMSK, where it masks every source at once.
#define BIT_ADC       (1U << 0)
#define BIT_RTC       (1U << 1)
#define BIT_UTXD1     (1U << 2)
#define BIT_UTXD0     (1U << 3)
#define BIT_SIO       (1U << 4)
#define BIT_IIC       (1U << 5)
#define BIT_URXD1     (1U << 6)
#define BIT_URXD0     (1U << 7)
#define BIT_TIMER5    (1U << 8)
#define BIT_TIMER4    (1U << 9)
#define BIT_TIMER3    (1U << 10)
#define BIT_TIMER2    (1U << 11)
#define BIT_TIMER1    (1U << 12)
#define BIT_TIMER0    (1U << 13)
#define BIT_UERR01    (1U << 14)
#define BIT_WDT       (1U << 15)
#define BIT_BDMA1     (1U << 16)
#define BIT_BDMA0     (1U << 17)
#define BIT_ZDMA1     (1U << 18)
#define BIT_ZDMA0     (1U << 19)
#define BIT_TICK      (1U << 20)
#define BIT_EINT4567  (1U << 21)
#define BIT_EINT3     (1U << 22)
#define BIT_EINT2     (1U << 23)
#define BIT_EINT1     (1U << 24)
#define BIT_EINT0     (1U << 25)
#define BIT_GLOBAL    (1U << 26)

// Lines EINT4..EINT7 share BIT_EINT4567; EXTINTPND tells which of them is pending.
#define BIT_EINT4 (1U << 0)
#define BIT_EINT5 (1U << 1)
#define BIT_EINT6 (1U << 2)
#define BIT_EINT7 (1U << 3)

static_assert(BIT_GLOBAL == 0x4000000U && BIT_TICK == 0x100000U, "source bits");

#endif
