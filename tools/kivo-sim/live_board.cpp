#include "tools/kivo-sim/live_board.h"

#include "tools/kivo-sim/firmware_probe.h"
#include "tools/kivo-sim/scenario.h"
#include "tools/kivo-sim/serial_link.h"
#include "tools/kivo-sim/user_files.h"

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>

namespace kivo::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameCheck = std::chrono::milliseconds(20);
constexpr auto kStateEvery = std::chrono::milliseconds(250);
constexpr auto kRatioWindow = std::chrono::milliseconds(500);
// Further behind the wall clock than this, the pacing starts afresh instead of racing to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(250);
constexpr std::size_t kFatalMax = 120;

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int) { stop_signal = 1; }

}  // namespace

const char *pace_name(Pace pace)
{
    switch (pace) {
    case Pace::Realtime:
        return "realtime";
    case Pace::Fast10:
        return "10x";
    case Pace::Max:
        return "max";
    }
    return "realtime";
}

std::optional<Pace> parse_pace(const std::string &name)
{
    for (const Pace p : {Pace::Realtime, Pace::Fast10, Pace::Max}) {
        if (name == pace_name(p)) {
            return p;
        }
    }
    return std::nullopt;
}

void install_stop_signals()
{
    // Without SA_RESTART: a wait in a system call (a FIFO's open, a write to a pipe nobody reads)
    // ends with EINTR, and the program goes on to its end instead of waiting on.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&stops, signal);
    }
    // A parent may have blocked them (the mask goes across exec): they would never arrive.
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

LiveBoard::LiveBoard(const ElfImage &image, std::vector<std::uint8_t> wallpaper, const std::string &uart_in,
                     SessionSetup setup)
    : image_(image), image_digest_(image_digest(image)), wallpaper_(std::move(wallpaper)), setup_(std::move(setup)),
      speed_index_address_(FirmwareProbe(image).speed_index_address()), pace_(setup_.pace)
{
    power_on();
    before_.start = board_->now();
    if (!uart_in.empty()) {
        board_->uart0.send_from_host(uart_in);
    }
    font_ = FirmwareProbe(image_).font(*board_);
    state_ = sample();
    const LcdPicture picture = board_->lcd.picture();
    frame_.lit = picture.lit;
    frame_.level = picture.level;
    frame_.seq = 1;
}

LiveBoard::~LiveBoard()
{
    if (board_) {
        board_->set_uart0_listener(nullptr);
    }
}

void LiveBoard::power_on()
{
    // A trace goes on across a power-on: the board's time 0 is where the trace had got to.
    Trace *trace = setup_.trace;
    const Time traced = trace != nullptr ? trace->now() : 0;
    const Snapshot *snapshot = board_ ? nullptr : setup_.restore;  // the session's start, not a reset
    if (!board_) {
        board_ = std::make_unique<Board>();
        if (trace != nullptr) {
            trace->set_time_base(traced);
        }
        runner_ = std::make_unique<Runner>(*board_);
        runner_->set_fast_forward(setup_.fast_forward);
        runner_->set_strict(setup_.strict);
        runner_->set_exception_listener([](const Runner::CoreException &e) {
            std::fprintf(stderr, "kivo-sim: %s at 0x%08x, %.6f s: the core takes the exception\n", e.what, e.address,
                         static_cast<double>(e.when) / static_cast<double>(kSecond));
        });
        board_->set_uart0_listener([this](std::uint8_t byte) { on_uart(byte); });
        // Called from inside a slice: the board cannot be reset there, so the slice ends first.
        board_->set_system_reset_handler([this] {
            system_reset_due_ = true;
            runner_->request_stop();
        });
    } else {
        // The same board and core, back to power-on: made anew they cost tens of milliseconds
        // (the engine's code buffer, the board's memory), which a firmware the watchdog resets
        // over and over would pay at every reset. The levels the devices go back to are the
        // trace's at the new time 0.
        if (trace != nullptr) {
            trace->set_time_base(traced);
        }
        board_->power_on();
    }
    if (snapshot != nullptr) {
        // The trace starts from the restored board's levels, at its time.
        snapshot->restore(*board_, *runner_, image_, wallpaper_);
        if (trace != nullptr) {
            board_->attach_trace(*trace, runner_->mode());
            trace->settle();
        }
    } else {
        if (trace != nullptr) {
            board_->attach_trace(*trace);
        }
        runner_->load(image_, wallpaper_);
    }
    system_reset_due_ = false;
    unimplemented_told_ = 0;
    last_input_.reset();
    anchor_wall_ = ratio_wall_ = Clock::now();
    anchor_virtual_ = ratio_virtual_ = board_->now();  // 0, or the time a snapshot was taken at
}

