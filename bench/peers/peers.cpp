// Runs the same small ARM loops on kivo-sim, on QEMU (versatilepb, arm926) with TCG as it comes
// and in its deterministic -icount mode, and on bare dynarmic (the board's JIT with RAM in its page
// table and nothing else), one after another, and prints million instructions per second, the
// register-polling loop in ns per pass, and how fast kivo-sim runs against each of the others. The
// CRC32 loop runs twice, as ARM code and as Thumb code.
//
// Each workload is an image that runs its loop a known number of passes, and one that runs it no
// pass at all: the difference of their host times is the loop alone, without the emulator's
// start-up, the image's start-up or the exit. Every pass has a fixed instruction count, so the
// loop's instructions are the passes times that figure on every peer; kivo-sim's own count must
// agree, or the figures are not printed. Each run is repeated and the fastest time kept.
//
//   build/host/kivo_bench_peers KIVO_SIM BARE_DYNARMIC IMAGE_DIR [RUNS]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Workload {
    const char *name;
    unsigned long long passes;
    unsigned long long instructions_per_pass;  // as the loop in loops.S is written
    const char *what;
};

const Workload kWorkloads[] = {
    {"crc32", KIVO_PEER_CRC32_PASSES, 5124, "bitwise CRC32 of 256 bytes a pass, ARM code"},
    {"crc32t", KIVO_PEER_CRC32T_PASSES, 11267, "the same CRC32 in Thumb code, called from ARM"},
    {"calls", KIVO_PEER_CALL_PASSES, 10, "two nested calls with a register save a pass"},
    {"poll", KIVO_PEER_POLL_PASSES, 3, "one read of a UART status register a pass"},
};

struct Outcome {
    bool ok = false;
    double seconds = 0;
    std::string output;  // stdout and stderr together
};

// Runs a program with its output collected; the time is from the spawn to the exit.
Outcome run(const std::vector<std::string> &command, int expected_status)
{
    Outcome outcome;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const auto &arg : command) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned == 0) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
            outcome.output.append(chunk, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == expected_status;
    }
    close(pipe_fds[0]);
    return outcome;
}

struct Peer {
    std::string name;
    std::string board;  // which build of the images it runs: "board" or "versatile"
    std::vector<std::string> command;  // the image's path is appended
    int exit_status;                   // what a complete run exits with
    std::optional<std::string> missing;
};

