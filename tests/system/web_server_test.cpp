// The web server's limits, answered in process on a board that is not running (so nothing posted is
// taken) and on a clock the test moves.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "tools/kivo-sim/live_board.h"
#include "tests/support/system_fixture.h"
#include "tools/kivo-sim/web_server.h"

namespace {

using kivo::sim::HttpGuard;
using kivo::sim::WebServer;

// Calls the server's handler directly, with no socket. Members are built in declaration order, and
// that order matters: the board needs the image, and the server needs the board and the clock.
class WebServerLimits : public ::testing::Test {
protected:

    // Returns the HTTP status and leaves the reply's body in last, which the next post overwrites.
    // An empty token sends no token header at all, and the address stands for the client that the
    // server counts requests against.
    int post(const std::string &path, const std::string &body, const std::string &token = "",
             const std::string &address = "127.0.0.1")
    {
        httplib::Request req;
        req.method = "POST";
        req.path = path;
        req.remote_addr = address;
        req.set_header("Host", "127.0.0.1:0");
        req.set_header("Content-Type", "application/json");
        if (!token.empty()) {
            req.set_header("X-Kivo-Token", token);
        }
        httplib::Response res;
        server.handle(req, body, res);
        last = res.body;
        return res.status;
    }

    // Takes control and returns the 32-character token cut out of the JSON reply, or an empty
    // string if the reply has none. The offset 9 is the length of the searched text, quotes
    // included.
    std::string claim()
    {
        EXPECT_EQ(post("/api/claim", ""), 200);
        const auto at = last.find("\"token\":\"");
        return at == std::string::npos ? "" : last.substr(at + 9, 32);
    }

    // Stands still unless a test moves it, so all posts between two moves fall at the same
    // instant.
    WebServer::Clock::time_point now{};
    kivo::ElfImage image = kivo::ElfImage::load(arm_image("web_panel.elf"));
    kivo::sim::LiveBoard live{image, kivo::Runner::default_wallpaper(), {}};
    WebServer server{live, [this] { return now; }};
    std::string last;
};

TEST_F(WebServerLimits, NewTokensShareTheAddresssAllowanceWithItsInput)
{
    const auto start = now;
    // Each turn makes two posts, a claim and a release, so half the allowance in turns uses up all
    // of it.
    for (unsigned i = 0; i < HttpGuard::kRequestsPerSecond / 2; ++i) {
        const std::string token = claim();
        ASSERT_EQ(token.size(), 32U) << last;
        ASSERT_EQ(post("/api/release", "{}", token), 200) << i;
    }
    EXPECT_EQ(post("/api/claim", ""), 429);
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})"), 429);
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})", "", "127.0.0.2"), 200) << "another address";
    // One millisecond short of the window's end is still refused; at exactly one second the count
    // starts afresh.
    now = start + std::chrono::milliseconds(999);
    EXPECT_EQ(post("/api/serial", R"({"text":"x"})"), 429);
    // The one entry is the key from the second address.
    EXPECT_EQ(live.pending(), 1U) << "a refused request posts nothing";
    now = start + std::chrono::seconds(1);
    EXPECT_EQ(post("/api/serial", R"({"text":"x"})"), 200);
}

TEST_F(WebServerLimits, InputTheBoardHasNotTakenIsBounded)
{
    unsigned accepted = 0;
    unsigned busy = 0;
    for (unsigned i = 0; i < WebServer::kMaxPending + 20; ++i) {
        // Moving on a second every 40 posts keeps the 429 answer away, so that a refusal here can
        // only be the full queue's 503.
        if (i % 40 == 0) {
            now += std::chrono::seconds(1);  // under the rate limit
        }
        const int status = post(i % 3 ? "/api/key" : "/api/button",
                                i % 3 ? R"({"key":"A","down":true})" : R"({"button":"left","down":false})");
        accepted += status == 200;
        busy += status == 503;
    }
    EXPECT_EQ(accepted, WebServer::kMaxPending);
    EXPECT_EQ(busy, 20U);
    EXPECT_EQ(live.pending(), WebServer::kMaxPending);
}

TEST_F(WebServerLimits, AnAddresssCountOutlastsAnyNumberOfOtherAddresses)
{
    const std::string run = R"({"state":"run"})";
    for (unsigned i = 0; i < HttpGuard::kRequestsPerSecond; ++i) {
        ASSERT_EQ(post("/api/run", run), 200) << i;
    }
    // 198 other addresses at the same instant: making room for them must not drop the first one's
    // used-up count.
    for (unsigned i = 2; i < 200; ++i) {
        ASSERT_EQ(post("/api/run", run, "", "127.0.0." + std::to_string(i)), 200) << i;
    }
    EXPECT_EQ(post("/api/run", run), 429) << "its window is still open";
    now += std::chrono::seconds(1);
    EXPECT_EQ(post("/api/run", run), 200) << "a new window";
}

// Nothing posted reaches the line on a board that does not run, as while paused or halted by the
// debugger: what waits in the queue counts as much as what the UART still holds.
TEST_F(WebServerLimits, SerialTextWaitingIsBoundedWhileTheBoardTakesNone)
{
    const std::string line = R"({"text":")" + std::string(999, 'y') + R"("})";  // 1000 bytes with the line feed
    unsigned accepted = 0;
    for (int i = 0; i < 12; ++i) {
        const int status = post("/api/serial", line);
        accepted += status == 200;
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
    // Only whole lines are taken, hence the integer division. The last of the 12 posts has to be a
    // refused one, as its body is checked next.
    EXPECT_EQ(accepted, WebServer::kMaxSerialWaiting / 1000);
    EXPECT_NE(last.find("not reading"), std::string::npos) << last;
}

TEST_F(WebServerLimits, ReleasingNeedsTheToken)
{
    const std::string token = claim();
    EXPECT_EQ(post("/api/release", "{}", "0123456789abcdef0123456789abcdef"), 403);
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})"), 403) << "still held";
    // The claim ends at exactly the timeout, and a post without a token is then taken again.
    now += HttpGuard::kClaimTimeout;
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})"), 200) << "lapsed without a word from its page";
}

}  // namespace
