#include "live_board.h"

#include "firmware_probe.h"
#include "scenario.h"

#include <algorithm>

namespace kivo::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Time kSlice = 10 * kMillisecond;
constexpr auto kFrameCheck = std::chrono::milliseconds(20);
constexpr auto kStateEvery = std::chrono::milliseconds(250);
constexpr auto kRatioWindow = std::chrono::milliseconds(500);
// Further behind the wall clock than this, the pacing starts afresh instead of racing to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(250);
constexpr std::size_t kFatalMax = 120;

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

LiveBoard::LiveBoard(Board &board, Runner &runner, const ElfImage &image, Pace pace, std::optional<Time> until,
                     SerialLink *link)
    : board_(board), runner_(runner), speed_index_address_(sim::FirmwareProbe(image).speed_index_address()),
      until_(until), link_(link), pace_(pace), font_(sim::FirmwareProbe(image).font(board))
{
    board_.set_uart0_listener([this](std::uint8_t byte) { on_uart(byte); });
    state_ = sample();
    const LcdPicture picture = board_.lcd.picture();
    frame_.lit = picture.lit;
    frame_.level = picture.level;
    frame_.seq = 1;
}

LiveBoard::~LiveBoard() { finish(); }

void LiveBoard::start()
{
    thread_ = std::thread([this] { loop(); });
}

void LiveBoard::finish()
{
    {
        const std::lock_guard lock(commands_mutex_);
        quit_ = true;
    }
    commands_cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    board_.set_uart0_listener(nullptr);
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
        anchor_virtual_ = board_.now();
    });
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
    s.virtual_time = board_.now();
    s.ratio = ratio_;
    s.left_led = board_.leds.left();
    s.right_led = board_.leds.right();
    s.segments = board_.segments.pattern();
    if (speed_index_address_) {
        if (const std::uint8_t *p = board_.ram_at(*speed_index_address_, 1)) {
            s.speed_index = *p;
        }
    }
    s.running = running_;
    s.pace = pace_;
    s.stopped = stopped_;
    s.fatal = fatal_;
    s.serial_waiting = board_.uart0.host_bytes_waiting();
    return s;
}

void LiveBoard::publish(bool force)
{
    const auto wall = Clock::now();
    const bool check_frame = force || wall - last_frame_check_ >= kFrameCheck;
    std::optional<LcdPicture> picture;
    if (check_frame) {
        last_frame_check_ = wall;
        picture = board_.lcd.picture();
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
    {
        const std::lock_guard lock(commands_mutex_);
        while (!commands_.empty()) {
            if (commands_.front().input) {
                if (last_input_ && board_.now() < *last_input_ + kInputGap) {
                    break;
                }
                last_input_ = board_.now();
            }
            due.push_back(std::move(commands_.front()));
            commands_.pop_front();
        }
    }
    for (Posted &posted : due) {
        posted.command(board_);
    }
}

void LiveBoard::pace_after_slice()
{
    const auto wall = Clock::now();
    if (wall - ratio_wall_ >= kRatioWindow) {
        const double real = std::chrono::duration<double>(wall - ratio_wall_).count();
        ratio_ = static_cast<double>(board_.now() - ratio_virtual_) / static_cast<double>(kSecond) / real;
        ratio_wall_ = wall;
        ratio_virtual_ = board_.now();
    }
    if (pace_ == Pace::Max) {
        return;
    }
    const std::uint64_t scale = pace_ == Pace::Fast10 ? 10 : 1;
    const auto due = anchor_wall_ + std::chrono::nanoseconds((board_.now() - anchor_virtual_) / kNanosecond / scale);
    if (due > wall) {
        std::this_thread::sleep_until(due);
    } else if (wall - due > kMaxLag) {
        anchor_wall_ = wall;
        anchor_virtual_ = board_.now();
    }
}

void LiveBoard::loop()
{
    anchor_wall_ = ratio_wall_ = Clock::now();
    anchor_virtual_ = ratio_virtual_ = board_.now();
    while (true) {
        {
            const std::lock_guard lock(commands_mutex_);
            if (quit_) {
                break;
            }
        }
        apply_commands();
        if (link_ != nullptr) {
            link_->poll(board_.uart0);
        }
        if (running_ && stopped_.empty()) {
            Time next = board_.now() + kSlice;
            if (until_) {
                next = std::min(next, *until_);
            }
            const Runner::Stop stop = runner_.run_until(next);
            last_stop_ = stop;
            if (stop == Runner::Stop::GuestError || board_.errors.any()) {
                const auto &errors = board_.errors.all();
                stopped_ = errors.empty() ? "guest error" : errors.front().describe();
            } else if (stop == Runner::Stop::MainReturned) {
                stopped_ = "main returned to the boot program";
            } else if (stop == Runner::Stop::TimeReached && until_ && board_.now() >= *until_) {
                stopped_ = "the run reached the end time given with --until";
            }
            if (!stopped_.empty()) {
                ended_ = true;
                publish(true);
                continue;
            }
            pace_after_slice();
            publish(false);
        } else {
            ratio_ = 0;
            ratio_wall_ = Clock::now();
            ratio_virtual_ = board_.now();
            publish(false);
            std::unique_lock lock(commands_mutex_);
            commands_cv_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return quit_ || (!commands_.empty() && !(commands_.front().input && last_input_ &&
                                                         board_.now() < *last_input_ + kInputGap));
            });
        }
    }
    publish(true);
}

}  // namespace kivo::sim
