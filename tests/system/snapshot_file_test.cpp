// Snapshot files as a user makes and uses them: GDB's `monitor snapshot save FILE` in the middle of
// a ride, and `kivo-sim --restore FILE` running on from there to the same transcript, screenshot,
// trace and instruction count as the ride that never stopped; and files kivo-sim must refuse
// (cut short, of another image or format version, changed, not a snapshot) with the reason and
// exit status 2.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/cpu/snapshot.h"
#include "tests/support/sim_process.h"
#include "tests/support/system_fixture.h"
#include "tests/support/vcd_dump.h"

namespace {

namespace fs = std::filesystem;
using kivo::Time;

// A ride whose every input comes at a time of its own: restored from a moment before some of them,
// the same script gives the same inputs at the same virtual times.
constexpr const char *kRide = "at 1200ms\nspeed 12\nat 3s\nkey C hold 100ms\nat 4s\nkey E hold 100ms\n";
constexpr const char *kRideEnd = "7s";

// A dump's changes as "time name value", and the time its values are first given at.
std::pair<std::map<std::string, std::string>, std::vector<std::string>> from(const VcdDump &dump, Time t)
{
    std::map<std::string, std::string> values;
    std::vector<std::string> after;
    for (const auto &[when, name, value] : dump.changes) {
        if (name == "cpu.skipping") {
            continue;
        }
        if (when <= t) {
            values[name] = value;
        } else {
            after.push_back(std::to_string(when) + " " + name + " " + value);
        }
    }
    return {values, after};
}

// The instruction count of --stats ("... real (4.5x), 319999968 instructions (...").
std::string instructions_of(const std::string &stats)
{
    const std::size_t end = stats.find(" instructions");
    const std::size_t start = end == std::string::npos ? end : stats.rfind(' ', end - 1);
    return start == std::string::npos ? "none in: " + stats : stats.substr(start + 1, end - start - 1);
}

// The header: magic, version, the image's SHA-256, time, length, the state's SHA-256.
constexpr std::size_t kHeader = 8 + 4 + 32 + 8 + 8 + 32;

// The first `digits` hexadecimal digits of the image's SHA-256 in a snapshot's header.
std::string hex_start(const std::string &snapshot, std::size_t digits)
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < digits / 2; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(snapshot[12 + i]));
        out += two;
    }
    return out;
}

class SnapshotFileTest : public SimProcessTest {
protected:
    std::string path(const char *name) const { return (dir / name).string(); }
    void write(const char *name, const std::string &bytes) const { std::ofstream(dir / name, std::ios::binary) << bytes; }

    // kivo-sim under gdb-multiarch: the ride held at the breakpoint `where` (after `hits` passes),
    // the snapshot saved there, and the ride let go on to its end. What GDB printed.
    std::string save_from_debugger(const std::string &where, unsigned hits)
    {
        // Traced too, or the LCD's frame pulses would start afresh at the restore (the controller
        // keeps no time of its own for a board nobody traces).
        Background sim = start("--gdb 0 --vcd " + path("debugged.vcd") + " --until " + std::string(kRideEnd) +
                               " --script " + path("ride.scenario") + " " + arm_image("kivo.elf"));
        const std::string told = "debugger port 127.0.0.1:";
        const std::string err = wait_for_err(sim, told);
        const std::size_t at = err.find(told);
        if (at == std::string::npos) {
            finish(sim, SIGTERM);
            return "no port: " + err;
        }
        const std::string port = err.substr(at + told.size(), err.find_first_not_of("0123456789", at + told.size()) - at - told.size());
        const std::string gdb = "timeout 120 gdb-multiarch -batch -nx -ex 'target remote 127.0.0.1:" + port +
                                "' -ex 'break " + where + "' -ex 'ignore 1 " + std::to_string(hits) +
                                "' -ex continue -ex 'monitor snapshot save " + path("no-such-folder/ride.snap") +
                                "' -ex 'monitor snapshot save " + path("ride.snap") +
                                "' -ex delete -ex detach " + arm_image("kivo.elf") + " >" + path("gdb.out") + " 2>&1";
        EXPECT_EQ(std::system(gdb.c_str()), 0);
        EXPECT_EQ(finish(sim).status, 0);
        return slurp(dir / "gdb.out");
    }
};