void LiveBoard::fresh_start()
{
    before_system_resets_ = 0;
    before_ = {};
    restart();
}

void LiveBoard::restart()
{
    power_on();
    stopped_.clear();
    fatal_.clear();
    fatal_match_.clear();
    in_fatal_line_ = false;
    last_stop_ = Runner::Stop::TimeReached;
    ended_ = false;
    if (executor_) {
        executor_->rebind(*board_, *runner_);
    }
    publish(true);
}

void LiveBoard::quit()
{
    {
        const std::lock_guard lock(commands_mutex_);
        quit_ = true;
    }
    commands_cv_.notify_all();
}

bool LiveBoard::quitting() const
{
    const std::lock_guard lock(commands_mutex_);
    return quit_ || stop_signal != 0;
}

void LiveBoard::post(Command command, bool input)
{
    {
        const std::lock_guard lock(commands_mutex_);
        commands_.push_back({std::move(command), input});
    }
    commands_cv_.notify_all();
}

std::size_t LiveBoard::pending() const
{
    const std::lock_guard lock(commands_mutex_);
    return commands_.size();
}

bool LiveBoard::post_serial(std::string bytes, std::size_t limit)
{
    {
        const std::lock_guard lock(commands_mutex_);
        const std::size_t n = bytes.size();
        if (serial_on_board_ + serial_queued_ + n > limit) {
            return false;
        }
        serial_queued_ += n;
        commands_.push_back({[b = std::move(bytes)](Board &board) { board.uart0.send_from_host(b); }, false, n});
    }
    commands_cv_.notify_all();
    return true;
}

void LiveBoard::count_serial_waiting(std::size_t applied)
{
    const std::lock_guard lock(commands_mutex_);
    serial_queued_ -= applied;
    serial_on_board_ = board_->uart0.host_bytes_waiting();
}

void LiveBoard::set_running(std::optional<bool> running, std::optional<Pace> pace)
{
    // Runs in the loop's thread, like every other command; the members it changes are the loop's.
    post([this, running, pace](Board &) {
        if (running) {
            running_ = *running;
        }
        if (pace) {
            pace_ = *pace;
        }
        anchor_wall_ = Clock::now();
        anchor_virtual_ = board_->now();
    });
}

void LiveBoard::reset()
{
    post([this](Board &) { fresh_start(); });
}

// The watchdog's reset. The chip restarts its core and devices and keeps its RAM; the closest the
// session has is the power-on reset, so RAM is cleared and the image loaded again. The run's end
// time (--until) counts the virtual time before it too, so that a firmware the watchdog resets
// over and over still gets there.
void LiveBoard::system_reset()
{
    system_reset_due_ = false;
    before_ = figures();
    ++before_.watchdog_resets;
    before_system_resets_ += board_->now();
    restart();
}

