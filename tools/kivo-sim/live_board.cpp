#include "tools/kivo-sim/live_board.h"

#include "tools/kivo-sim/firmware_probe.h"
#include "tools/kivo-sim/serial_link.h"

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <type_traits>

namespace kivo::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRatioWindow = std::chrono::milliseconds(500);
// Further behind the wall clock than this, the pacing starts afresh instead of racing to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(250);

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int) { stop_signal = 1; }

}  // namespace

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

// The scenario player's view of the board, and its door.
class LiveBoard::PlayerView final : public ScenarioBoard {
public:
    explicit PlayerView(LiveBoard &session) : s_(session) {}
    Time now() const override { return s_.run_time(); }
    const std::string &uart_output() const override { return s_.board_->uart0_output(); }
    LcdPicture picture() const override { return s_.board_->lcd.picture(); }
    bool led(bool right) const override { return right ? s_.board_->leds.right() : s_.board_->leds.left(); }
    const std::optional<image::Font> &font() const override { return s_.font_; }
    const std::string &font_problem() const override { return s_.font_problem_; }
    void issue(Action action) override { s_.apply({std::move(action), Source::Script}); }

private:
    LiveBoard &s_;
};

// The debugger's view of the core, and its door.
class LiveBoard::DebugPort final : public DebugTarget {
public:
    explicit DebugPort(LiveBoard &session) : s_(session) {}
    const Runner &core() const override { return *s_.runner_; }
    Time now() const override { return s_.board_->now(); }
    bool ended() const override { return s_.ended_; }
    Runner::Stop step() override
    {
        const Runner::Stop stop = s_.runner_->step();
        if (stop != Runner::Stop::Stepped) {
            s_.note_stop(stop);
        }
        return stop;
    }
    bool apply(Action action) override { return s_.apply({std::move(action), Source::Debugger}); }
    void set_breakpoint(std::uint32_t address, bool on) override
    {
        if (on) {
            s_.runner_->add_breakpoint(address);
        } else {
            s_.runner_->remove_breakpoint(address);
        }
    }
    void set_watchpoint(std::uint32_t address, std::uint32_t length, Runner::Watch kind, bool on) override
    {
        if (on) {
            s_.runner_->add_watchpoint(address, length, kind);
        } else {
            s_.runner_->remove_watchpoint(address, length, kind);
        }
    }
    std::string save_snapshot(const std::string &path) override { return s_.save_snapshot(path); }
    void clear_points() override { s_.runner_->clear_debug_points(); }
    History *history() override
    {
        s_.keep_history();  // a debugger that has just attached finds its start
        return s_.history_ && s_.history_->recording() ? s_.history_.get() : nullptr;
    }

private:
    LiveBoard &s_;
};

LiveBoard::LiveBoard(const ElfImage &image, std::vector<std::uint8_t> wallpaper, SessionSetup setup)
    : image_(image), image_digest_(image_digest(image)), wallpaper_(std::move(wallpaper)), setup_(std::move(setup)),
      player_view_(std::make_unique<PlayerView>(*this)), debug_port_(std::make_unique<DebugPort>(*this)),
      wallpaper_name_(setup_.wallpaper_name), pace_(setup_.pace)
{
    const FirmwareProbe probe(image_);
    speed_index_address_ = probe.speed_index_address();
    speed_index_problem_ = probe.speed_index_problem();
    power_on();
    if (setup_.trace == nullptr) {
        history_ = std::make_unique<History>(*board_, *runner_,
                                             History::Setup{setup_.snapshot_every, setup_.snapshot_memory});
    }
    before_.start = board_->now();
    font_ = probe.font(*board_);
    font_problem_ = probe.font_problem().empty() ? "the font table is not in RAM" : probe.font_problem();
    state_ = sample();
    const LcdPicture picture = board_->lcd.picture();
    frame_.lit = picture.lit;
    frame_.level = picture.level;
    frame_.seq = 1;
}

