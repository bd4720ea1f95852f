// What the session publishes for the front ends' threads: the state, the LCD frame and the UART
// output, and the firmware's fatal error message picked out of that output.
#include "tools/kivo-sim/live_board.h"

#include <algorithm>

#include "tools/kivo-sim/firmware_probe.h"
#include "tools/kivo-sim/serial_link.h"

namespace kivo::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameCheck = std::chrono::milliseconds(20);
constexpr auto kStateEvery = std::chrono::milliseconds(250);
constexpr std::size_t kFatalMax = 120;

}  // namespace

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

// The credit line main prints after the banner: a line of its own between two blank lines. Its
// last byte's time is the boot time a firmware developer asks for.
void LiveBoard::note_credit_line()
{
    const std::size_t n = transcript_.size();
    if (credit_line_ || n < 5 || transcript_.compare(n - 2, 2, "\n\n") != 0) {
        return;
    }
    const std::size_t end = n - 2;
    const std::size_t start = transcript_.rfind("\n\n", end - 1);
    if (start != std::string::npos && start + 2 < end &&
        transcript_.find('\n', start + 2) == end) {
        credit_line_ = board_->now();
    }
}

void LiveBoard::on_uart(std::uint8_t byte)
{
    if (history_ && history_->in_past()) {
        return;  // the past sending again what the run has sent
    }
    transcript_.push_back(static_cast<char>(byte));
    pending_uart_.push_back(static_cast<char>(byte));
    note_credit_line();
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
    if (page_recorder_) {
        s.recording = LiveState::Recording{page_recorder_->inputs(), run_time() - page_recording_from_};
    }
    s.recorded = recordings_;  // the loop's own count: only the loop changes it
    s.recording_problem = page_recording_problem_;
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
    if (s.recording && state_.recording && s.recording->inputs == state_.recording->inputs) {
        without_time.recording->time = state_.recording->time;  // the recording's time goes with the clock's
    }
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

}  // namespace kivo::sim
