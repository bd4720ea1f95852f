#pragma once
// S3C44B0X interrupt controller. MMIO 0x01E00000..0x01E0003F.
// Inputs: 26 source lines (bit n of INTPND is source n). Outputs: the IRQ and FIQ lines of the
// core. Sources raise a request as a pulse (timers, RTC, UART) or hold it as a level (external
// lines in level mode, the shared EINT4..7 line while EXTINTPND has a bit set); a held request is
// pending again as soon as it is cleared.
//
// Priority among IRQ sources is fixed, highest bit first: EINT0 (bit 25) above EINT1 ... down to
// ADC (bit 0). I_PSLV and I_PMST keep what is written; the order does not follow them.
// A source being serviced is in I_ISPR until the handler writes its bit to I_ISPC; while I_ISPR
// holds a bit no further IRQ reaches the core, so handlers never nest.
// Registers take word accesses only. Not modelled: the programmable priority of I_PSLV/I_PMST
// (kept as written), the current-priority registers I_CSLV/I_CMST (read as their reset values),
// nested FIQs.

#include <cstdint>
#include <array>
#include <functional>

#include "board/trace.h"
#include "board/soc/device.h"

namespace kivo {

class InterruptController final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01E00000;
    enum Offset : std::uint32_t {
        INTCON = 0x00,
        INTPND = 0x04,
        INTMOD = 0x08,
        INTMSK = 0x0C,
        I_PSLV = 0x10,
        I_PMST = 0x14,
        I_CSLV = 0x18,
        I_CMST = 0x1C,
        I_ISPR = 0x20,
        I_ISPC = 0x24,
        F_ISPR = 0x38,
        F_ISPC = 0x3C,
    };
    // The chip's interrupt sources, by their bit in INTPND.
    enum Source : unsigned {
        kAdc = 0, kRtc = 1, kUtxd1 = 2, kUtxd0 = 3, kSio = 4, kIic = 5, kUrxd1 = 6, kUrxd0 = 7,
        kTimer5 = 8, kTimer4 = 9, kTimer3 = 10, kTimer2 = 11, kTimer1 = 12, kTimer0 = 13, kUerr01 = 14,
        kWdt = 15, kBdma1 = 16, kBdma0 = 17, kZdma1 = 18, kZdma0 = 19, kTick = 20, kEint4567 = 21,
        kEint3 = 22, kEint2 = 23, kEint1 = 24, kEint0 = 25,
    };
    static constexpr unsigned kSources = 26;
    // A source's name as the chip's manual calls it, in lower case ("timer4", "eint4567").
    static constexpr std::array<const char *, kSources> kSourceNames = {
        "adc",    "rtc",    "utxd1",  "utxd0",  "sio",    "iic",    "urxd1",  "urxd0", "timer5",
        "timer4", "timer3", "timer2", "timer1", "timer0", "uerr01", "wdt",    "bdma1", "bdma0",
        "zdma1",  "zdma0",  "tick",   "eint4567", "eint3", "eint2", "eint1", "eint0",
    };
    static constexpr std::uint32_t kSourceMask = (1U << kSources) - 1;
    static constexpr std::uint32_t kGlobalMask = 1U << 26;
    // INTCON bits
    static constexpr std::uint32_t kFiqDisable = 1U << 0;
    static constexpr std::uint32_t kIrqDisable = 1U << 1;
    static constexpr std::uint32_t kNonVectored = 1U << 2;

    explicit InterruptController(GuestErrors &errors);

    bool stable_read(std::uint32_t) const override { return true; }
    void reset() override;
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    // A pulse request: pending until cleared.
    void raise(unsigned source);
    // A level request: pending for as long as it is held.
    void set_level(unsigned source, bool asserted);

    bool irq_line() const;
    bool fiq_line() const;
    bool vectored() const { return (reg(INTCON) & kNonVectored) == 0; }
    // The core takes the IRQ: the highest-priority request moves into service. Returns its source
    // number, or -1 when nothing is requesting (the core saw a line that has since dropped).
    int acknowledge_irq();
    int acknowledge_fiq();

    // Called whenever the IRQ or FIQ line may have changed.
    void set_line_listener(std::function<void()> listener) { listener_ = std::move(listener); }

    std::uint32_t pending() const { return pending_; }
    std::uint32_t mask() const { return reg(INTMSK); }

    // Trace taps: each source's request (its INTPND bit) and the core's IRQ and FIQ inputs.
    struct TraceTaps {
        bool on = false;
        std::array<TraceProbe, kSources> sources;
        TraceProbe irq, fiq;
        std::uint32_t reported = 0;  // the INTPND bits last reported
    };
    TraceTaps taps;
    void report_trace();

private:
    std::uint32_t read_live(std::uint32_t offset) override;
    void written(std::uint32_t offset, std::uint32_t previous) override;
    std::uint32_t requests(bool fiq) const;
    void clear_pending(std::uint32_t bits);
    void changed()
    {
        if (taps.on) {
            report_trace();
        }
        if (listener_) {
            listener_();
        }
    }

    std::uint32_t pending_ = 0;
    std::uint32_t levels_ = 0;
    std::uint32_t ispr_ = 0;
    std::uint32_t fispr_ = 0;
    std::function<void()> listener_;
};

// Every source has its name.
static_assert(InterruptController::kSourceNames[InterruptController::kSources - 1] != nullptr);

}  // namespace kivo
