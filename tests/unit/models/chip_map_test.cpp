// Each model answers at the chip's addresses with the chip's register there: with the peripheral
// clocks off, or with the access the register refuses, the guest error names the register the
// model has at the address, which must be the manual's.

#include <string>
#include <vector>

#include "tests/support/model_fixture.h"

namespace {

// Two table-driven tests provoke a guest error at each listed address and compare its text with
// the expected register name. The first clears the clock register once, then reads down the list
// that clock_gated_registers() builds. The second makes the one access that each interrupt
// controller register refuses. Both look at the newest entry of board.errors, so each access has
// to log its error before the text is checked.
struct Named {
    std::uint32_t address;
    const char *name;  // as the manual gives it
    // Access width in bytes; the UART data registers UTXH and URXH override it with 1.
    unsigned size = 4;
};

std::vector<Named> clock_gated_registers()
{
    using namespace chip;
    std::vector<Named> all = {
        {kULCON0, "ULCON0"}, {kUCON0, "UCON0"}, {kUFCON0, "UFCON0"}, {kUart0Base + kUMCON, "UMCON0"},
        {kUTRSTAT0, "UTRSTAT0"}, {kUERSTAT0, "UERSTAT0"}, {kUFSTAT0, "UFSTAT0"}, {kUart0Base + kUMSTAT, "UMSTAT0"},
        {kUTXH0, "UTXH0", 1}, {kURXH0, "URXH0", 1}, {kUBRDIV0, "UBRDIV0"},
        {kULCON1, "ULCON1"}, {kUCON1, "UCON1"}, {kUart1Base + kUTRSTAT, "UTRSTAT1"}, {kUTXH1, "UTXH1", 1},
        {kUart1Base + kURXH, "URXH1", 1}, {kUBRDIV1, "UBRDIV1"},
        {kPCONA, "PCONA"}, {kPDATA, "PDATA"}, {kPCONB, "PCONB"}, {kPDATB, "PDATB"}, {kPCONC, "PCONC"},
        {kPDATC, "PDATC"}, {kPUPC, "PUPC"}, {kPCOND, "PCOND"}, {kPDATD, "PDATD"}, {kPUPD, "PUPD"},
        {kPCONE, "PCONE"}, {kPDATE, "PDATE"}, {kPUPE, "PUPE"}, {kPCONF, "PCONF"}, {kPDATF, "PDATF"},
        {kPUPF, "PUPF"}, {kPCONG, "PCONG"}, {kPDATG, "PDATG"}, {kPUPG, "PUPG"}, {kSPUCR, "SPUCR"},
        {kEXTINT, "EXTINT"}, {kEXTINTPND, "EXTINTPND"},
        {kTCFG0, "TCFG0"}, {kTCFG1, "TCFG1"}, {kTCON, "TCON"},
        {kRTCCON, "RTCCON"}, {kRTCALM, "RTCALM"}, {kALMSEC, "ALMSEC"}, {kALMMIN, "ALMMIN"},
        {kALMHOUR, "ALMHOUR"}, {kALMDAY, "ALMDAY"}, {kALMMON, "ALMMON"}, {kALMYEAR, "ALMYEAR"},
        {kRTCRST, "RTCRST"}, {kBCDSEC, "BCDSEC"}, {kBCDMIN, "BCDMIN"}, {kBCDHOUR, "BCDHOUR"},
        {kBCDDAY, "BCDDAY"}, {kBCDDATE, "BCDDATE"}, {kBCDMON, "BCDMON"}, {kBCDYEAR, "BCDYEAR"},
        {kTICNT, "TICNT"},
        {kLCDCON1, "LCDCON1"}, {kLCDCON2, "LCDCON2"}, {kLCDSADDR1, "LCDSADDR1"}, {kLCDSADDR2, "LCDSADDR2"},
        {kLCDSADDR3, "LCDSADDR3"}, {kREDLUT, "REDLUT"}, {kGREENLUT, "GREENLUT"}, {kBLUELUT, "BLUELUT"},
        {kDP1_2, "DP1_2"}, {kDP4_7, "DP4_7"}, {kDP3_5, "DP3_5"}, {kDP2_3, "DP2_3"}, {kDP5_7, "DP5_7"},
        {kDP3_4, "DP3_4"}, {kDP4_5, "DP4_5"}, {kDP6_7, "DP6_7"}, {kLCDCON3, "LCDCON3"}, {kDITHMODE, "DITHMODE"},
    };
    // Columns are buffer, compare and observation register. Timer 5 has no compare register, so
    // its nullptr only keeps the columns aligned, and the n < 5 test below keeps it out of the
    // list, where it would end up in a string concatenation.
    static const char *const kTimerNames[][3] = {{"TCNTB0", "TCMPB0", "TCNTO0"}, {"TCNTB1", "TCMPB1", "TCNTO1"},
                                                {"TCNTB2", "TCMPB2", "TCNTO2"}, {"TCNTB3", "TCMPB3", "TCNTO3"},
                                                {"TCNTB4", "TCMPB4", "TCNTO4"}, {"TCNTB5", nullptr, "TCNTO5"}};
    for (unsigned n = 0; n < 6; ++n) {
        all.push_back({kTCNTB(n), kTimerNames[n][0]});
        if (n < 5) {
            all.push_back({kTCMPB(n), kTimerNames[n][1]});
        }
        all.push_back({kTCNTO(n), kTimerNames[n][2]});
    }
    return all;
}

TEST_F(ModelTest, WithTheClocksOffEachGatedRegisterIsNamedAtTheManualsAddress)
{
    wr(chip::kCLKCON, 0);
    for (const Named &r : clock_gated_registers()) {
        SCOPED_TRACE(r.name);
        // Requiring exactly one more error than before proves that back() is the error of this
        // read and not one left by the previous register.
        const std::size_t before = board.errors.count();
        rd(r.address, r.size);
        ASSERT_EQ(board.errors.count(), before + 1);
        const std::string &what = board.errors.all().back().what;
        // The text on both sides pins the whole name: a bare search for EXTINT would also succeed
        // on EXTINTPND.
        EXPECT_NE(what.find(std::string(": ") + r.name + " read while the "), std::string::npos) << what;
        EXPECT_NE(what.find(" clock is off"), std::string::npos) << what;
    }
    // Every read above was meant to log an error, so they are accepted together at the end.
    guard.accept_guest_errors();
}

// The interrupt controller has no clock gate; its read-only and write-only registers name
// themselves when the access they refuse is made.
TEST_F(ModelTest, TheInterruptControllersOneWayRegistersAreAtTheManualsAddresses)
{
    struct OneWay {
        const char *name;
        std::uint32_t address;
        bool write;  // the refused access
    };
    const OneWay cases[] = {
        {"INTPND", chip::kINTPND, true},  {"I_CSLV", chip::kI_CSLV, true}, {"I_CMST", chip::kI_CMST, true},
        {"I_ISPR", chip::kI_ISPR, true},  {"I_ISPC", chip::kI_ISPC, false}, {"F_ISPR", chip::kF_ISPR, true},
        {"F_ISPC", chip::kF_ISPC, false},
    };
    for (const OneWay &c : cases) {
        SCOPED_TRACE(c.name);
        // Both arms of the conditional must have type void, hence the cast on the value rd
        // returns.
        expect_guest_error(c.name, [&] { c.write ? wr(c.address, 0) : static_cast<void>(rd(c.address)); });
        const std::string &what = board.errors.all().back().what;
        // The refused direction gives the wording: a refused write means a read-only register, a
        // refused read a write-only one.
        const std::string refused = c.write ? " written while read-only" : " read while write-only";
        // The whole message is compared, for example "interrupt controller: INTPND written while
        // read-only".
        EXPECT_EQ(what, std::string("interrupt controller: ") + c.name + refused);
    }
}

}  // namespace