LiveBoard::~LiveBoard()
{
    history_.reset();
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
        runner_->set_timing(setup_.timing);
        runner_->set_strict(setup_.strict);
        runner_->set_exception_listener([](const Runner::CoreException &e) {
            std::fprintf(stderr, "kivo-sim: %s at 0x%08x, %.6f s: the core takes the exception\n", e.what, e.address,
                         static_cast<double>(e.when) / static_cast<double>(kSecond));
        });
        board_->set_uart0_listener([this](std::uint8_t byte) { on_uart(byte); });
        // Called from inside a run of the core: the board cannot be reset there, so the run ends first.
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
    if (history_ && history_->recording()) {
        history_->begin();  // the history starts again from power-on
    }
    system_reset_due_ = false;
    unimplemented_told_ = 0;
    last_input_.reset();
    anchor_wall_ = ratio_wall_ = Clock::now();
    anchor_virtual_ = ratio_virtual_ = board_->now();  // 0, or the time a snapshot was taken at
    // The presses of a speed goal belong to the board that started them.
    if (const auto finished = presser_.cancel("the board went back to power-on before the index was reached")) {
        speed_finished(*finished);
    }
}

void LiveBoard::fresh_start()
{
    const Time before = run_time();
    before_system_resets_ = 0;
    before_ = {};
    restart(true);
    if (player_) {
        player_->power_on(true, before);
    }
}

