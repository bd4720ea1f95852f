// The session's history and whole-board snapshots: the history kept while anyone may go back in
// it (the page, a debugger, --snapshots), the page's way back, and the snapshot file the debugger
// saves and the page downloads and uploads. The page's requests come from its own threads and
// wait for the run loop, which serves them between two runs of the core (call()).
#include "tools/kivo-sim/live_board.h"

#include <cstdio>

#include "tools/kivo-sim/user_files.h"

namespace kivo::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Virtual time to the millisecond below, as the page's clock shows it.
std::string seconds(Time t)
{
    const Time ms = t / kMillisecond;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

}  // namespace

// One request from another thread for the run loop. Its stage is the waiter's and the loop's
// under `mutex`: a request the waiter gave up on before the loop took it is dropped, and one the
// loop has begun is waited for to its end.
struct LiveBoard::Call {
    enum class Stage { Waiting, Running, Done, Dropped };
    std::function<void()> task;
    std::mutex mutex;
    std::condition_variable cv;
    Stage stage = Stage::Waiting;
    bool ran = false;
};

bool LiveBoard::call(const std::function<void()> &task, std::chrono::milliseconds timeout)
{
    const auto c = std::make_shared<Call>();
    c->task = task;
    {
        const std::lock_guard lock(commands_mutex_);
        if (calls_closed_) {
            return false;
        }
        calls_.push_back(c);
    }
    commands_cv_.notify_all();
    std::unique_lock lock(c->mutex);
    if (!c->cv.wait_for(lock, timeout, [&] { return c->stage == Call::Stage::Done; })) {
        if (c->stage == Call::Stage::Waiting) {
            c->stage = Call::Stage::Dropped;
            return false;
        }
        c->cv.wait(lock, [&] { return c->stage == Call::Stage::Done; });
    }
    return c->ran;
}

void LiveBoard::serve_calls()
{
    std::deque<std::shared_ptr<Call>> due;
    {
        const std::lock_guard lock(commands_mutex_);
        due.swap(calls_);
    }
    for (const auto &c : due) {
        std::unique_lock lock(c->mutex);
        if (c->stage == Call::Stage::Dropped) {
            continue;
        }
        c->stage = Call::Stage::Running;
        lock.unlock();
        c->task();
        lock.lock();
        c->stage = Call::Stage::Done;
        c->ran = true;
        c->cv.notify_all();
    }
}

void LiveBoard::close_calls()
{
    std::deque<std::shared_ptr<Call>> left;
    {
        const std::lock_guard lock(commands_mutex_);
        calls_closed_ = true;
        left.swap(calls_);
    }
    for (const auto &c : left) {
        const std::lock_guard lock(c->mutex);
        c->stage = Call::Stage::Done;
        c->cv.notify_all();
    }
}

void LiveBoard::keep_history()
{
    if (!history_) {
        return;
    }
    const bool wanted = setup_.snapshots || setup_.observed || (debugger_ != nullptr && debugger_->attached());
    if (wanted && !history_->recording()) {
        history_->begin();
    } else if (!wanted && history_->recording()) {
        leave_past();
        history_->end();
    }
    history_->snapshot_if_due();
}

