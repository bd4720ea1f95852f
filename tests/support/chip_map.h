#pragma once
// The S3C44B0X's special function registers where the chip's manual puts them: the base of each
// block and each register's offset from it. The tests reach the models through these addresses,
// written from the manual on their own, so that a model with a wrong base or offset is caught
// rather than agreed with. Names are the manual's, with a k in front (the firmware's headers
// define the bare names as macros).

#include <cstdint>

namespace chip {

// System configuration and the memory controller.
inline constexpr std::uint32_t kSysconfBase = 0x01C00000;
inline constexpr std::uint32_t kSYSCFG = kSysconfBase + 0x00;
inline constexpr std::uint32_t kNCACHBE0 = kSysconfBase + 0x04;
inline constexpr std::uint32_t kNCACHBE1 = kSysconfBase + 0x08;
inline constexpr std::uint32_t kSBUSCON = 0x01C40000;
inline constexpr std::uint32_t kMemconBase = 0x01C80000;
inline constexpr std::uint32_t kBWSCON = kMemconBase + 0x00;
inline constexpr std::uint32_t kBANKCON0 = kMemconBase + 0x04;  // BANKCON1..7 follow, a word each
inline constexpr std::uint32_t kREFRESH = kMemconBase + 0x24;
inline constexpr std::uint32_t kBANKSIZE = kMemconBase + 0x28;
inline constexpr std::uint32_t kMRSRB6 = kMemconBase + 0x2C;
inline constexpr std::uint32_t kMRSRB7 = kMemconBase + 0x30;

// UART0 and UART1: the same registers at the same offsets, 0x4000 apart.
inline constexpr std::uint32_t kUart0Base = 0x01D00000;
inline constexpr std::uint32_t kUart1Base = 0x01D04000;
inline constexpr std::uint32_t kULCON = 0x00;
inline constexpr std::uint32_t kUCON = 0x04;
inline constexpr std::uint32_t kUFCON = 0x08;
inline constexpr std::uint32_t kUMCON = 0x0C;
inline constexpr std::uint32_t kUTRSTAT = 0x10;
inline constexpr std::uint32_t kUERSTAT = 0x14;
inline constexpr std::uint32_t kUFSTAT = 0x18;
inline constexpr std::uint32_t kUMSTAT = 0x1C;
inline constexpr std::uint32_t kUTXH = 0x20;  // the byte at 0x20 in little-endian mode
inline constexpr std::uint32_t kURXH = 0x24;  // the byte at 0x24 in little-endian mode
inline constexpr std::uint32_t kUBRDIV = 0x28;
inline constexpr std::uint32_t kULCON0 = kUart0Base + kULCON;
inline constexpr std::uint32_t kUCON0 = kUart0Base + kUCON;
inline constexpr std::uint32_t kUFCON0 = kUart0Base + kUFCON;
inline constexpr std::uint32_t kUTRSTAT0 = kUart0Base + kUTRSTAT;
inline constexpr std::uint32_t kUERSTAT0 = kUart0Base + kUERSTAT;
inline constexpr std::uint32_t kUFSTAT0 = kUart0Base + kUFSTAT;
inline constexpr std::uint32_t kUTXH0 = kUart0Base + kUTXH;
inline constexpr std::uint32_t kURXH0 = kUart0Base + kURXH;
inline constexpr std::uint32_t kUBRDIV0 = kUart0Base + kUBRDIV;
inline constexpr std::uint32_t kULCON1 = kUart1Base + kULCON;
inline constexpr std::uint32_t kUCON1 = kUart1Base + kUCON;
inline constexpr std::uint32_t kUTXH1 = kUart1Base + kUTXH;
inline constexpr std::uint32_t kUBRDIV1 = kUart1Base + kUBRDIV;

// I/O ports.
inline constexpr std::uint32_t kPortsBase = 0x01D20000;
inline constexpr std::uint32_t kPCONA = kPortsBase + 0x00;
inline constexpr std::uint32_t kPDATA = kPortsBase + 0x04;
inline constexpr std::uint32_t kPCONB = kPortsBase + 0x08;
inline constexpr std::uint32_t kPDATB = kPortsBase + 0x0C;
inline constexpr std::uint32_t kPCONC = kPortsBase + 0x10;
inline constexpr std::uint32_t kPDATC = kPortsBase + 0x14;
inline constexpr std::uint32_t kPUPC = kPortsBase + 0x18;
inline constexpr std::uint32_t kPCOND = kPortsBase + 0x1C;
inline constexpr std::uint32_t kPDATD = kPortsBase + 0x20;
inline constexpr std::uint32_t kPUPD = kPortsBase + 0x24;
inline constexpr std::uint32_t kPCONE = kPortsBase + 0x28;
inline constexpr std::uint32_t kPDATE = kPortsBase + 0x2C;
inline constexpr std::uint32_t kPUPE = kPortsBase + 0x30;
inline constexpr std::uint32_t kPCONF = kPortsBase + 0x34;
inline constexpr std::uint32_t kPDATF = kPortsBase + 0x38;
inline constexpr std::uint32_t kPUPF = kPortsBase + 0x3C;
inline constexpr std::uint32_t kPCONG = kPortsBase + 0x40;
inline constexpr std::uint32_t kPDATG = kPortsBase + 0x44;
inline constexpr std::uint32_t kPUPG = kPortsBase + 0x48;
inline constexpr std::uint32_t kSPUCR = kPortsBase + 0x4C;
inline constexpr std::uint32_t kEXTINT = kPortsBase + 0x50;
inline constexpr std::uint32_t kEXTINTPND = kPortsBase + 0x54;

// Watchdog timer.
inline constexpr std::uint32_t kWatchdogBase = 0x01D30000;
inline constexpr std::uint32_t kWTCON = kWatchdogBase + 0x00;
inline constexpr std::uint32_t kWTDAT = kWatchdogBase + 0x04;
inline constexpr std::uint32_t kWTCNT = kWatchdogBase + 0x08;

// PWM timers: TCNTBn, TCMPBn and TCNTOn a word apart for timers 0 to 4, timer 5 without TCMPB.
inline constexpr std::uint32_t kTimersBase = 0x01D50000;
inline constexpr std::uint32_t kTCFG0 = kTimersBase + 0x00;
inline constexpr std::uint32_t kTCFG1 = kTimersBase + 0x04;
inline constexpr std::uint32_t kTCON = kTimersBase + 0x08;
inline constexpr std::uint32_t kTCNTB(unsigned n) { return kTimersBase + 0x0C + 0x0C * n; }
inline constexpr std::uint32_t kTCMPB(unsigned n) { return kTimersBase + 0x10 + 0x0C * n; }
inline constexpr std::uint32_t kTCNTO(unsigned n) { return kTimersBase + (n == 5 ? 0x4C : 0x14 + 0x0C * n); }

// Real-time clock (word registers; the chip takes byte accesses at the low byte as well).
inline constexpr std::uint32_t kRtcBase = 0x01D70000;
inline constexpr std::uint32_t kRTCCON = kRtcBase + 0x40;
inline constexpr std::uint32_t kRTCALM = kRtcBase + 0x50;
inline constexpr std::uint32_t kALMSEC = kRtcBase + 0x54;
inline constexpr std::uint32_t kALMMIN = kRtcBase + 0x58;
inline constexpr std::uint32_t kALMHOUR = kRtcBase + 0x5C;
inline constexpr std::uint32_t kALMDAY = kRtcBase + 0x60;
inline constexpr std::uint32_t kALMMON = kRtcBase + 0x64;
inline constexpr std::uint32_t kALMYEAR = kRtcBase + 0x68;
inline constexpr std::uint32_t kRTCRST = kRtcBase + 0x6C;
inline constexpr std::uint32_t kBCDSEC = kRtcBase + 0x70;
inline constexpr std::uint32_t kBCDMIN = kRtcBase + 0x74;
inline constexpr std::uint32_t kBCDHOUR = kRtcBase + 0x78;
inline constexpr std::uint32_t kBCDDAY = kRtcBase + 0x7C;   // day of the month
inline constexpr std::uint32_t kBCDDATE = kRtcBase + 0x80;  // day of the week, 1 to 7
inline constexpr std::uint32_t kBCDMON = kRtcBase + 0x84;
inline constexpr std::uint32_t kBCDYEAR = kRtcBase + 0x88;
inline constexpr std::uint32_t kTICNT = kRtcBase + 0x8C;

// Clock and power management.
inline constexpr std::uint32_t kClockBase = 0x01D80000;
inline constexpr std::uint32_t kPLLCON = kClockBase + 0x00;
inline constexpr std::uint32_t kCLKCON = kClockBase + 0x04;
inline constexpr std::uint32_t kCLKSLOW = kClockBase + 0x08;
inline constexpr std::uint32_t kLOCKTIME = kClockBase + 0x0C;

// Interrupt controller.
inline constexpr std::uint32_t kIntcBase = 0x01E00000;
inline constexpr std::uint32_t kINTCON = kIntcBase + 0x00;
inline constexpr std::uint32_t kINTPND = kIntcBase + 0x04;
inline constexpr std::uint32_t kINTMOD = kIntcBase + 0x08;
inline constexpr std::uint32_t kINTMSK = kIntcBase + 0x0C;
inline constexpr std::uint32_t kI_PSLV = kIntcBase + 0x10;
inline constexpr std::uint32_t kI_PMST = kIntcBase + 0x14;
inline constexpr std::uint32_t kI_CSLV = kIntcBase + 0x18;
inline constexpr std::uint32_t kI_CMST = kIntcBase + 0x1C;
inline constexpr std::uint32_t kI_ISPR = kIntcBase + 0x20;
inline constexpr std::uint32_t kI_ISPC = kIntcBase + 0x24;
inline constexpr std::uint32_t kF_ISPR = kIntcBase + 0x38;
inline constexpr std::uint32_t kF_ISPC = kIntcBase + 0x3C;

// ZDMA channels 0 and 1, 0x20 apart.
inline constexpr std::uint32_t kZdma0Base = 0x01E80000;
inline constexpr std::uint32_t kZdma1Base = 0x01E80020;
inline constexpr std::uint32_t kZDCSRC = 0x10;

// LCD controller.
inline constexpr std::uint32_t kLcdBase = 0x01F00000;
inline constexpr std::uint32_t kLCDCON1 = kLcdBase + 0x00;
inline constexpr std::uint32_t kLCDCON2 = kLcdBase + 0x04;
inline constexpr std::uint32_t kLCDSADDR1 = kLcdBase + 0x08;
inline constexpr std::uint32_t kLCDSADDR2 = kLcdBase + 0x0C;
inline constexpr std::uint32_t kLCDSADDR3 = kLcdBase + 0x10;
inline constexpr std::uint32_t kREDLUT = kLcdBase + 0x14;
inline constexpr std::uint32_t kGREENLUT = kLcdBase + 0x18;
inline constexpr std::uint32_t kBLUELUT = kLcdBase + 0x1C;
inline constexpr std::uint32_t kDP1_2 = kLcdBase + 0x20;
inline constexpr std::uint32_t kDP4_7 = kLcdBase + 0x24;
inline constexpr std::uint32_t kDP3_5 = kLcdBase + 0x28;
inline constexpr std::uint32_t kDP2_3 = kLcdBase + 0x2C;
inline constexpr std::uint32_t kDP5_7 = kLcdBase + 0x30;
inline constexpr std::uint32_t kDP3_4 = kLcdBase + 0x34;
inline constexpr std::uint32_t kDP4_5 = kLcdBase + 0x38;
inline constexpr std::uint32_t kDP6_7 = kLcdBase + 0x3C;
inline constexpr std::uint32_t kLCDCON3 = kLcdBase + 0x40;
inline constexpr std::uint32_t kDITHMODE = kLcdBase + 0x44;

// PLLCON for MCLK = 64 MHz from the board's 8 MHz crystal: MDIV 56, PDIV 2, SDIV 1,
// (56 + 8) x 8 MHz / ((2 + 2) x 2^1).
inline constexpr std::uint32_t kPll64MHz = (56U << 12) | (2U << 4) | 1U;
static_assert(kPll64MHz == 0x38021);

}  // namespace chip
