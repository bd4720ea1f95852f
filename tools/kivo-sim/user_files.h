#pragma once
// The files a user names to kivo-sim (the image, the script, the wallpaper, --uart-in, --uart-out,
// --lcd-out, --vcd, a script's screenshots). A FIFO is a fair thing to name, a pipe to another
// program: opening one waits until that program opens its end, and a write waits while it does not
// read. A wait for the other end is told on stderr, and a signal (Ctrl-C, with kivo-sim's stop
// signals, which do not restart what they interrupt) ends it with EINTR. Every error, on open,
// write or close, comes back with its reason.

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::sim {

// open(2) of `path` for `what` (the option, for the message); -1 with errno.
int open_user_file(const std::string &path, int flags, const std::string &what);
// What errno `error` means for such a file: the system's reason, or that a signal ended the wait.
std::string file_problem(int error);

// The whole file into `bytes`, up to `limit` bytes; empty, or why not ("larger than 1024 KB, the
// most it reads", the system's reason).
std::string read_user_file(const std::string &path, std::size_t limit, const std::string &what, std::string &bytes);

// `bytes` as the whole of the file; empty, or the system's reason.
std::string write_user_file(const std::string &path, std::string_view bytes, const std::string &what);

// A file written a piece at a time, each piece in full as soon as it is given (nothing waits in a
// buffer of ours): what a crash leaves is every piece written before it. The first problem is
// kept, and what comes after it is not written.
class PieceFile {
public:
    PieceFile(const std::string &path, const std::string &what);
    ~PieceFile();
    PieceFile(const PieceFile &) = delete;
    PieceFile &operator=(const PieceFile &) = delete;

    void write(std::string_view piece);
    // Closes the file; empty, or the first problem (the system's reason).
    std::string close();
    const std::string &problem() const { return problem_; }

private:
    std::string path_;
    std::string what_;
    int fd_ = -1;
    bool fifo_ = false;
    std::string problem_;
};

}  // namespace kivo::sim
