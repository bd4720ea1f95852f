// kivo-sim: starts the simulator, kivo-sim-run beside this program, with SIGINT and SIGTERM held
// back. The simulator's dynamic loader takes some 15 ms (40 under the sanitisers) to set up its
// libraries, LLVM's relocations above all, before any code of the simulator runs: a signal in that
// time would kill it without its outputs, or be lost when the parent left it ignored. A blocked
// signal stays pending across exec, and the simulator takes it as soon as its handler is in.
// This program needs nothing but the C library, and is linked statically, so it runs at once.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

int main(int, char **argv)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    // This program's path with its last part replaced (a bare name when the system does not say).
    static constexpr char kName[] = "kivo-sim-run";
    char program[PATH_MAX + sizeof kName];
    const ssize_t n = ::readlink("/proc/self/exe", program, PATH_MAX);
    std::size_t folder = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (program[i] == '/') {
            folder = static_cast<std::size_t>(i) + 1;
        }
    }
    std::memcpy(program + folder, kName, sizeof kName);
    ::execv(program, argv);
    std::fprintf(stderr, "kivo-sim: cannot start %s: %s\n", program, std::strerror(errno));
    return 2;
}