RunFigures LiveBoard::figures() const
{
    RunFigures f = before_;
    const Time earlier = before_system_resets_;
    f.virtual_time = earlier + board_->now();
    f.instructions += runner_->instructions();
    f.skipped += runner_->instructions_skipped();
    f.core_exceptions += runner_->core_exceptions();
    for (const StackUse &now : runner_->stack_use()) {
        const auto same = std::find_if(f.stack_use.begin(), f.stack_use.end(),
                                       [&](const StackUse &s) { return std::string_view(s.mode) == now.mode; });
        if (same == f.stack_use.end()) {
            f.stack_use.push_back(now);
        } else {
            same->used = std::max(same->used, now.used);
        }
    }
    for (GuestError feature : board_->errors.unimplemented()) {
        const auto told = std::find_if(f.unimplemented.begin(), f.unimplemented.end(),
                                       [&](const GuestError &e) { return e.what == feature.what; });
        if (told == f.unimplemented.end()) {
            feature.when += earlier;
            f.unimplemented.push_back(std::move(feature));
        }
    }
    return f;
}

void LiveBoard::set_speed(unsigned index)
{
    post([this, index](Board &) { press_towards(std::make_shared<SpeedPresser>(index)); });
}

// One press towards the index, then the next from the board's own clock, until reached: the
// presses belong to the board that started them, and a reset ends them with it.
void LiveBoard::press_towards(const std::shared_ptr<SpeedPresser> &presser)
{
    const std::uint8_t *index = speed_index_address_ ? board_->ram_at(*speed_index_address_, 1) : nullptr;
    if (index == nullptr) {
        std::fprintf(stderr, "kivo-sim: speed %u: %s\n", presser->target(),
                     speed_index_address_ ? "the speed index is not in RAM"
                                          : FirmwareProbe(image_).speed_index_problem().c_str());
        return;
    }
    const SpeedPresser::Step step = presser->next(*index);
    if (!step.press) {
        if (!step.problem.empty()) {
            std::fprintf(stderr, "kivo-sim: speed %u: %s\n", presser->target(), step.problem.c_str());
        }
        return;
    }
    const PushButtons::Button button = *step.press;
    board_->buttons.press(button);
    board_->scheduler.after(SpeedPresser::kPress, [this, presser, button] {
        board_->buttons.release(button);
        board_->scheduler.after(SpeedPresser::kRelease, [this, presser] { press_towards(presser); });
    });
}

std::string LiveBoard::save_snapshot(const std::string &path) const
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = kivo::save_snapshot(*board_, *runner_, image_digest_);
    } catch (const SnapshotError &e) {
        return std::string("snapshot not saved: ") + e.what();
    }
    const std::string problem =
        write_user_file(path, {reinterpret_cast<const char *>(bytes.data()), bytes.size()}, "snapshot");
    if (!problem.empty()) {
        return "snapshot not saved: " + path + ": " + problem;
    }
    char text[160];
    std::snprintf(text, sizeof text, "snapshot of the board at %.9f s of virtual time, %llu instructions, saved to ",
                  static_cast<double>(board_->now()) / static_cast<double>(kSecond),
                  static_cast<unsigned long long>(runner_->instructions()));
    return text + path + " (" + std::to_string(bytes.size()) + " bytes)";
}

void LiveBoard::set_halted(bool halted)
{
    {
        const std::lock_guard lock(commands_mutex_);
        halted_ = halted;
    }
    commands_cv_.notify_all();
}

LiveState LiveBoard::state() const
{
    const std::lock_guard lock(published_mutex_);
    return state_;
}

std::uint64_t LiveBoard::state_seq() const
{
    const std::lock_guard lock(published_mutex_);
    return state_seq_;
}

LcdFrame LiveBoard::frame() const
{
    const std::lock_guard lock(published_mutex_);
    return frame_;
}

std::uint64_t LiveBoard::frame_seq() const
{
    const std::lock_guard lock(published_mutex_);
    return frame_.seq;
}

std::string LiveBoard::uart_since(std::uint64_t &from) const
{
    const std::lock_guard lock(published_mutex_);
    const std::uint64_t first = uart_total_ - uart_log_.size();
    from = std::clamp(from, first, uart_total_);
    std::string bytes = uart_log_.substr(static_cast<std::size_t>(from - first));
    from = uart_total_;
    return bytes;
}

std::uint64_t LiveBoard::news() const
{
    const std::lock_guard lock(published_mutex_);
    return news_;
}