void LiveBoard::restart(bool clock_restarted)
{
    power_on();
    stopped_.clear();
    fatal_.clear();
    fatal_match_.clear();
    in_fatal_line_ = false;
    last_stop_ = Runner::Stop::TimeReached;
    ended_ = false;
    if (player_ && !clock_restarted) {
        player_->power_on(false, 0);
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

void LiveBoard::post(Command command)
{
    {
        const std::lock_guard lock(commands_mutex_);
        commands_.push_back({std::move(command)});
    }
    commands_cv_.notify_all();
}

std::size_t LiveBoard::pending() const
{
    const std::lock_guard lock(commands_mutex_);
    return commands_.size();
}

bool LiveBoard::post_serial(std::string bytes, Source source, std::size_t limit)
{
    {
        const std::lock_guard lock(commands_mutex_);
        const std::size_t n = bytes.size();
        if (serial_on_board_ + serial_queued_ + n > limit) {
            return false;
        }
        serial_queued_ += n;
        commands_.push_back({{SerialBytes{std::move(bytes)}, source}, n});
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

void LiveBoard::set_halted(bool halted)
{
    {
        const std::lock_guard lock(commands_mutex_);
        halted_ = halted;
    }
    commands_cv_.notify_all();
}

bool LiveBoard::apply(Command command)
{
    const bool write = std::holds_alternative<MemoryWrite>(command.action) ||
                       std::holds_alternative<RegisterWrite>(command.action);
    if (history_ && history_->in_past()) {
        if (write) {
            return false;  // the past is as it was: the debugger goes forward to change the board
        }
        leave_past();
    }
    command.at = run_time();
    record(command);  // before a reset, whose time is the old run's
    bool done = true;
    std::visit(
        [&](auto &a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, KeyEdge>) {
                board_input([this, a] { a.down ? board_->keypad.press(a.key) : board_->keypad.release(a.key); });
            } else if constexpr (std::is_same_v<A, ButtonEdge>) {
                board_input([this, a] { a.down ? board_->buttons.press(a.button) : board_->buttons.release(a.button); });
            } else if constexpr (std::is_same_v<A, SerialBytes>) {
                board_input([this, bytes = a.bytes] { board_->uart0.send_from_host(bytes); });
            } else if constexpr (std::is_same_v<A, SpeedGoal>) {
                apply_speed_goal(a, command.source);
            } else if constexpr (std::is_same_v<A, RunControl>) {
                set_pace(a);
            } else if constexpr (std::is_same_v<A, PowerOn>) {
                fresh_start();
            } else if constexpr (std::is_same_v<A, MemoryWrite>) {
                // The log keeps the write for a replay, which has no caller to answer.
                const auto written = std::make_shared<bool>(false);
                board_input([this, a, written] {
                    *written = runner_->debug_write(a.address, a.bytes.data(), static_cast<std::uint32_t>(a.bytes.size()));
                });
                done = *written;
            } else if constexpr (std::is_same_v<A, RegisterWrite>) {
                board_input([this, a] { apply_register(a); });
            } else if constexpr (std::is_same_v<A, EndRun>) {
                if (!ended_) {
                    end_run(End::Debugger, "ended by the debugger");
                }
            } else if constexpr (std::is_same_v<A, RecordControl>) {
                control_recording(a);
            } else if constexpr (std::is_same_v<A, Wallpaper>) {
                wallpaper_ = std::move(a.bmp);
                wallpaper_name_ = a.name;
                fresh_start();
            }
        },
        command.action);
    return done;
}

void LiveBoard::board_input(const std::function<void()> &input)
{
    if (history_ && history_->recording()) {
        history_->input(input);
    } else {
        input();
    }
}

bool LiveBoard::apply_register(const RegisterWrite &write)
{
    if (write.mode == 0) {
        runner_->set_core_register(write.n, write.value);
    } else {
        runner_->set_banked_register(write.mode, write.n, write.value);
    }
    return true;
}

void LiveBoard::set_pace(const RunControl &control)
{
    if (control.running) {
        running_ = *control.running;
    }
    if (control.pace) {
        pace_ = *control.pace;
    }
    anchor_wall_ = Clock::now();
    anchor_virtual_ = board_->now();
}

// The watchdog's reset. The chip restarts its core and devices and keeps its RAM; the closest the
// session has is the power-on reset, so RAM is cleared and the image loaded again. The run's clock
// (--until, a script's `at`) counts the virtual time before it too, so that a firmware the
// watchdog resets over and over still gets to its end.
void LiveBoard::system_reset()
{
    system_reset_due_ = false;
    before_ = figures();
    ++before_.watchdog_resets;
    before_system_resets_ += board_->now();
    restart(false);
}

RunFigures LiveBoard::figures() const
{
    RunFigures f = before_;
    const Time earlier = before_system_resets_;
    f.virtual_time = earlier + board_->now();
    f.instructions += runner_->instructions();
    f.cycles += runner_->cycles();
    f.instruction_timing = runner_->timing() == Runner::Timing::Instructions;
    for (unsigned source = 0; source < 32; ++source) {
        const Runner::HandlerTime &h = runner_->handler_time(source);
        Runner::HandlerTime &sum = f.handlers[source];
        sum.count += h.count;
        sum.total += h.total;
        sum.longest = std::max(sum.longest, h.longest);
    }
    if (setup_.fast_forward) {
        // Idle is what fast-forward skips: without it there is no busy share to give.
        f.busy_shares.insert(f.busy_shares.end(), runner_->busy_shares().begin(), runner_->busy_shares().end());
    }
    if (!f.credit_line && credit_line_) {
        f.credit_line = *credit_line_ + earlier;
    }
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
    if (history_ && history_->oldest()) {
        f.history = RunFigures::HistoryHeld{history_->snapshots(), history_->bytes(), history_->oldest()->time};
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

void LiveBoard::apply_speed_goal(const SpeedGoal &goal, Source source)
{
    const std::uint8_t *index = speed_index_address_ ? board_->ram_at(*speed_index_address_, 1) : nullptr;
    if (index == nullptr) {
        speed_finished({goal.index, source, speed_index_address_ ? "the speed index is not in RAM" : speed_index_problem_});
        return;
    }
    const SpeedPresser::Turn replaced = presser_.start(goal.index, source, board_->now());
    if (replaced.edge) {
        board_input([this, button = replaced.edge->button] { board_->buttons.release(button); });
    }
    if (replaced.finished) {
        speed_finished(*replaced.finished);
    }
    if (presser_.next() <= board_->now()) {
        speed_turn();
    }
}

// A press or a release of the speed goal, at its time; the edges follow from the goal, so they
// are the presser's and not a front end's.
void LiveBoard::speed_turn()
{
    const std::uint8_t *index = board_->ram_at(*speed_index_address_, 1);
    const SpeedPresser::Turn turn = presser_.turn(board_->now(), *index);
    if (turn.edge) {
        board_input([this, edge = *turn.edge] {
            edge.down ? board_->buttons.press(edge.button) : board_->buttons.release(edge.button);
        });
    }
    if (turn.finished) {
        speed_finished(*turn.finished);
    }
}

void LiveBoard::speed_finished(const SpeedPresser::Finished &finished)
{
    if (player_ && finished.source == Source::Script && player_->waiting_for_speed()) {
        player_->speed_finished(finished.problem);
    } else if (!finished.problem.empty()) {
        std::fprintf(stderr, "kivo-sim: speed %u: %s\n", finished.target, finished.problem.c_str());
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
            if (is_input_edge(it->command.action)) {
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
        apply(std::move(posted.command));  // a reset among them gives the ones after it the new board
    }
    // Until here the bytes taken count as queued: a post meanwhile sees them still waiting.
    count_serial_waiting(serial);
}

// What the serial link's other side sent, as much as UART0's receive FIFO has room for.
void LiveBoard::take_link_input()
{
    if (link_ == nullptr) {
        return;
    }
    std::string bytes = link_->take(board_->uart0.host_room());
    link_streaming_ = !bytes.empty() && link_->has_more();
    if (!bytes.empty()) {
        apply({SerialBytes{std::move(bytes)}, Source::SerialLink});
    }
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
    // Serial links have no way to wake the loop: they are looked at every few milliseconds.
    const auto timeout = std::chrono::milliseconds(link_ != nullptr ? 5 : 50);
    std::unique_lock lock(commands_mutex_);
    commands_cv_.wait_for(lock, timeout, [&] {
        if (quit_ || stop_signal != 0) {
            return true;
        }
        if (!calls_.empty()) {
            return true;
        }
        if (halted_) {
            return false;
        }
        const bool input_due = !last_input_ || board_->now() >= *last_input_ + kInputGap;
        return std::any_of(commands_.begin(), commands_.end(),
                           [&](const Posted &p) { return !is_input_edge(p.command.action) || input_due; }) ||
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
    if (debugger_ == nullptr || !debugger_->holds(*debug_port_)) {
        return false;
    }
    // Virtual time stands still; the page says so and its commands wait.
    set_halted(true);
    publish(true);
    while (!quitting() && debugger_->holds(*debug_port_)) {
        debugger_->serve(*debug_port_, std::chrono::milliseconds(50));
        serve_calls();
    }
    set_halted(false);
    return true;
}

bool LiveBoard::look()
{
    tell_unimplemented();
    if (system_reset_due_) {
        system_reset();
    }
    pace_after_slice();
    bool waited = false;
    while (true) {
        keep_history();
        waited = hold_for_debugger() || waited;
        leave_past();  // a debugger that let go of the board in the past
        // The speed presser first, then the queue, the link and the player: a replay, whose
        // player issues what the queue and the link took, then meets them in the same order.
        if (presser_.next() <= board_->now()) {
            speed_turn();
        }
        apply_commands();
        serve_calls();
        take_link_input();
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
        end_run(End::GuestError, errors.empty() ? "guest error" : errors.front().describe());
    } else if (stop == Runner::Stop::MainReturned) {
        end_run(End::MainReturned, "main returned to the boot program");
    }
    const bool for_debugger = stop == Runner::Stop::Breakpoint || stop == Runner::Stop::Watchpoint;
    if (debugger_ != nullptr && (for_debugger || !stopped_.empty())) {
        debugger_->stopped(*debug_port_, stop, stopped_);
    }
}

// The one place a run stops for good. The bytes the firmware has put into UART0's transmit FIFO
// and shift register would have gone out on the line: they are delivered now, at the time of the
// stop, so that the last message before a fault is in the transcript.
void LiveBoard::end_run(End end, std::string why)
{
    if (player_ && !player_->finished()) {
        using Status = ScenarioOutcome::Status;
        player_->stop(end == End::GuestError     ? Status::GuestError
                      : end == End::MainReturned ? Status::MainReturned
                                                 : Status::Interrupted);
        script_ended();
    }
    if (recorder_ != nullptr) {
        ending_ = ending(why);  // what the replay sees at this time, before the line is emptied
    }
    board_->uart0.deliver_pending_tx();
    tell_unimplemented();
    stopped_ = std::move(why);
    ended_ = true;
    publish(true);
}

void LiveBoard::script_ended()
{
    const ScenarioOutcome &outcome = player_->outcome();
    if (setup_.script_done) {
        setup_.script_done(outcome);
    }
}

// The player's turn, when the run's clock has got to the time it asked for. After the script the
// run goes on only to a later --until.
void LiveBoard::play_turn()
{
    if (!player_ || player_->finished() || ended_ || run_time() < player_->next_turn()) {
        return;
    }
    player_->turn(*player_view_);
    if (!player_->finished() || ended_) {
        return;
    }
    script_ended();
    const ScenarioOutcome::Status status = player_->outcome().status;
    const bool go_on = status == ScenarioOutcome::Status::Done && setup_.until && *setup_.until > run_time();
    if (!go_on) {
        end_run(End::ScriptEnded, "the scenario has ended");
    }
}

Time LiveBoard::next_stop() const
{
    Time next = board_->now() + setup_.slice;
    const bool scripted = player_ && !player_->finished();
    if (setup_.until && !scripted) {
        next = std::min(next, *setup_.until - std::min(*setup_.until, before_system_resets_));
    }
    if (scripted) {
        const Time turn = player_->next_turn();
        if (turn != kNever) {
            next = std::min(next, turn - std::min(turn, before_system_resets_));
        }
    }
    if (link_streaming_) {
        // The link has more for the line: back as soon as the receive FIFO can have room again.
        next = std::min(next, board_->now() + std::max(Uart::kFifoDepth * board_->uart0.frame_time(), kMillisecond));
    }
    return std::min(next, presser_.next());
}

SessionEnd LiveBoard::run(const Scenario *script)
{
    const auto started = Clock::now();
    anchor_wall_ = ratio_wall_ = started;
    anchor_virtual_ = ratio_virtual_ = board_->now();
    SessionEnd end;
    if (script != nullptr) {
        end.script_ran = true;
        player_.emplace(*script);
    }
    {
        const std::lock_guard lock(commands_mutex_);
        calls_closed_ = false;
    }
    while (look()) {
        play_turn();
        if (ended_) {
            continue;  // on show after the end: the next look waits for a reset or the end
        }
        const bool scripted = player_ && !player_->finished();
        if (setup_.until && !scripted && run_time() >= *setup_.until) {
            end_run(End::Until, "the run reached the end time given with --until");
            continue;
        }
        const Time next = next_stop();
        if (next > board_->now()) {
            note_stop(runner_->run_until(next));
        }
    }
    leave_past();
    close_calls();
    if (!ended_) {
        end_run(End::Interrupted, "interrupted");
    }
    if (recorder_ != nullptr && ending_) {
        recorder_->finish(*ending_);
    }
    if (player_) {
        end.outcome = player_->outcome();
    }
    publish(true);
    end.stop = last_stop_;
    end.real_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return end;
}

}  // namespace kivo::sim
