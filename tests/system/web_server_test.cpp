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

class WebServerLimits : public ::testing::Test {
protected:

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

    std::string claim()
    {
        EXPECT_EQ(post("/api/claim", ""), 200);
        const auto at = last.find("\"token\":\"");
        return at == std::string::npos ? "" : last.substr(at + 9, 32);
    }

    WebServer::Clock::time_point now{};
    kivo::ElfImage image = kivo::ElfImage::load(arm_image("web_panel.elf"));
    kivo::sim::LiveBoard live{image, kivo::Runner::default_wallpaper(), "", {}};
    WebServer server{live, [this] { return now; }};
    std::string last;
};

TEST_F(WebServerLimits, NewTokensShareTheAddresssAllowanceWithItsInput)
{
    const auto start = now;
    for (unsigned i = 0; i < HttpGuard::kRequestsPerSecond / 2; ++i) {
        const std::string token = claim();
        ASSERT_EQ(token.size(), 32U) << last;
        ASSERT_EQ(post("/api/release", "{}", token), 200) << i;
    }
    EXPECT_EQ(post("/api/claim", ""), 429);
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})"), 429);
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})", "", "127.0.0.2"), 200) << "another address";
    now = start + std::chrono::milliseconds(999);
    EXPECT_EQ(post("/api/serial", R"({"text":"x"})"), 429);
    EXPECT_EQ(live.pending(), 1U) << "a refused request posts nothing";
    now = start + std::chrono::seconds(1);
    EXPECT_EQ(post("/api/serial", R"({"text":"x"})"), 200);
}

TEST_F(WebServerLimits, InputTheBoardHasNotTakenIsBounded)
{
    unsigned accepted = 0;
    unsigned busy = 0;
    for (unsigned i = 0; i < WebServer::kMaxPending + 20; ++i) {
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

TEST_F(WebServerLimits, ReleasingNeedsTheToken)
{
    const std::string token = claim();
    EXPECT_EQ(post("/api/release", "{}", "0123456789abcdef0123456789abcdef"), 403);
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})"), 403) << "still held";
    now += HttpGuard::kClaimTimeout;
    EXPECT_EQ(post("/api/key", R"({"key":"1","down":true})"), 200) << "lapsed without a word from its page";
}

}  // namespace