void LiveBoard::leave_past()
{
    if (!history_ || !history_->in_past()) {
        return;
    }
    try {
        history_->to_present();
    } catch (const ReplayError &e) {
        std::fprintf(stderr, "kivo-sim: the way back to the present went astray (%s); the history is forgotten\n",
                     e.what());
    }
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

std::vector<std::uint8_t> LiveBoard::snapshot_file(std::string &problem, Time &at) const
{
    at = board_->now();
    try {
        return kivo::save_snapshot(*board_, *runner_, image_digest_);
    } catch (const SnapshotError &e) {
        problem = e.what();
        return {};
    }
}

// A recording or a script holds the run's inputs at their times from its start: a jump in the
// board's time, or another board, would not be in it. The debugger's hold is the debugger's.
std::string LiveBoard::why_not_jump(bool back) const
{
    bool halted = false;
    {
        const std::lock_guard lock(commands_mutex_);
        halted = halted_;
    }
    if (halted) {
        return history_ && history_->in_past() ? "the debugger holds the board in the past"
                                               : "the board is halted by the debugger";
    }
    if (page_recorder_) {
        return "a recording is under way, which would no longer match the run: stop it first";
    }
    if (recorder_ != nullptr) {
        return "the session is recorded (--record), and the recording would no longer match the run";
    }
    if (player_ && !player_->finished()) {
        return "a scenario is playing, and it would no longer match the run";
    }
    if (back && !history_) {
        return "no history is kept while a signal trace is written (--vcd): the trace cannot go back";
    }
    if (!back && setup_.trace != nullptr) {
        return "a signal trace is written (--vcd), and it cannot take the board from a file";
    }
    if (back && !history_->oldest()) {
        return "no history is kept yet (the board could not be saved at the last look)";
    }
    return {};
}

LiveBoard::Jump LiveBoard::go_back(Time by)
{
    Jump jump;
    jump.refused = why_not_jump(true);
    if (!jump.refused.empty()) {
        return jump;
    }
    const Time from = board_->now();
    const Time oldest = history_->oldest()->time;
    History::Result result{};
    try {
        result = history_->back_to(from > by ? from - by : 0);
    } catch (const ReplayError &e) {
        // A board stopped at a guest error cannot be saved, so it cannot be brought back either.
        jump.refused = std::string("the way back went astray (") + e.what() + "): " +
                       (ended_ ? "the history is forgotten; Reset starts the board again"
                               : "the board is where it was and its history is forgotten");
        return jump;
    }
    jump.to = board_->now();
    if (result.outcome == History::Outcome::Start) {
        jump.note = "the history holds only " + seconds(from - oldest) + ": back to its start at " + seconds(jump.to);
        after_jump("[back to " + seconds(jump.to) + ", the start of the history]");
    } else {
        jump.note = "back to " + seconds(jump.to);
        after_jump("[back to " + seconds(jump.to) + "]");
    }
    // Nothing holds a key or a button at the moment gone back to any more (the speed presser's
    // presses are cancelled, the page's pointer is on the back control).
    for (unsigned key = 0; key < Keypad::kKeys; ++key) {
        if (board_->keypad.held(key)) {
            board_input([this, key] { board_->keypad.release(key); });
        }
    }
    for (const PushButtons::Button button : {PushButtons::Left, PushButtons::Right}) {
        if (board_->buttons.held(button)) {
            board_input([this, button] { board_->buttons.release(button); });
        }
    }
    return jump;
}

LiveBoard::Jump LiveBoard::restore_file(std::vector<std::uint8_t> file)
{
    Jump jump;
    jump.refused = why_not_jump(false);
    if (!jump.refused.empty()) {
        return jump;
    }
    std::optional<Snapshot> snapshot;
    try {
        snapshot = Snapshot::check(std::move(file), image_digest_, "the snapshot");
    } catch (const SnapshotError &e) {
        jump.bad = e.what();
        return jump;
    }
    leave_past();
    // The board as it is, for when the file's state is not one the board can have.
    std::optional<Snapshot> was;
    try {
        was = Snapshot::check(kivo::save_snapshot(*board_, *runner_, image_digest_), image_digest_);
    } catch (const SnapshotError &) {
        was.reset();  // stopped at a guest error, or an event from off the board pending
    }
    try {
        snapshot->restore(*board_, *runner_, image_, wallpaper_);
    } catch (const SnapshotError &e) {
        jump.bad = e.what();
        if (was) {
            was->restore(*board_, *runner_, image_, wallpaper_);
        } else {
            jump.bad += "; the board as it was could not be kept, and starts from power-on";
            fresh_start();
        }
        return jump;
    }
    // As with --restore: the run's counts and its history from here.
    before_system_resets_ = 0;
    before_ = {};
    before_.start = board_->now();
    unimplemented_told_ = 0;
    if (history_ && history_->recording()) {
        history_->begin();
    }
    jump.to = board_->now();
    jump.note = "the board from a snapshot taken at " + seconds(jump.to);
    after_jump("[the board from a snapshot taken at " + seconds(jump.to) + "]");
    return jump;
}

void LiveBoard::after_jump(const std::string &mark)
{
    // A run that had stopped (a guest error, main's return, the end time) goes on from the moment
    // gone to: going back from a fault runs into it again, as often as it is looked at.
    stopped_.clear();
    ended_ = false;
    last_stop_ = Runner::Stop::TimeReached;
    if (const auto finished = presser_.cancel("the board went to another moment before the index was reached")) {
        speed_finished(*finished);
    }
    last_input_.reset();
    system_reset_due_ = false;
    fatal_.clear();
    fatal_match_.clear();
    in_fatal_line_ = false;
    anchor_wall_ = ratio_wall_ = Clock::now();
    anchor_virtual_ = ratio_virtual_ = board_->now();
    bool line_start = false;
    {
        const std::lock_guard lock(published_mutex_);
        const std::string &sent = pending_uart_.empty() ? uart_log_ : pending_uart_;
        line_start = sent.empty() || sent.back() == '\n';
    }
    pending_uart_ += (line_start ? "" : "\n") + mark + "\n";
    publish(true);
}

}  // namespace kivo::sim