// Saved in the start-up banner (bytes in the UART's FIFO and on the line, the script's inputs all
// to come: the restored run takes the same script) and in the wheel's interrupt handler once the
// script is done (the restored run rides on without it).
TEST_F(SnapshotFileTest, RestoredRideGoesOnAsTheRideThatNeverStopped)
{
    write("ride.scenario", kRide);
    const std::string until = " --until " + std::string(kRideEnd) + " --stats";
    const std::string script = " --script " + path("ride.scenario");
    const SimResult whole = sim("--uart-out " + path("whole.txt") + " --lcd-out " + path("whole.png") + " --vcd " +
                                path("whole.vcd") + until + script + " " + arm_image("kivo.elf"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string transcript = slurp(dir / "whole.txt");
    const VcdDump never_stopped = read_vcd(slurp(dir / "whole.vcd"));
    const struct {
        const char *where;
        unsigned hits;
        bool script_to_come;
    } moments[] = {{"uart0_putchar", 300, true}, {"wheelTickHandler if segundos >= 4", 0, false}};
    for (const auto &moment : moments) {
        SCOPED_TRACE(moment.where);
        const std::string gdb = save_from_debugger(moment.where, moment.hits);
        ASSERT_NE(gdb.find("snapshot of the board at"), std::string::npos) << gdb;
        EXPECT_NE(gdb.find("snapshot not saved: " + path("no-such-folder/ride.snap") + ": No such file or directory"),
                  std::string::npos)
            << gdb;
        const SimResult restored = sim("--restore " + path("ride.snap") + " --uart-out " + path("restored.txt") +
                                       " --lcd-out " + path("restored.png") + " --vcd " + path("restored.vcd") + until +
                                       (moment.script_to_come ? script : "") + " " + arm_image("kivo.elf"));
        ASSERT_EQ(restored.status, 0) << restored.err;
        // What the restored run sent is what the ride sent from the moment on.
        const std::string rest = slurp(dir / "restored.txt");
        EXPECT_EQ(transcript.substr(transcript.size() - std::min(rest.size(), transcript.size())), rest);
        EXPECT_EQ(slurp(dir / "restored.png"), slurp(dir / "whole.png"));
        EXPECT_EQ(instructions_of(restored.err), instructions_of(whole.err));
        const VcdDump dump = read_vcd(slurp(dir / "restored.vcd"));
        EXPECT_GT(dump.start, 0U);
        const auto expected = from(never_stopped, dump.start), got = from(dump, dump.start);
        EXPECT_EQ(got.first, expected.first);
        EXPECT_EQ(got.second, expected.second);
        EXPECT_GT(got.second.size(), 100U);
        if (moment.script_to_come) {
            EXPECT_FALSE(rest.empty());
        }
    }
}

TEST_F(SnapshotFileTest, FilesThatAreNoSnapshotOfThisBoardAreRefusedWithTheReason)
{
    // A snapshot of kivo.elf a second into its run, made here as kivo-sim makes them.
    const kivo::ElfImage image = kivo::ElfImage::load(arm_image("kivo.elf"));
    kivo::Board board;
    kivo::Runner runner(board);
    runner.load(image);
    ASSERT_EQ(runner.run_until(kivo::kSecond), kivo::Runner::Stop::TimeReached);
    const std::vector<std::uint8_t> saved = kivo::save_snapshot(board, runner, kivo::image_digest(image));
    const std::string good(saved.begin(), saved.end());
    write("good.snap", good);
    const SimResult ok = sim("--restore " + path("good.snap") + " --until 1500ms --stats " + arm_image("kivo.elf"));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("1.500000 s virtual"), std::string::npos) << ok.err;

    std::string other_version = good;
    other_version[8] = 3;
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    const struct {
        const char *file;
        std::string bytes;
        const char *image;
        std::string reason;
    } cases[] = {
        {"cut.snap", good.substr(0, good.size() / 2), "kivo.elf",
         "cut short: it holds " + std::to_string(good.size() / 2 - kHeader) + " of its " +
             std::to_string(good.size() - kHeader) + " bytes of state"},
        {"header.snap", good.substr(0, 40), "kivo.elf", "cut short: it ends within its header"},
        {"longer.snap", good + "x", "kivo.elf", "1 bytes more than its header says it holds"},
        {"good.snap", good, "echo_numbers.elf", "a snapshot of another image (" + hex_start(good, 12) + "..., where this one is "},
        {"version.snap", other_version, "kivo.elf", "a snapshot of format version 3; this kivo-sim reads version 2"},
        {"flipped.snap", flipped, "kivo.elf", "damaged: its state does not match its checksum"},
        {"text.snap", "KIVO firmware notes\n", "kivo.elf", "not a snapshot of the board"},
        {"empty.snap", "", "kivo.elf", "not a snapshot of the board"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file, c.bytes);
        const SimResult r = sim("--restore " + path(c.file) + " --until 2s " + arm_image(c.image));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kivo-sim: --restore " + path(c.file) + ": " + c.reason, 0), 0U) << r.err;
    }
    const SimResult missing = sim("--restore " + path("none.snap") + " " + arm_image("kivo.elf"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("none.snap: No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
