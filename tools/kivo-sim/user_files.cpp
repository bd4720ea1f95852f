/*
 * Opens, reads and writes the files a user names, with waits on a FIFO's other end that a signal
 * can end. open_user_file() serves the whole-file functions and PieceFile alike. Writing splits in
 * two: write_fifo() polls so that it can tell of a slow reader, write_all() simply blocks.
 * Problems travel as text made from errno by file_problem(), and an empty string means success.
 */
#include "tools/kivo-sim/user_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kivo::sim {

namespace {

// stat() follows links, so a link to a FIFO counts as one. A path that does not exist yet is no
// FIFO and takes the plain open, which may create it.
bool is_fifo(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Writes to a FIFO: a reader that does not take the bytes for a second is told of on stderr, and
// the wait goes on until it does or a signal ends it.
std::string write_fifo(int fd, std::string_view bytes, const std::string &path, const std::string &what)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Once the message is out the timeout turns from one second to none, so a call tells of its
    // wait at most once.
    bool told = false;
    for (std::size_t done = 0; done < bytes.size();) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, told ? -1 : 1000);
        if (ready < 0) {
            return file_problem(errno);
        }
        if (ready == 0) {
            std::fprintf(stderr, "kivo-sim: %s %s: waiting for the program reading the FIFO to take more (Ctrl-C gives up)\n",
                         what.c_str(), path.c_str());
            told = true;
            continue;
        }
        // The pipe may take part of the bytes or, despite poll(), none for now: done moves on by
        // what went, and the loop polls again for the rest.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return file_problem(errno);
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return {};
}

std::string write_all(int fd, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            return file_problem(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::string file_problem(int error)
{
    return error == EINTR ? "interrupted while it waited for the program at the FIFO's other end" : std::strerror(error);
}

int open_user_file(const std::string &path, int flags, const std::string &what)
{
    if (!is_fifo(path)) {
        return ::open(path.c_str(), flags, 0666);
    }
    // A non-blocking open for writing fails with ENXIO while no reader has the FIFO open, which
    // shows whether there will be a wait. For reading it would succeed either way, so that case
    // goes straight to the message.
    if ((flags & O_ACCMODE) == O_WRONLY) {
        // A reader that is there already: no wait, and nothing to say.
        const int fd = ::open(path.c_str(), flags | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) {
            return -1;
        }
    }
    std::fprintf(stderr, "kivo-sim: %s %s is a FIFO: waiting for a program to open its other end (Ctrl-C gives up)\n",
                 what.c_str(), path.c_str());
    return ::open(path.c_str(), flags);
}

std::string read_user_file(const std::string &path, std::size_t limit, const std::string &what, std::string &bytes)
{
    bytes.clear();
    const int fd = open_user_file(path, O_RDONLY | O_CLOEXEC, what);
    if (fd < 0) {
        return file_problem(errno);
    }
    struct stat info {};
    std::string problem;
    // A directory opens for reading without an error, so it is refused here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        problem = file_problem(S_ISDIR(info.st_mode) ? EISDIR : errno);
    }
    char chunk[65536];
    while (problem.empty()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            problem = file_problem(errno);
        } else if (n == 0) {
            // Checked before appending, so `bytes` never exceeds the limit; a file of exactly
            // `limit` bytes passes.
            break;
        } else if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            problem = "larger than " + std::to_string(limit / 1024) + " KB, the most it reads";
        } else {
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return problem;
}

std::string write_user_file(const std::string &path, std::string_view bytes, const std::string &what)
{
    const int fd = open_user_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, what);
    if (fd < 0) {
        return file_problem(errno);
    }
    std::string problem = is_fifo(path) ? write_fifo(fd, bytes, path, what) : write_all(fd, bytes);
    // A file system may tell of a full disk only when the file is closed.
    if (::close(fd) != 0 && problem.empty()) {
        problem = file_problem(errno);
    }
    return problem;
}

PieceFile::PieceFile(const std::string &path, const std::string &what)
    : path_(path), what_(what), fifo_(is_fifo(path))
{
    // fifo_ was settled before this open, and a file created here is a regular one, so it stays
    // right. A failed open does not throw: problem_ keeps the reason and write() does nothing.
    fd_ = open_user_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, what);
    if (fd_ < 0) {
        problem_ = file_problem(errno);
    }
}

PieceFile::~PieceFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void PieceFile::write(std::string_view piece)
{
    if (fd_ >= 0 && problem_.empty()) {
        problem_ = fifo_ ? write_fifo(fd_, piece, path_, what_) : write_all(fd_, piece);
    }
}

std::string PieceFile::close()
{
    if (fd_ >= 0) {
        // A file system may tell of a full disk only when the file is closed.
        if (::close(fd_) != 0 && problem_.empty()) {
            problem_ = file_problem(errno);
        }
        // Keeps the destructor from closing the descriptor again; a second close() just returns
        // the same result.
        fd_ = -1;
    }
    return problem_;
}

}  // namespace kivo::sim