void LiveBoard::wait_for_news(std::uint64_t news_seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(published_mutex_);
    published_cv_.wait_for(lock, timeout, [&] { return news_ != news_seen; });
}

void LiveBoard::on_uart(std::uint8_t byte)
{
    transcript_.push_back(static_cast<char>(byte));
    pending_uart_.push_back(static_cast<char>(byte));
    if (link_ != nullptr) {
        link_->output(byte);
    }
    // The firmware's fatal error routine prints its prefix and the reason; keep the reason's line.
    if (in_fatal_line_) {
        if (byte == '\n' || byte == '\r' || fatal_.size() >= kFatalMax) {
            in_fatal_line_ = false;
        } else {
            fatal_.push_back(static_cast<char>(byte));
        }
        return;
    }
    fatal_match_.push_back(static_cast<char>(byte));
    while (!fatal_match_.empty() && FirmwareProbe::kFatalPrefix.substr(0, fatal_match_.size()) != fatal_match_) {
        fatal_match_.erase(0, 1);
    }
    if (fatal_match_ == FirmwareProbe::kFatalPrefix) {
        fatal_match_.clear();
        fatal_.clear();
        in_fatal_line_ = true;
    }
}

LiveState LiveBoard::sample() const
{
    LiveState s;
    s.virtual_time = board_->now();
    s.ratio = ratio_;
    s.left_led = board_->leds.left();
    s.right_led = board_->leds.right();
    s.segments = board_->segments.pattern();
    if (speed_index_address_) {
        if (const std::uint8_t *p = board_->ram_at(*speed_index_address_, 1)) {
            s.speed_index = *p;
        }
    }
    s.running = running_;
    {
        const std::lock_guard lock(commands_mutex_);
        s.halted = halted_;
        s.serial_waiting = board_->uart0.host_bytes_waiting() + serial_queued_;
    }
    s.pace = pace_;
    s.stopped = stopped_;
    s.fatal = fatal_;
    return s;
}

void LiveBoard::publish(bool force)
{
    if (!setup_.observed) {
        pending_uart_.clear();
        return;
    }
    const auto wall = Clock::now();
    const bool check_frame = force || wall - last_frame_check_ >= kFrameCheck;
    std::optional<LcdPicture> picture;
    if (check_frame) {
        last_frame_check_ = wall;
        picture = board_->lcd.picture();
    }
    LiveState s = sample();
    const std::lock_guard lock(published_mutex_);
    bool news = false;
    if (picture && (picture->lit != frame_.lit || picture->level != frame_.level)) {
        frame_.lit = picture->lit;
        frame_.level = picture->level;
        ++frame_.seq;
        news = true;
    }
    if (!pending_uart_.empty()) {
        uart_log_ += pending_uart_;
        uart_total_ += pending_uart_.size();
        pending_uart_.clear();
        if (uart_log_.size() > kUartKept) {
            uart_log_.erase(0, uart_log_.size() - kUartKept);
        }
        news = true;
    }
    // Time and ratio alone change every slice: those go out a few times a second.
    LiveState without_time = s;
    without_time.virtual_time = state_.virtual_time;
    without_time.ratio = state_.ratio;
    if ((s.serial_waiting == 0) == (state_.serial_waiting == 0)) {
        without_time.serial_waiting = state_.serial_waiting;  // the count alone goes with the time
    }
    if (force || !(without_time == state_) || wall - last_state_ >= kStateEvery) {
        state_ = std::move(s);
        ++state_seq_;
        last_state_ = wall;
        news = true;
    }
    if (news) {
        ++news_;
        published_cv_.notify_all();
    }
}

