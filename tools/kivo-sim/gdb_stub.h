#pragma once
// A debugger's port on the running board: GDB's remote serial protocol on 127.0.0.1, served by
// the session's run loop between two slices. While the debugger holds the board, virtual time
// stands still and the session's other commands wait; the run the firmware sees is the same as
// without the debugger.

#include <chrono>
#include <cstdint>
#include <compare>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/cpu/runner.h"
#include "tools/kivo-sim/live_board.h"

namespace kivo::sim {

class GdbStub final : public Debugger {
public:
    // The longest packet taken (announced in qSupported); a longer one is dropped as it comes.
    static constexpr std::size_t kPacketSize = 0x4000;
    // Breakpoints and watchpoints set at once; one more is refused.
    static constexpr std::size_t kMaxPoints = 4096;

    // Listens on 127.0.0.1:port (0: a free port). With `wait_for_debugger`, the board is held at
    // its first instruction until a debugger continues it. Throws std::runtime_error.
    GdbStub(std::uint16_t port, bool wait_for_debugger);
    ~GdbStub() override;
    GdbStub(const GdbStub &) = delete;
    GdbStub &operator=(const GdbStub &) = delete;

    std::uint16_t port() const { return port_; }

    bool holds(DebugTarget &target) override;
    bool attached() const override { return client_ >= 0; }
    void serve(DebugTarget &target, std::chrono::milliseconds timeout) override;
    void stopped(DebugTarget &target, Runner::Stop stop, const std::string &why) override;

    // The run has ended with the process's exit status: a debugger waiting for the board to stop
    // is told the program exited.
    void exited(int status);

    // The packet layer, exposed for the tests: the payload's checksum and the framed packet.
    static std::string frame(const std::string &payload);

private:
    void accept_client(DebugTarget &target);
    void drop_client(DebugTarget &target);
    bool read_client();
    void client_gone(DebugTarget &target);
    // Answers the complete packets received, while the debugger holds the board.
    void answer_packets(DebugTarget &target);
    void handle(DebugTarget &target, const std::string &packet);
    std::string answer(DebugTarget &target, const std::string &packet);
    std::string answer_query(DebugTarget &target, const std::string &packet);
    std::string answer_registers(DebugTarget &target, const std::string &packet);
    std::string answer_memory(DebugTarget &target, const std::string &packet);
    std::string monitor(DebugTarget &target, const std::string &command);
    void send(const std::string &payload);
    // Text for GDB's console, shown while it waits for the board to stop.
    void console(const std::string &text);
    void halt(const std::string &stop_reply);
    void resume(DebugTarget &target, bool step);
    // Going back (bs, bc), and forward while in the past: the stop reply of where it ended.
    void travel(DebugTarget &target, bool back, bool step);
    std::string stop_reply(const Runner &core, Runner::Stop stop) const;
    void apply_points(DebugTarget &target);

    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    bool held_ = false;
    bool no_ack_ = false;
    std::string last_stop_ = "S05";
    std::string present_stop_ = "S05";  // the stop the board was at when it last left the present
    std::string input_;
    struct Point {
        char type;  // '0'..'4' as in the Z packet
        std::uint32_t address;
        std::uint32_t length;
        auto operator<=>(const Point &) const = default;
    };
    std::string set_point(DebugTarget &target, bool set, const Point &point);
    std::set<Point> points_;
    bool interrupted_ = false;  // a ^C came while the board ran
};

}  // namespace kivo::sim