bool on_path(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// kivo-sim's "N instructions (M skipped idle)" from --stats.
std::optional<std::pair<unsigned long long, unsigned long long>> kivo_counts(const std::string &output)
{
    const std::size_t at = output.find(" real (");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    unsigned long long executed = 0;
    unsigned long long skipped = 0;
    const std::size_t comma = output.find("), ", at);
    if (comma == std::string::npos ||
        std::sscanf(output.c_str() + comma + 3, "%llu instructions (%llu skipped", &executed, &skipped) != 2) {
        return std::nullopt;
    }
    return std::make_pair(executed, skipped);
}

struct Measure {
    bool ok = false;
    double seconds = 0;  // the loop alone
    std::string failure;
};

// The fastest of `runs` runs of each of the two images, and the difference.
Measure measure(const Peer &peer, const std::string &dir, const Workload &w, int runs)
{
    Measure m;
    double best[2] = {1e30, 1e30};
    const char *counts[2] = {"full", "empty"};
    std::optional<std::pair<unsigned long long, unsigned long long>> stats[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> command = peer.command;
        command.push_back(dir + "/peer_" + peer.board + "_" + w.name + "_" + counts[k] + ".elf");
        for (int r = 0; r < runs; ++r) {
            const Outcome o = run(command, peer.exit_status);
            if (!o.ok) {
                m.failure = command.back() + " did not run to its end: " + o.output.substr(0, 400);
                return m;
            }
            best[k] = std::min(best[k], o.seconds);
            if (peer.board == "board") {
                stats[k] = kivo_counts(o.output);
            }
        }
    }
    if (peer.board == "board") {
        if (!stats[0] || !stats[1]) {
            m.failure = "kivo-sim printed no instruction count";
            return m;
        }
        const unsigned long long loop = stats[0]->first - stats[1]->first;
        if (loop != w.passes * w.instructions_per_pass) {
            char text[160];
            std::snprintf(text, sizeof text, "kivo-sim counted %llu instructions in the loop, not %llu", loop,
                          w.passes * w.instructions_per_pass);
            m.failure = text;
            return m;
        }
        if (stats[0]->second != 0) {
            m.failure = "kivo-sim skipped " + std::to_string(stats[0]->second) + " instructions as idle";
            return m;
        }
    }
    m.seconds = best[0] - best[1];
    m.ok = m.seconds > 0;
    if (!m.ok) {
        m.failure = "the loop took no measurable time; raise its pass count";
    }
    return m;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kivo_bench_peers KIVO_SIM BARE_DYNARMIC IMAGE_DIR [RUNS]\n");
        return 2;
    }
    const std::string dir = argv[3];
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const std::vector<std::string> qemu = {"qemu-system-arm", "-M", "versatilepb", "-cpu", "arm926", "-nodefaults",
                                           "-display", "none", "-audiodev", "none,id=none", "-semihosting",
                                           "-kernel"};
    std::vector<std::string> icount = qemu;
    icount.insert(icount.end() - 1, {"-icount", "shift=0,align=off,sleep=off"});
    const bool have_qemu = on_path("qemu-system-arm");
    const auto not_built = [](const char *program) {
        return access(program, X_OK) == 0 ? std::nullopt
                                          : std::optional<std::string>(std::string(program) + " is not built");
    };
    const std::optional<std::string> no_qemu =
        have_qemu ? std::nullopt
                  : std::optional<std::string>("qemu-system-arm is not installed (Debian's package qemu-system-arm)");
    std::vector<Peer> peers = {
        // kivo-sim ends the run with status 1 when main returns to the boot program.
        {"kivo-sim", "board", {argv[1], "--stats"}, 1, not_built(argv[1])},
        {"QEMU TCG", "versatile", qemu, 0, no_qemu},
        {"QEMU -icount shift=0", "versatile", icount, 0, no_qemu},
        {"bare dynarmic", "versatile", {argv[2]}, 0, not_built(argv[2])},
    };

    std::printf("Peers, same ARM loops, fastest of %d runs, start-up subtracted\n", runs);
    std::printf("%-6s %-22s %12s %9s %11s %10s %14s\n", "loop", "peer", "instructions", "host s", "M instr/s",
                "ns/pass", "kivo-sim speed");
    int status = 0;
    for (const auto &w : kWorkloads) {
        const unsigned long long instructions = w.passes * w.instructions_per_pass;
        double kivo_seconds = 0;
        for (const auto &peer : peers) {
            if (peer.missing) {
                std::printf("%-6s %-22s skipped: %s\n", w.name, peer.name.c_str(), peer.missing->c_str());
                continue;
            }
            const Measure m = measure(peer, dir, w, runs);
            if (!m.ok) {
                std::printf("%-6s %-22s failed: %s\n", w.name, peer.name.c_str(), m.failure.c_str());
                status = 1;
                continue;
            }
            if (peer.board == "board") {
                kivo_seconds = m.seconds;
            }
            char ratio[32] = "";
            if (peer.board != "board" && kivo_seconds > 0) {
                std::snprintf(ratio, sizeof ratio, "%.2fx", m.seconds / kivo_seconds);
            }
            std::printf("%-6s %-22s %12llu %9.3f %11.1f %10.2f %14s\n", w.name, peer.name.c_str(), instructions,
                        m.seconds, static_cast<double>(instructions) / m.seconds / 1e6,
                        m.seconds / static_cast<double>(w.passes) * 1e9, ratio);
        }
        std::printf("%-6s %llu passes: %s\n", "", w.passes, w.what);
    }
    std::printf("kivo-sim speed: kivo-sim's instructions per second over the peer's (above 1: kivo-sim is faster)\n");
    return status;
}
