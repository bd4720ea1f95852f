#pragma once
// S3C44B0X LCD controller and the board's 320 x 240 STN panel. MMIO 0x01F00000..0x01F00047,
// words only.
// Clock: MCLK, gated by the LCD enable of CLKCON; a register access while it is off is a guest
// error. Output: the panel on port D (PD0..PD3 video data, PD4..PD7 VCLK, VLINE, VM, VFRAME),
// which shows a picture only while those pins are in their LCD function.
//
// While ENVID (LCDCON1 bit 0) is set the controller's own DMA reads the frame from memory:
// LCDSADDR1 gives the bank (A27..A22, fixed for the whole frame), the start (A21..A1) and the
// mode (monochrome, 4 or 16 greys, colour); LCDSADDR2 the end of the frame (LCDBASEL) and the
// byte swap; LCDSADDR3 the words of a line (PAGEWIDTH) and the gap between lines (OFFSIZE);
// LCDCON2 the lines (LINEVAL) and video clocks a line (HOZVAL); LCDCON1 the panel interface
// (DISMODE) and the video clock divider (CLKVAL). With BSWP clear a fetched little-endian word is
// shown from bit 31 down, so the byte at the highest address comes first; with BSWP set the bytes
// come in ascending address order. Within a byte the high bits are the leftmost pixel.
//
// The board's panel is a 4-bit single-scan 320 x 240 panel: any other interface or size, a frame
// that does not lie in RAM, that runs past the end of its 4 MB bank (the bank bits cannot
// change within a frame), that does not start on a word, or whose LCDBASEL does not end it, is
// a set-up the panel cannot show. It is reported as a guest error when the controller is
// enabled with it (or enabled, its clock turned on, or reconfigured while enabled), and the
// panel stays blank.
//
// Grey levels as the panel shows them, 0 lightest: 16 greys show the 4-bit value; 4 greys the
// level BLUELUT selects for each 2-bit value; monochrome 1 as 15. INVVD inverts the video data.
// Frame timing, for a trace: the controller scans a line in (HOZVAL + 1) video clocks of
// 2 x CLKVAL MCLK cycles each, plus the VLINE pulse (WLH: 4, 8, 12 or 16 MCLK), the delay from
// VLINE to the first video clock (WDLY: 4 to 16 MCLK) and the blank of LINEBLANK x 8 MCLK; a
// frame is LINEVAL + 1 lines. VFRAME is high through the first line of each frame: the signal
// lcd.frame pulses once a frame while the controller scans, with the rate the registers give
// (59.4 Hz for the board's 320 x 240 at CLKVAL 28 and 64 MHz). The timing of a frame is taken at
// its start. The controller keeps no time of its own while nobody traces the signal.
// Not modelled: the line counter LINECNT (reads 0), the dithering patterns and DITHMODE (kept,
// as the panel shows the level itself), the other panel signals, self-refresh.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "board/trace.h"
#include "board/soc/clock_power.h"
#include "board/soc/device.h"
#include "board/soc/io_ports.h"
#include "board/soc/scheduler.h"

namespace kivo {

// What the panel shows.
struct LcdPicture {
    static constexpr unsigned kWidth = 320;
    static constexpr unsigned kHeight = 240;
    static constexpr unsigned kLevels = 16;

    bool lit = false;          // false: the panel is dark, every pixel reads level 0 (white)
    std::string why_not_lit;   // why it is dark, for the user
    std::array<std::uint8_t, kWidth * kHeight> level{};  // row by row from the top left

    std::uint8_t at(unsigned x, unsigned y) const { return level[y * kWidth + x]; }
};

class LcdController : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01F00000;
    enum Offset : std::uint32_t {
        LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0C, LCDSADDR3 = 0x10,
        REDLUT = 0x14, GREENLUT = 0x18, BLUELUT = 0x1C,
        DP1_2 = 0x20, DP4_7 = 0x24, DP3_5 = 0x28, DP2_3 = 0x2C, DP5_7 = 0x30, DP3_4 = 0x34, DP4_5 = 0x38,
        DP6_7 = 0x3C, LCDCON3 = 0x40, DITHMODE = 0x44,
    };
    // LCDCON1
    static constexpr std::uint32_t kLcdcon1Envid = 1U << 0;
    static constexpr std::uint32_t kLcdcon1Invvd = 1U << 1;
    // LCDSADDR2
    static constexpr std::uint32_t kLcdsaddr2Bswp = 1U << 29;

    // Memory the DMA reads: a host pointer to `length` bytes at a bus address, null where there
    // is no memory.
    using Memory = std::function<const std::uint8_t *(std::uint32_t address, std::uint32_t length)>;

    LcdController(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, IoPorts &ports);

    void reset() override;
    // The registers, the set-up problem last reported, and the frame pulse's timing. A trace's
    // frame pulses follow from the saved ones when the restored board is traced too; without a
    // tap the controller keeps no time, so a trace of a board saved untraced starts its pulses at
    // the restore.
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;
    // The frame pulse's event a restore holds until a tap is set (nothing without one).
    std::optional<Scheduler::EventId> restored_frame_event() const
    {
        return restored_frame_ ? std::optional(restored_frame_->id) : std::nullopt;
    }

    void set_memory(Memory memory) { memory_ = std::move(memory); }

    // Whether the controller scans a frame now: ENVID set and the LCD clock on.
    bool scanning() const;
    // The panel at this moment.
    LcdPicture picture() const;
    // Bus address of the first byte of the frame as the registers give it.
    std::uint32_t frame_address() const;

    // MCLK cycles of one line and of one frame as the timing registers give them.
    std::uint64_t line_cycles() const;
    std::uint64_t frame_cycles() const;

    // Trace tap of VFRAME: the controller pulses it at each frame start from now on (after a
    // restore, from the pulse under way).
    void set_frame_tap(TraceProbe tap);

private:
    struct Geometry {
        unsigned bits_per_pixel;
        std::uint32_t start;        // bus address of the first line
        std::uint32_t line_stride;  // bytes from one line to the next
        std::uint32_t line_bytes;   // bytes shown of each line
        std::uint32_t frame_bytes;  // from the first byte to the end of the last line shown
    };
    // Empty when the set-up is one the panel can show, else what is wrong with it.
    std::string setup_problem(Geometry &geometry) const;
    std::uint8_t grey(unsigned value, unsigned bits_per_pixel) const;
    // Called whenever what the controller shows may have changed.
    void check_setup();
    // Starts or stops the frame pulses as the controller starts or stops scanning.
    void update_frames();
    void frame_start();

    void written(std::uint32_t offset, std::uint32_t previous) override;

    Scheduler &scheduler_;
    ClockPower &clock_;
    IoPorts &ports_;
    TraceProbe frame_tap_;
    Scheduler::EventId frame_event_ = Scheduler::kNoEvent;
    Time vframe_end_ = 0;  // the end of the frame's first line, VFRAME's pulse
    std::optional<Scheduler::Saved> restored_frame_;
    Memory memory_;
    std::string reported_;  // the set-up problem already reported while scanning
};

}  // namespace kivo
