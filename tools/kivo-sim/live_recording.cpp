// The session's recordings: the one --record writes to its file from the start, and the one the
// page starts and stops, which begins with the board from power-on (so that it replays from
// there) and is kept in memory for the page to download.
#include "tools/kivo-sim/live_board.h"

namespace kivo::sim {

void LiveBoard::set_recorder(Recorder *recorder)
{
    recorder_ = recorder;
    if (recorder_ != nullptr) {
        record_wallpaper(*recorder_);
    }
}

// A recording replays from power-on with the default wallpaper: another one is its first input.
void LiveBoard::record_wallpaper(Recorder &recorder) const
{
    if (!wallpaper_name_.empty()) {
        Command c(Wallpaper{wallpaper_name_, {}}, Source::CommandLine);
        c.at = run_time();
        recorder.input(c);
    }
}

void LiveBoard::record(const Command &command)
{
    if (recorder_ != nullptr) {
        recorder_->input(command);
    }
    if (page_recorder_) {
        page_recorder_->input(command);
        if (page_recording_.size() > kPageRecordingMax) {
            stop_page_recording("the recording reached " + std::to_string(kPageRecordingMax >> 20) +
                                " MB and stopped by itself");
        }
    }
}

Recorder::Ending LiveBoard::ending(const std::string &why) const
{
    Recorder::Ending e;
    e.at = run_time();
    e.why = why;
    const LcdPicture picture = board_->lcd.picture();
    if (picture.lit && font_) {
        e.screen = image::find_text(picture, *font_);
    }
    e.uart = board_->uart0_output();
    return e;
}

void LiveBoard::control_recording(const RecordControl &control)
{
    if (!control.start) {
        if (page_recorder_) {
            stop_page_recording("");
        }
        return;
    }
    if (page_recorder_) {
        return;  // one at a time; the page asked twice
    }
    // From power-on: what the board did before the recording cannot be in it.
    apply({PowerOn{}, Source::Page});
    page_recording_.clear();
    page_recording_problem_.clear();
    page_recorder_ = std::make_unique<Recorder>([this](const std::string &text) { page_recording_ += text; },
                                                image_.path);
    page_recording_from_ = run_time();
    record_wallpaper(*page_recorder_);
    publish(true);
}

// Ends the page's recording where the run is now; `why` says why it stopped by itself (empty when
// the page stopped it).
void LiveBoard::stop_page_recording(const std::string &why)
{
    page_recorder_->finish(ending(why.empty() ? "the page stopped the recording" : why));
    page_recorder_.reset();
    page_recording_problem_ = why;
    {
        const std::lock_guard lock(published_mutex_);
        recorded_ = std::move(page_recording_);
        ++recordings_;
    }
    page_recording_.clear();
    publish(true);
}

std::string LiveBoard::recorded() const
{
    const std::lock_guard lock(published_mutex_);
    return recorded_;
}

}  // namespace kivo::sim
