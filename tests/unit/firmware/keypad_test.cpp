// The keypad driver against the board's keypad matrix: scan order, status, the debounced blocking
// reads with their time-outs, and the interrupt on the keypad line.

#include "tests/support/clocked_fixture.h"
#include "tests/support/chip_map.h"
#include "keypad.h"

#include <initializer_list>

namespace {

using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::Time;

// A set bit in the mask blocks the interrupt: keypad_open has to clear this one and keypad_close
// has to set it again.
constexpr std::uint32_t kBitKeypad = 1U << 24;
constexpr unsigned kKeypadSlot = 8 + 24;
// The tests add these two times to the moment of a press or release to get the earliest return of
// a blocking read. A change of the driver's debounce times has to be made here as well.
constexpr Time kKeyDown = 30 * kMillisecond;  // debounce after a press
constexpr Time kKeyUp = 100 * kMillisecond;   // debounce after a release

// Runs the driver on the board's own clock, so the time limits in these tests are in simulated
// time. Keys are either held at once, for the scans, or scheduled, for the calls that block.
class KeypadTest : public ClockedTest {
protected:
    KeypadTest() { keypad_init(); }

    // Releases everything first, so exactly the listed keys are down afterwards and an empty list
    // leaves none.
    void hold(std::initializer_list<unsigned> keys)
    {
        board.keypad.release_all();
        for (const unsigned k : keys) {
            board.keypad.press(k);
        }
    }
    // A key stroke that the board performs while the firmware waits.
    void stroke_later(unsigned key, Time press_in, Time held, kivo::KeyBounce bounce = {})
    {
        // Both events are scheduled from the present moment and run after this method has
        // returned, hence the captures by value. With 10 ms and 120 ms the key goes down at 10 ms
        // and up at 130 ms.
        board.scheduler.after(press_in, [this, key, bounce] { board.keypad.press(key, bounce); });
        board.scheduler.after(press_in + held, [this, key, bounce] { board.keypad.release(key, bounce); });
    }
};

TEST_F(KeypadTest, InitSetsChipSelectInterruptPinAndFallingEdge)
{
    EXPECT_NE(reg(chip::kPCONB) & 0x100U, 0U) << "PB8 is nGCS3";
    // Each pin has two bits in PCONG, so PG1 is bits 2 and 3, and both must be set.
    EXPECT_EQ(reg(chip::kPCONG) & 0xCU, 0xCU) << "PG1 is EINT1";
    EXPECT_EQ(reg(chip::kPUPG) & 0x2U, 0U) << "pull-up of PG1 on";
    EXPECT_EQ((reg(chip::kEXTINT) >> 4) & 0xFU, 0x2U) << "EINT1 on the falling edge";
}

// Rows in order 0 to 3, and within a row bit 3 first: the lowest scan code wins.
TEST_F(KeypadTest, ScanReturnsTheLowestKeyDown)
{
    struct Case {
        std::initializer_list<unsigned> keys;
        uint8 code;
    };
    // The lists are out of order so that the order of pressing cannot decide. {6, 4} gives 4
    // within one row, and {8, 0xB, 4, 0xA} gives 4 because row 1 is scanned before row 2.
    const Case cases[] = {
        {{}, KEYPAD_FAILURE},
        {{6, 4}, 4},
        {{5, 9}, 5},
        {{0xF, 0}, 0},
        {{0xF}, 0xF},
        {{0xB, 7, 0xE}, 7},
        {{3, 1, 2}, 1},
        {{0xD, 0xC, 0xE, 0xF}, 0xC},
        {{8, 0xB, 4, 0xA}, 4},
    };
    for (const Case &c : cases) {
        hold(c.keys);
        SCOPED_TRACE(testing::PrintToString(std::vector<unsigned>(c.keys)));
        EXPECT_EQ(keypad_scan(), c.code);
    }
}

TEST_F(KeypadTest, EachKeyAloneScansAndReportsAsItself)
{
    for (unsigned key = 0; key < 16; ++key) {
        SCOPED_TRACE(key);
        hold({key});
        EXPECT_EQ(keypad_scan(), key);
        // Every code is asked for each key, so a key that also showed up as a neighbour in its row
        // or column would fail.
        for (unsigned other = 0; other < 16; ++other) {
            EXPECT_EQ(keypad_status(static_cast<uint8>(other)), other == key ? KEY_DOWN : KEY_UP) << other;
        }
    }
}

TEST_F(KeypadTest, StatusOfAnInvalidCodeIsUp)
{
    // Keys 0 and 0xF are held on purpose: if only the low four bits of a code counted, 16 would
    // read as 0 and 0xFF as 0xF, and both would report down.
    hold({0, 5, 0xA, 0xF});
    EXPECT_EQ(keypad_status(16), KEY_UP);
    EXPECT_EQ(keypad_status(0xFF), KEY_UP);
    EXPECT_EQ(keypad_status(0xA), KEY_DOWN);
}

TEST_F(KeypadTest, GetcharReturnsTheStrokeAfterTheReleaseDebounce)
{
    stroke_later(5, 10 * kMillisecond, 120 * kMillisecond);
    const Time start = board.now();
    EXPECT_EQ(keypad_getchar(), 5);
    const Time done = board.now() - start;
    // The release comes at 10 + 120 = 130 ms and its debounce ends at 230 ms, so the call returns
    // between 230 and 232 ms.
    EXPECT_GE(done, 130 * kMillisecond + kKeyUp);
    EXPECT_LT(done, 130 * kMillisecond + kKeyUp + 2 * kMillisecond);
}

TEST_F(KeypadTest, KeyLetGoWithinTheDebounceReadsAsNoKey)
{
    // The key is down from 5 to 25 ms, but the debounce of the press ends only at about 35 ms,
    // when no key is left to read.
    stroke_later(9, 5 * kMillisecond, 20 * kMillisecond);
    EXPECT_EQ(keypad_getchar(), KEYPAD_FAILURE);
}

TEST_F(KeypadTest, BouncingContactsGiveOneStroke)
{
    const kivo::KeyBounce bounce{5, 1 * kMillisecond};
    // The contacts settle well within both debounce times. The second stroke starts long after the
    // first read is over, so a bounce taken for a new stroke would turn up as a wrong second
    // result.
    stroke_later(0xC, 5 * kMillisecond, 80 * kMillisecond, bounce);
    stroke_later(0x3, 400 * kMillisecond, 60 * kMillisecond, bounce);
    EXPECT_EQ(keypad_getchar(), 0xC);
    EXPECT_EQ(keypad_getchar(), 0x3);
}

TEST_F(KeypadTest, GetchartimeMeasuresFromPressToRelease)
{
    stroke_later(7, 10 * kMillisecond, 300 * kMillisecond);
    uint16 ms = 0;
    EXPECT_EQ(keypad_getchartime(&ms), 7);
    // The key is down from 10 to 310 ms. The 100 ms debounce after the release must not count, or
    // the result would be near 400.
    EXPECT_GE(ms, 299);
    EXPECT_LE(ms, 300);
}

TEST_F(KeypadTest, TimeoutWithoutAKeyGivesUpOnTime)
{
    const Time start = board.now();
    EXPECT_EQ(keypad_timeout_getchar(100), KEYPAD_TIMEOUT);
    EXPECT_GE(board.now() - start, 100 * kMillisecond);
    EXPECT_LT(board.now() - start, 100 * kMillisecond + 5 * kMicrosecond);
}

TEST_F(KeypadTest, TimeoutCoversTheWholeStroke)
{
    board.keypad.press(2);
    const Time start = board.now();
    EXPECT_EQ(keypad_timeout_getchar(100), KEYPAD_TIMEOUT) << "held for longer than the time-out";
    EXPECT_LT(board.now() - start, 101 * kMillisecond);
    board.keypad.release(2);
    // Lets the release settle, so that the next read starts with no key down and sees only its own
    // stroke, which is over by about 170 ms.
    host.advance(kKeyUp);

    stroke_later(0xE, 10 * kMillisecond, 60 * kMillisecond);
    EXPECT_EQ(keypad_timeout_getchar(500), 0xE) << "a stroke within the time-out";
}

// 0 gives up at once without touching timer 3; above 6553 ms the time-out is cut to 6553 ms
// instead of loading 10 x ms wrapped to 16 bits.
TEST_F(KeypadTest, TimeoutOfZeroAndOverlongTimeouts)
{
    const std::uint32_t before = reg(chip::kTCNTB(3));
    const Time start = board.now();
    EXPECT_EQ(keypad_timeout_getchar(0), KEYPAD_TIMEOUT);
    EXPECT_EQ(board.now(), start);
    EXPECT_EQ(reg(chip::kTCNTB(3)), before);

    struct Case {
        uint16 ms;
        std::uint32_t count;
    };
    // The timer counts ten steps a millisecond. 6553 ms gives 65530, which still fits 16 bits,
    // while 6554 ms would give 65540 and wrap to 4, a time-out of under a millisecond.
    const Case cases[] = {{1, 10}, {6553, 65530}, {6554, 65530}, {65535, 65530}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        // The press at 0.1 ms falls inside even the shortest time-out, but the stroke with its
        // debounce takes about 140 ms, so 1 ms is too short for it.
        stroke_later(4, 100 * kMicrosecond, 40 * kMillisecond);
        const uint8 code = keypad_timeout_getchar(c.ms);
        EXPECT_EQ(reg(chip::kTCNTB(3)), c.count);
        if (c.ms > 1) {
            EXPECT_EQ(code, 4);
        } else {
            EXPECT_EQ(code, KEYPAD_TIMEOUT);
            // The release at 40.1 ms is still pending after the early time-out. It has to happen
            // before the next case, which needs the key up.
            host.advance(50 * kMillisecond);
        }
    }
}

TEST_F(KeypadTest, WaitKeydownConsumesOtherKeysAndReturnsWhileDown)
{
    // Key 3 is up again at 60 ms and must not end the wait. Key 9 goes down at 300 ms, so the call
    // returns from 330 ms on, long before the release at 800 ms.
    stroke_later(3, 10 * kMillisecond, 50 * kMillisecond);
    stroke_later(9, 300 * kMillisecond, 500 * kMillisecond);
    const Time start = board.now();
    keypad_wait_keydown(9);
    EXPECT_TRUE(board.keypad.held(9));
    EXPECT_GE(board.now() - start, 300 * kMillisecond + kKeyDown);
    EXPECT_LT(board.now() - start, 300 * kMillisecond + kKeyDown + kMillisecond);
}

TEST_F(KeypadTest, WaitKeyupReturnsAfterThatKeysRelease)
{
    stroke_later(3, 10 * kMillisecond, 50 * kMillisecond);
    stroke_later(9, 250 * kMillisecond, 50 * kMillisecond);
    const Time start = board.now();
    keypad_wait_keyup(9);
    // Key 9 is released at 250 + 50 = 300 ms, and its debounce ends at 400 ms. A return after the
    // release of key 3 would come near 160 ms.
    EXPECT_GE(board.now() - start, 300 * kMillisecond + kKeyUp);
    EXPECT_LT(board.now() - start, 300 * kMillisecond + kKeyUp + kMillisecond);
}

TEST_F(KeypadTest, WaitAnyKeyDownAndUp)
{
    stroke_later(0xA, 10 * kMillisecond, 80 * kMillisecond);
    keypad_wait_any_keydown();
    EXPECT_TRUE(board.keypad.held(0xA));
    keypad_wait_any_keyup();  // the same stroke's release
    EXPECT_FALSE(board.keypad.held(0xA));
    EXPECT_GE(board.now(), 90 * kMillisecond + kKeyUp);
}

// The handler is a plain function without access to the fixture, so it counts here, and the test
// has to reset the count first.
unsigned keypad_irqs = 0;
void keypad_handler(void)
{
    ++keypad_irqs;
    // Clears the pending bit; left set, it would keep the interrupt requested after the handler
    // returns.
    I_ISPC = BIT_KEYPAD;
}

// Every falling edge of the line while open calls the handler; closed, none does.
TEST_F(KeypadTest, OpenHandlerRunsOnEachPressAndCloseStopsIt)
{
    keypad_irqs = 0;
    host.set_slot(kKeypadSlot, reinterpret_cast<std::uintptr_t>(isr_KEYPAD_dummy));
    set_reg(kIntmsk, 0x07FFFFFF);
    keypad_open(keypad_handler);
    EXPECT_EQ(host.slot(kKeypadSlot), reinterpret_cast<std::uintptr_t>(keypad_handler));
    // Starting with 27 mask bits set shows that opening clears bits 24 and 26 and leaves the
    // others alone: 0x02FFFFFF remains.
    EXPECT_EQ(reg(kIntmsk), 0x07FFFFFFU & ~(kBitKeypad | (1U << 26)));

    board.keypad.press(1);
    host.advance(kMillisecond);
    board.keypad.press(2);  // the line is already low: no new edge
    host.advance(kMillisecond);
    board.keypad.release_all();
    host.advance(kMillisecond);
    EXPECT_EQ(keypad_irqs, 1U);
    board.keypad.press(6, {2, 500 * kMicrosecond});
    host.advance(5 * kMillisecond);
    // Two bounces make three closings, so the count goes from 1 to 4. The releases before added
    // nothing, as a rising edge does not trigger.
    EXPECT_EQ(keypad_irqs, 4U) << "a bouncing press: one edge per closing";
    board.keypad.release_all();

    keypad_close();
    EXPECT_NE(reg(kIntmsk) & kBitKeypad, 0U);
    EXPECT_EQ(host.slot(kKeypadSlot), reinterpret_cast<std::uintptr_t>(isr_KEYPAD_dummy));
    // All keys were released before, so this press does pull the line low, and only the closed
    // interrupt keeps the count at 4.
    board.keypad.press(8);
    host.advance(kMillisecond);
    EXPECT_EQ(keypad_irqs, 4U);
}

}  // namespace
