/*
 * Checks the LCD registers against the one panel the board has, decodes the frame in memory into
 * grey levels on request, and times the frame pulses of a trace. Register writes and clock changes
 * both lead to check_setup, which first starts or stops the pulses and then reports a set-up the
 * panel cannot show. picture applies the same setup_problem test before it touches memory, so
 * set_memory must have been called for a lit picture. After a restore the saved pulse waits in
 * restored_frame_ until set_frame_tap resumes it or update_frames drops it.
 */
#include "board/soc/lcd_controller.h"

#include <cstdio>

namespace kivo {

namespace {

using L = LcdController;
// The dithering patterns come out of reset with the manual's values.
constexpr Register kRegisters[] = {
    {"LCDCON1", L::LCDCON1, 0, 0x003FFFFF},  // LINECNT, bits 31..22, is read-only
    {"LCDCON2", L::LCDCON2, 0, 0xFFFFFFFF},
    {"LCDSADDR1", L::LCDSADDR1, 0, 0x1FFFFFFF},
    {"LCDSADDR2", L::LCDSADDR2, 0, 0x3FFFFFFF},
    {"LCDSADDR3", L::LCDSADDR3, 0, 0x000FFFFF},
    {"REDLUT", L::REDLUT, 0, 0xFFFFFFFF},
    {"GREENLUT", L::GREENLUT, 0, 0xFFFFFFFF},
    {"BLUELUT", L::BLUELUT, 0, 0x0000FFFF},
    {"DP1_2", L::DP1_2, 0xA5A5, 0x0000FFFF},
    {"DP4_7", L::DP4_7, 0xBA5DA65, 0x0FFFFFFF},
    {"DP3_5", L::DP3_5, 0xA5A5F, 0x000FFFFF},
    {"DP2_3", L::DP2_3, 0xD6B, 0x00000FFF},
    {"DP5_7", L::DP5_7, 0xEB7B5ED, 0x0FFFFFFF},
    {"DP3_4", L::DP3_4, 0x7DBE, 0x0000FFFF},
    {"DP4_5", L::DP4_5, 0x7EBDF, 0x000FFFFF},
    {"DP6_7", L::DP6_7, 0x7FDFBFE, 0x0FFFFFFF},
    {"LCDCON3", L::LCDCON3, 0, 0x00000001},
    {"DITHMODE", L::DITHMODE, 0, 0x0007FFFF},
};

constexpr std::uint32_t kEnvid = L::kLcdcon1Envid;
constexpr std::uint32_t kInvvd = L::kLcdcon1Invvd;
constexpr std::uint32_t kBswp = L::kLcdsaddr2Bswp;
constexpr unsigned kDismode4BitSingle = 1;
constexpr unsigned kPixelsPerVclk = 4;  // on a 4-bit interface
constexpr std::uint32_t kBankBytes = 0x400000;
constexpr unsigned kModeColour = 3;

// bits must stay below 32, or the shift that builds the mask is undefined.
constexpr unsigned field(std::uint32_t value, unsigned low, unsigned bits)
{
    return (value >> low) & ((1U << bits) - 1U);
}

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

}  // namespace

LcdController::LcdController(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, IoPorts &ports)
    : Device("LCD controller", kBase, 0x48, errors, kRegisters, clock.gate(ClockPower::kLcd)), scheduler_(scheduler),
      clock_(clock), ports_(ports)
{
    LcdController::reset();
    // The listener captures this, so the controller must stay at its address for as long as the
    // clock may call it.
    clock_.add_listener([this] { check_setup(); });
}

void LcdController::reset()
{
    reset_registers();
    reported_.clear();
    vframe_end_ = 0;
    update_frames();
}

void LcdController::save(StateWriter &w) const
{
    Device::save(w);
    w.text(reported_);
    scheduler_.save_event(w, frame_event_);
    w.u64(vframe_end_);
}

void LcdController::restore(StateReader &r)
{
    Device::restore(r);
    reported_ = r.text(4096);
    // The saved event cannot run yet, as its callback is supplied by set_frame_tap; until then
    // frame_event_ says that no pulse is scheduled.
    restored_frame_ = scheduler_.read_event(r);
    frame_event_ = Scheduler::kNoEvent;
    vframe_end_ = r.u64();
}

void LcdController::written(std::uint32_t /*offset*/, std::uint32_t /*previous*/)
{
    check_setup();
}

bool LcdController::scanning() const
{
    return (reg(LCDCON1) & kEnvid) != 0 && clock_.enabled(ClockPower::kLcd);
}

std::uint32_t LcdController::frame_address() const
{
    const std::uint32_t sa1 = reg(LCDSADDR1);
    // Bits 26..21 give the bank and bits 20..0 a half-word address within it: 0x601000 is bank 3
    // and half-word 0x1000, so the frame starts at 0xC02000.
    return (field(sa1, 21, 6) << 22) | (field(sa1, 0, 21) << 1);
}

// The first problem found is returned and the later checks rely on the earlier ones. The geometry
// is complete only when the result is empty.
std::string LcdController::setup_problem(Geometry &g) const
{
    const std::uint32_t con1 = reg(LCDCON1);
    const std::uint32_t con2 = reg(LCDCON2);
    const std::uint32_t sa1 = reg(LCDSADDR1);
    const std::uint32_t sa2 = reg(LCDSADDR2);
    const std::uint32_t sa3 = reg(LCDSADDR3);

    const unsigned dismode = field(con1, 5, 2);
    if (dismode != kDismode4BitSingle) {
        static const char *const names[] = {"4-bit dual scan", "4-bit single scan", "8-bit single scan",
                                            "a reserved interface"};
        return std::string("DISMODE selects ") + names[dismode] + ", but the panel is a 4-bit single-scan one";
    }
    if (field(con1, 12, 10) == 0) {
        return "CLKVAL is 0: there is no video clock";
    }
    const unsigned mode = field(sa1, 27, 2);
    if (mode == kModeColour) {
        return "MODESEL selects colour, but the panel is monochrome";
    }
    // HOZVAL 79 and LINEVAL 239 give 320 x 240.
    const unsigned width = (field(con2, 10, 11) + 1) * kPixelsPerVclk;
    const unsigned height = field(con2, 0, 10) + 1;
    if (width != LcdPicture::kWidth || height != LcdPicture::kHeight) {
        return "LCDCON2 sets " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, but the panel has 320 x 240";
    }
    // Modes 0, 1 and 2 give 1, 2 and 4 bits; colour, which would give 8, has already been turned
    // away.
    g.bits_per_pixel = 1U << mode;
    const std::uint32_t pagewidth = field(sa3, 0, 9);
    const std::uint32_t offsize = field(sa3, 9, 11);
    // A line of 320 pixels takes 20, 40 or 80 half-words at 1, 2 or 4 bits.
    const std::uint32_t line_halfwords = width * g.bits_per_pixel / 16;
    if (pagewidth != line_halfwords) {
        return "PAGEWIDTH is " + std::to_string(pagewidth) + " half-words, but a line of " +
               std::to_string(width) + " pixels at " + std::to_string(g.bits_per_pixel) + " bits takes " +
               std::to_string(line_halfwords);
    }
    g.start = frame_address();
    g.line_stride = (pagewidth + offsize) * 2;
    g.line_bytes = pagewidth * 2;
    // The gap after the last line is not counted. At 4 bits with OFFSIZE 40 the stride is 240
    // bytes and the frame 240 * 239 + 160 = 57520 bytes.
    g.frame_bytes = g.line_stride * (height - 1) + g.line_bytes;
    if ((g.start & 3U) != 0) {
        return "the frame starts at " + hex(g.start) + ", not on a word as the DMA fetches it";
    }
    const std::uint32_t baseu = field(sa1, 0, 21);
    const std::uint32_t basel = field(sa2, 0, 21);
    // The end address counter has 21 bits: a frame that ends exactly at the end of its bank
    // ends at 0.
    const std::uint32_t end_halfwords = (baseu + (pagewidth + offsize) * height) & 0x1FFFFF;
    // Tested before LCDBASEL, because the 21-bit end address wraps and could match for a frame
    // that leaves its bank.
    if (static_cast<std::uint64_t>(g.start % kBankBytes) + g.frame_bytes > kBankBytes) {
        return "the frame at " + hex(g.start) + " (" + std::to_string(g.frame_bytes) +
               " bytes) runs past the end of its 4 MB bank; the controller would wrap to the bank's start";
    }
    // Unlike frame_bytes, this end includes the gap after the last line. With LCDBASEU 0, 80
    // half-words a line and no gap it is 80 * 240 = 0x4B00.
    if (basel != end_halfwords) {
        return "LCDBASEL is " + hex(basel) + ", but the frame from LCDBASEU " + hex(baseu) + " ends at " +
               hex(end_halfwords);
    }
    if (!memory_ || memory_(g.start, g.frame_bytes) == nullptr) {
        return "the frame at " + hex(g.start) + " (" + std::to_string(g.frame_bytes) + " bytes) is not in RAM";
    }
    return {};
}

std::uint64_t LcdController::line_cycles() const
{
    const std::uint32_t con1 = reg(LCDCON1);
    const std::uint32_t con2 = reg(LCDCON2);
    const std::uint64_t vclk = 2ULL * field(con1, 12, 10);
    const unsigned wlh = 4 * (field(con1, 10, 2) + 1);
    const unsigned wdly = 4 * (field(con1, 8, 2) + 1);
    const unsigned lineblank = 8 * field(con2, 21, 11);
    // With HOZVAL 79, CLKVAL 28 and the other fields 0 this is 80 * 56 + 4 + 4 = 4488 cycles; 240
    // such lines at 64 MHz take 16.83 ms.
    return (field(con2, 10, 11) + 1) * vclk + wlh + wdly + lineblank;
}

std::uint64_t LcdController::frame_cycles() const
{
    return line_cycles() * (field(reg(LCDCON2), 0, 10) + 1);
}

void LcdController::set_frame_tap(TraceProbe tap)
{
    frame_tap_ = tap;
    // Resumed before update_frames, which would otherwise discard the saved event and start a new
    // frame now. If the first line was still being scanned, the pulse is raised again and ends at
    // its saved time.
    if (restored_frame_ && frame_tap_) {
        frame_event_ = scheduler_.restore_event(*restored_frame_, [this] { frame_start(); });
        if (vframe_end_ > scheduler_.now()) {
            frame_tap_.set(1);
            frame_tap_.set_at(vframe_end_, 0);
        }
    }
    update_frames();
}

void LcdController::update_frames()
{
    // Without a video clock (CLKVAL 0) or MCLK nothing is scanned out.
    restored_frame_.reset();
    // The MCLK test also keeps a zero frequency out of the time conversions in frame_start.
    const bool pulsing = frame_tap_ && scanning() && field(reg(LCDCON1), 12, 10) != 0 && clock_.mclk_hz() != 0;
    if (!pulsing) {
        scheduler_.cancel(frame_event_);
        frame_event_ = Scheduler::kNoEvent;
        return;
    }
    // frame_event_ doubles as the running flag: a write during a frame leaves its end alone, and
    // new timing counts from the next frame_start.
    if (frame_event_ == Scheduler::kNoEvent) {
        frame_start();  // enabling the controller starts a frame
    }
}

void LcdController::frame_start()
{
    const std::uint32_t hz = clock_.mclk_hz();
    vframe_end_ = scheduler_.now() + cycles_to_time(line_cycles(), hz);
    frame_tap_.set(1);
    frame_tap_.set_at(vframe_end_, 0);
    // Each frame schedules the next, so the pulses go on until update_frames cancels the event.
    frame_event_ = scheduler_.after(cycles_to_time(frame_cycles(), hz), [this] { frame_start(); });
}

void LcdController::check_setup()
{
    update_frames();
    if (!scanning()) {
        // Forgetting the report while not scanning lets the same problem be reported again at the
        // next enable.
        reported_.clear();
        return;
    }
    Geometry g{};
    const std::string problem = setup_problem(g);
    // A problem is reported once for as long as its text stays the same; a different one, or the
    // same one after a good set-up, is reported anew.
    if (!problem.empty() && problem != reported_) {
        guest_error(LCDCON1, "the panel cannot show this set-up: " + problem);
    }
    reported_ = problem;
}

std::uint8_t LcdController::grey(unsigned value, unsigned bits_per_pixel) const
{
    unsigned level;
    switch (bits_per_pixel) {
    case 1: level = value != 0 ? 15 : 0; break;
    // Each 2-bit value picks four bits of BLUELUT: with 0xFA50, value 2 gives 10, which INVVD then
    // turns into 5.
    case 2: level = field(reg(BLUELUT), 4 * value, 4); break;
    default: level = value; break;
    }
    if ((reg(LCDCON1) & kInvvd) != 0) {
        level = 15 - level;
    }
    return static_cast<std::uint8_t>(level);
}

// Tests run from the clock down to the frame, and the first that fails becomes why_not_lit, with
// the levels left at 0. Port D is tested here but not in check_setup, so a wrong pin mode darkens
// the panel without a guest error.
LcdPicture LcdController::picture() const
{
    LcdPicture p;
    if (!clock_.enabled(ClockPower::kLcd)) {
        p.why_not_lit = "the LCD clock is off (CLKCON)";
        return p;
    }
    if ((reg(LCDCON1) & kEnvid) == 0) {
        p.why_not_lit = "the LCD controller is disabled (ENVID clear)";
        return p;
    }
    for (unsigned pin = 0; pin < 8; ++pin) {
        if (ports_.mode(IoPorts::D, pin) != IoPorts::PinMode::Function) {
            p.why_not_lit = "port D pin " + std::to_string(pin) + " is not in its LCD function (PCOND)";
            return p;
        }
    }
    Geometry g{};
    const std::string problem = setup_problem(g);
    if (!problem.empty()) {
        p.why_not_lit = problem;
        return p;
    }
    // setup_problem has just had a non-null pointer for this same range, so the result is used
    // without another test.
    const std::uint8_t *frame = memory_(g.start, g.frame_bytes);
    const bool swap = (reg(LCDSADDR2) & kBswp) != 0;
    const unsigned bpp = g.bits_per_pixel;
    const unsigned pixels_per_word = 32 / bpp;
    for (unsigned y = 0; y < LcdPicture::kHeight; ++y) {
        const std::uint8_t *line = frame + y * g.line_stride;
        for (unsigned w = 0; w < g.line_bytes / 4; ++w) {
            const std::uint8_t *b = line + 4 * w;
            // As the DMA sees the word: little-endian, or with the bytes of each word reversed.
            const std::uint32_t word = swap ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                               std::uint32_t{b[2]} << 8 | b[3])
                                            : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                                               std::uint32_t{b[1]} << 8 | b[0]);
            for (unsigned i = 0; i < pixels_per_word; ++i) {
                // The leftmost pixel is in the top bits: at 4 bits, pixel 0 is bits 31..28 and
                // pixel 7 bits 3..0.
                const unsigned value = field(word, 32 - bpp * (i + 1), bpp);
                // The width and PAGEWIDTH checks keep this index within the row: at 4 bits, 40
                // words of 8 pixels make exactly 320.
                p.level[y * LcdPicture::kWidth + w * pixels_per_word + i] = grey(value, bpp);
            }
        }
    }
    p.lit = true;
    return p;
}

}  // namespace kivo