void LiveBoard::apply_commands()
{
    std::deque<Posted> due;
    std::size_t serial = 0;
    {
        const std::lock_guard lock(commands_mutex_);
        if (halted_) {
            return;
        }
        // Input edges keep their order and their gap; nothing else waits for them.
        bool input_held = false;
        for (auto it = commands_.begin(); it != commands_.end();) {
            if (it->input) {
                input_held = input_held || (last_input_ && board_->now() < *last_input_ + kInputGap);
                if (input_held) {
                    ++it;
                    continue;
                }
                last_input_ = board_->now();
            }
            serial += it->serial_bytes;
            due.push_back(std::move(*it));
            it = commands_.erase(it);
        }
    }
    for (Posted &posted : due) {
        posted.command(*board_);  // a reset among them gives the ones after it the new board
    }
    // Until here the bytes taken count as queued: a post meanwhile sees them still waiting.
    count_serial_waiting(serial);
}

void LiveBoard::pace_after_slice()
{
    if (pace_ == Pace::Max && !setup_.observed) {
        return;
    }
    const auto wall = Clock::now();
    if (wall - ratio_wall_ >= kRatioWindow) {
        const double real = std::chrono::duration<double>(wall - ratio_wall_).count();
        ratio_ = static_cast<double>(board_->now() - ratio_virtual_) / static_cast<double>(kSecond) / real;
        ratio_wall_ = wall;
        ratio_virtual_ = board_->now();
    }
    if (pace_ == Pace::Max) {
        return;
    }
    const std::uint64_t scale = pace_ == Pace::Fast10 ? 10 : 1;
    const auto due = anchor_wall_ + std::chrono::nanoseconds((board_->now() - anchor_virtual_) / kNanosecond / scale);
    if (due > wall) {
        std::this_thread::sleep_until(due);
    } else if (wall - due > kMaxLag) {
        anchor_wall_ = wall;
        anchor_virtual_ = board_->now();
    }
}

bool LiveBoard::may_run() const
{
    const std::lock_guard lock(commands_mutex_);
    return running_ && !halted_ && stopped_.empty();
}

void LiveBoard::wait_for_commands()
{
    // Serial links have no way to wake the loop: they are polled every few milliseconds.
    const auto timeout = std::chrono::milliseconds(link_ != nullptr ? 5 : 50);
    std::unique_lock lock(commands_mutex_);
    commands_cv_.wait_for(lock, timeout, [&] {
        if (quit_ || stop_signal != 0) {
            return true;
        }
        if (halted_) {
            return false;
        }
        const bool input_due = !last_input_ || board_->now() >= *last_input_ + kInputGap;
        return std::any_of(commands_.begin(), commands_.end(),
                           [&](const Posted &p) { return !p.input || input_due; }) ||
               (running_ && stopped_.empty());
    });
}

// What the firmware uses that the board does not model goes to stderr once, when first used.
void LiveBoard::tell_unimplemented()
{
    const auto &features = board_->errors.unimplemented();
    for (; unimplemented_told_ < features.size(); ++unimplemented_told_) {
        const GuestError &f = features[unimplemented_told_];
        const bool told_before = std::any_of(before_.unimplemented.begin(), before_.unimplemented.end(),
                                             [&](const GuestError &e) { return e.what == f.what; });
        if (told_before) {
            continue;  // used again after a watchdog reset
        }
        std::fprintf(stderr, "kivo-sim: unimplemented: the board does not model %s (code at 0x%08x, %s)\n",
                     f.what.c_str(), f.pc, format_time(f.when).c_str());
    }
}

bool LiveBoard::hold_for_debugger()
{
    if (debugger_ == nullptr || !debugger_->holds(*this)) {
        return false;
    }
    // Virtual time stands still; the page says so and its commands wait.
    set_halted(true);
    publish(true);
    while (!quitting() && debugger_->holds(*this)) {
        debugger_->serve(*this, std::chrono::milliseconds(50));
    }
    set_halted(false);
    return true;
}

