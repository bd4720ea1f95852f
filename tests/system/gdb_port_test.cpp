// The debugger's port against a client that does not behave like GDB: a packet that never ends,
// more breakpoints than a session needs, watchpoints on memory that is not there, bytes sent while
// the board runs. Each is bounded or refused, and the port goes on answering.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/sim_process.h"
#include "tests/support/system_fixture.h"

namespace {

std::string hex(std::uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

class GdbPortTest : public SimProcessTest {
protected:
    void SetUp() override
    {
        SimProcessTest::SetUp();
        // Under AddressSanitizer freed memory is given back at once (no quarantine), so that the
        // resident set shows what kivo-sim holds rather than what the sanitizer keeps; without it
        // the setting does nothing.
        const char *options = std::getenv("ASAN_OPTIONS");
        const std::string saved = options != nullptr ? options : "";
        ::setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("quarantine_size_mb=0").c_str(), 1);
        sim_ = start("--gdb 0 " + arm_image("kivo.elf"));
        if (options != nullptr) {
            ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
        } else {
            ::unsetenv("ASAN_OPTIONS");
        }
        const std::string told = "debugger port 127.0.0.1:";
        const std::string err = wait_for_err(sim_, told);
        const std::size_t at = err.find(told);
        ASSERT_NE(at, std::string::npos) << err;
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(err.substr(at + told.size()))));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ASSERT_EQ(ask("QStartNoAckMode"), "OK");
    }
    void TearDown() override
    {
        ::close(fd_);
        finish(sim_, SIGTERM, 10);
        SimProcessTest::TearDown();
    }

    void send_raw(const std::string &bytes)
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    // The next packet's payload (acks skipped), or "timed out" after `seconds`.
    std::string reply(int seconds = 10)
    {
        for (;;) {
            const std::size_t start = input_.find('$');
            const std::size_t hash = start == std::string::npos ? start : input_.find('#', start);
            if (hash != std::string::npos && hash + 2 < input_.size()) {
                std::string payload = input_.substr(start + 1, hash - start - 1);
                input_.erase(0, hash + 3);
                return payload;
            }
            pollfd p{fd_, POLLIN, 0};
            char chunk[4096];
            const ssize_t n = ::poll(&p, 1, seconds * 1000) > 0 ? ::recv(fd_, chunk, sizeof chunk, 0) : 0;
            if (n <= 0) {
                return "timed out";
            }
            input_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string ask(const std::string &payload)
    {
        unsigned sum = 0;
        for (const char c : payload) {
            sum += static_cast<unsigned char>(c);
        }
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
        send_raw("$" + payload + tail);
        return reply();
    }
    // kivo-sim's resident set, in bytes.
    std::size_t rss() const
    {
        std::ifstream status("/proc/" + std::to_string(sim_.pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stoul(line.substr(6)) * 1024;
            }
        }
        return 0;
    }

    static constexpr std::size_t kMiB = 1 << 20;
    Background sim_;
    int fd_ = -1;
    std::string input_;
};

TEST_F(GdbPortTest, APacketLongerThanAnnouncedIsDroppedAsItComes)
{
    EXPECT_NE(ask("qSupported:multiprocess+").find("PacketSize=4000"), std::string::npos);
    const std::size_t before = rss();
    send_raw("$m0c100000," + std::string(16 * kMiB, '4'));
    send_raw("#00");  // its end, long after the limit
    EXPECT_EQ(ask("?"), "S05") << "the port answers on";
    EXPECT_LT(rss(), before + 8 * kMiB);
}

TEST_F(GdbPortTest, BreakpointsAreBoundedAndEachIsSetOnItsOwn)
{
    // A breakpoint on every word of code from the image's start, up to the bound and one more.
    unsigned set = 0;
    std::string answer;
    for (; set <= 4096 && (answer = ask("Z0," + hex(0x0C100000 + 4 * set) + ",4")) == "OK"; ++set) {
    }
    EXPECT_EQ(set, 4096U);
    EXPECT_EQ(answer, "E01");
    EXPECT_EQ(ask("z0,0c100000,4"), "OK");
    EXPECT_EQ(ask("Z0,0c100000,4"), "OK") << "a place freed is taken again";
    EXPECT_EQ(ask("Z0,0c100004,4"), "OK") << "one set already is no new one";
    for (unsigned i = 0; i < set; ++i) {
        ASSERT_EQ(ask("z0," + hex(0x0C100000 + 4 * i) + ",4"), "OK") << i;
    }
    EXPECT_EQ(ask("Z2,0c105960,4"), "OK") << "all places free again";
}

TEST_F(GdbPortTest, WatchpointsOnlyWhereThereIsMemory)
{
    const struct {
        const char *packet;
        const char *answer;
    } cases[] = {
        {"Z2,0,ffffffff", "E01"},         // the whole address space
        {"Z3,c7ffffc,8", "E01"},          // past the end of RAM
        {"Z4,10000000,4", "E01"},         // nothing there
        {"Z2,1d00000,4", "E01"},          // a device register: its accesses are not watched
        {"Z2,c105960,4", "OK"},           // a variable
        {"Z3,c7ffffc,4", "OK"},           // RAM's last word
        {"Z4,0,4", "OK"},                 // ROM
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ask(c.packet), c.answer) << c.packet;
    }
}

TEST_F(GdbPortTest, BytesSentWhileTheBoardRunsDoNotPileUpAndAnInterruptBehindThemIsSeen)
{
    send_raw("$c#63");
    const std::size_t before = rss();
    for (int i = 0; i < 4; ++i) {
        send_raw(std::string(8 * kMiB, 'j'));
    }
    send_raw("\x03");
    EXPECT_EQ(reply(), "S02");
    EXPECT_LT(rss(), before + 16 * kMiB);
}

}  // namespace
