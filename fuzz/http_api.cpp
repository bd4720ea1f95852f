// Fuzz target: requests to the HTTP API, answered in process by the web server's own handlers on a
// board that is not running. The input is a request head (first line "METHOD PATH?QUERY", then
// "Name: value" lines), an empty line and the body. Checks that every answer has a status the API
// gives, that its JSON answers are JSON, and that the input the board has not taken stays bounded.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "tools/kivo-sim/live_board.h"
#include "tools/kivo-sim/web_server.h"

// Where the ARM build puts its images, as the build gives it (the project folder's by default).
#ifndef KIVO_ARM_IMAGE_DIR
#define KIVO_ARM_IMAGE_DIR "build/arm"
#endif

namespace {

using kivo::sim::WebServer;

struct Rig {
    kivo::ElfImage image = kivo::ElfImage::load(std::string(KIVO_ARM_IMAGE_DIR) + "/web_panel.elf");
    WebServer::Clock::time_point now{};
    std::unique_ptr<kivo::sim::LiveBoard> live;
    std::unique_ptr<WebServer> server;
    unsigned served = 0;

    // A fresh board and server every so many requests, so that what is posted (and never taken,
    // since the board does not run) does not pile up across the whole run.
    WebServer &fresh()
    {
        if (!server || ++served % 1024 == 0) {
            server.reset();
            live = std::make_unique<kivo::sim::LiveBoard>(image, kivo::Runner::default_wallpaper(),
                                                          kivo::sim::SessionSetup{});
            server = std::make_unique<WebServer>(*live, [this] { return now; });
        }
        return *server;
    }
};

std::string_view take_line(std::string_view &text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

httplib::Request request_of(std::string_view &text)
{
    httplib::Request req;
    const std::string_view first = take_line(text);
    const std::size_t space = first.find(' ');
    req.method = std::string(first.substr(0, space));
    const std::string target(space == std::string_view::npos ? "" : first.substr(space + 1));
    req.path = target.substr(0, target.find('?'));
    if (const std::size_t q = target.find('?'); q != std::string::npos) {
        httplib::detail::parse_query_text(target.substr(q + 1), req.params);
    }
    req.remote_addr = "127.0.0.1";
    for (std::string_view line = take_line(text); !line.empty(); line = take_line(text)) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string_view::npos) {
            req.set_header(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
        }
    }
    return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Rig rig;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const httplib::Request req = request_of(text);
    WebServer &server = rig.fresh();
    rig.now += std::chrono::milliseconds(data[0] % 64 == 0 ? 1000 : 7);
    httplib::Response res;
    server.handle(req, std::string(text), res);
    switch (res.status) {
    case 200: case 400: case 403: case 404: case 405: case 409: case 413: case 415: case 429: case 503:
        break;
    default:
        std::abort();
    }
    if (res.get_header_value("Content-Type") == "application/json" &&
        nlohmann::json::parse(res.body, nullptr, false).is_discarded()) {
        std::abort();
    }
    if (rig.live->pending() > WebServer::kMaxPending + 1024) {
        std::abort();
    }
    return 0;
}