bool LiveBoard::between_slices()
{
    tell_unimplemented();
    if (system_reset_due_) {
        system_reset();
    }
    pace_after_slice();
    bool waited = false;
    while (true) {
        waited = hold_for_debugger() || waited;
        apply_commands();
        if (link_ != nullptr) {
            link_->poll(board_->uart0);
        }
        count_serial_waiting(0);  // the line carried some, or a link sent more
        publish(false);
        if (quitting()) {
            return false;
        }
        if (may_run()) {
            if (waited) {
                anchor_wall_ = ratio_wall_ = Clock::now();
                anchor_virtual_ = ratio_virtual_ = board_->now();
            }
            return true;
        }
        if (!stopped_.empty() && !setup_.stay_on_show) {
            return false;
        }
        ratio_ = 0;
        waited = true;
        wait_for_commands();
    }
}

void LiveBoard::note_stop(Runner::Stop stop)
{
    last_stop_ = stop;
    if (stop == Runner::Stop::GuestError || board_->errors.any()) {
        const auto &errors = board_->errors.all();
        end_run(errors.empty() ? "guest error" : errors.front().describe());
    } else if (stop == Runner::Stop::MainReturned) {
        end_run("main returned to the boot program");
    }
    const bool for_debugger = stop == Runner::Stop::Breakpoint || stop == Runner::Stop::Watchpoint;
    if (debugger_ != nullptr && (for_debugger || !stopped_.empty())) {
        debugger_->stopped(*this, stop, stopped_);
    }
}

// The one place a run stops for good. The bytes the firmware has put into UART0's transmit FIFO
// and shift register would have gone out on the line: they are delivered now, at the time of the
// stop, so that the last message before a fault is in the transcript.
void LiveBoard::end_run(std::string why)
{
    board_->uart0.deliver_pending_tx();
    tell_unimplemented();
    stopped_ = std::move(why);
    ended_ = true;
    publish(true);
}

Runner::Stop LiveBoard::run_free()
{
    while (between_slices()) {
        const Time now = before_system_resets_ + board_->now();
        if (setup_.until && now >= *setup_.until) {
            end_run("the run reached the end time given with --until");
            continue;
        }
        Time next = board_->now() + setup_.slice;
        if (setup_.until) {
            next = std::min(next, *setup_.until - before_system_resets_);
        }
        note_stop(runner_->run_until(next));
    }
    return last_stop_;
}

SessionEnd LiveBoard::run(const Scenario *script)
{
    const auto started = Clock::now();
    anchor_wall_ = ratio_wall_ = started;
    anchor_virtual_ = ratio_virtual_ = board_->now();
    SessionEnd end;
    bool go_on = true;
    if (script != nullptr) {
        end.script_ran = true;
        hold_for_debugger();  // a debugger that waits for the board has it from the first instruction
        executor_ = std::make_unique<ScenarioExecutor>(*board_, *runner_, image_);
        executor_->set_pace([this](Runner::Stop stop) {
            if (stop == Runner::Stop::Breakpoint || stop == Runner::Stop::Watchpoint) {
                note_stop(stop);  // the debugger takes the board before the script goes on
            }
            return between_slices();
        });
        executor_->set_reset([this] { fresh_start(); });
        end.outcome = executor_->run(*script);
        using Status = ScenarioOutcome::Status;
        note_stop(end.outcome.status == Status::GuestError     ? Runner::Stop::GuestError
                  : end.outcome.status == Status::MainReturned ? Runner::Stop::MainReturned
                                                               : Runner::Stop::TimeReached);
        if (setup_.script_done) {
            setup_.script_done(end.outcome);
        }
        // After a script the run goes on only to a later --until.
        go_on = end.outcome.status == Status::Done && setup_.until && *setup_.until > before_system_resets_ + board_->now();
        if (!go_on && stopped_.empty()) {
            end_run(end.outcome.status == Status::Interrupted ? "interrupted" : "the scenario has ended");
            go_on = setup_.stay_on_show;
        }
    }
    if (go_on) {
        run_free();
    } else if (debugger_ != nullptr) {
        between_slices();  // a debugger that holds the stopped board has it until it lets go
    }
    publish(true);
    end.stop = last_stop_;
    end.real_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return end;
}

}  // namespace kivo::sim
