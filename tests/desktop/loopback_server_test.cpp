// The server in this process, on a free loopback port, reached by a real HTTP and WebSocket
// client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "desktop/brotli_decode.h"
#include "desktop/desktop_server.h"
#include "desktop/embedded_files.h"
#include "desktop/session_token.h"
#include "lib/unique_fd.h"
#include "loopback_client.h"
#include "test_support.h"

namespace reelkit::desktop {
namespace {

namespace fs = std::filesystem;
using test::LoopbackClient;
using test::ServerAddress;
using json = nlohmann::json;

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class LoopbackServerTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(cache_);
        std::ofstream(cache_ / "preview_a.mp4", std::ios::binary) << content_;
        std::ofstream(dir_ / "secret.mp4") << "secret";
        auto started = DesktopServer::start({0, cache_}, command_surface(), Launcher{}, {});
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        auto address = test::parse_address_line("reelkit: " + server_->address());
        ASSERT_TRUE(address);
        address_ = *address;
    }

    // "/asset/" + the percent-encoded absolute path.
    static std::string asset_url(const fs::path& path) {
        char* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
        std::string url = "/asset/" + std::string(encoded);
        g_free(encoded);
        return url;
    }

    test::TempDir dir_;
    const fs::path cache_ = dir_ / "cache";
    const std::string content_ = pattern_bytes(1000);
    std::unique_ptr<DesktopServer> server_;
    ServerAddress address_;
    LoopbackClient client_;
};

TEST_F(LoopbackServerTest, TokenIsTradedForACookieThatOpensEveryRoute) {
    auto no_token = client_.request(address_, "GET", "/");
    EXPECT_EQ(no_token.status, 403u);
    auto wrong = client_.request(address_, "GET", "/?token=" + std::string(32, '0'));
    EXPECT_EQ(wrong.status, 403u);
    EXPECT_FALSE(wrong.has("set-cookie"));

    auto granted = client_.request(address_, "GET", "/?token=" + address_.token);
    EXPECT_EQ(granted.status, 303u);
    EXPECT_EQ(granted.header("set-cookie"),
              address_.cookie() + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_TRUE(granted.header("location").ends_with("/")) << granted.header("location");

    auto page = client_.request(address_, "GET", "/", address_.admitted());
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_EQ(page.header("cache-control"), "no-cache");
    EXPECT_NE(page.header("content-security-policy").find("default-src 'self'"), std::string::npos);
    EXPECT_NE(page.header("content-security-policy")
                  .find("ws://127.0.0.1:" + std::to_string(address_.port)),
              std::string::npos);
    for (const auto& [name, value] : page.headers) {
        EXPECT_FALSE(name.starts_with("access-control-")) << name;
    }
    EXPECT_EQ(client_.request(address_, "GET", "/nothing", address_.admitted()).status, 404u);
    EXPECT_EQ(client_.request(address_, "GET", asset_url(cache_ / "preview_a.mp4")).status, 403u);
}

// Every path the page names in a src= or href= attribute, in order.
std::vector<std::string> linked_paths(const std::string& page) {
    std::vector<std::string> paths;
    for (const std::string attribute : {" src=\"", " href=\""}) {
        for (auto at = page.find(attribute); at != std::string::npos;
             at = page.find(attribute, at + 1)) {
            const auto start = at + attribute.size();
            paths.push_back(page.substr(start, page.find('"', start) - start));
        }
    }
    return paths;
}

TEST_F(LoopbackServerTest, ThePageAndEveryFileItNamesAreServed) {
    auto page = client_.request(address_, "GET", "/index.html", address_.admitted());
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>reelkit</title>"), std::string::npos);
    // The server's policy forbids inline scripts: the page must bring none.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("<script type=\"module\">"), std::string::npos);

    auto paths = linked_paths(page.body);
    paths.emplace_back("/logo.png");
    bool script = false;
    for (const auto& path : paths) {
        auto file = client_.request(address_, "GET", path, address_.admitted());
        EXPECT_EQ(file.status, 200u) << path;
        EXPECT_FALSE(file.body.empty()) << path;
        script = script || file.header("content-type") == "text/javascript; charset=utf-8";
    }
    EXPECT_TRUE(script) << page.body;
}

TEST_F(LoopbackServerTest, FilesGoCompressedToBrotliClientsAndPlainToOthers) {
    for (const EmbeddedFile& file : embedded_files()) {
        const std::string path(file.path);
        auto with_br = address_.admitted();
        with_br.emplace_back("Accept-Encoding", "gzip, deflate, br");
        auto compressed = client_.request(address_, "GET", path, with_br);
        EXPECT_EQ(compressed.status, 200u) << path;
        EXPECT_EQ(compressed.header("content-encoding"), "br") << path;
        EXPECT_EQ(compressed.header("vary"), "Accept-Encoding") << path;
        EXPECT_EQ(compressed.header("content-type"), file.content_type) << path;
        EXPECT_EQ(compressed.header("cache-control"),
                  path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache")
            << path;

        auto refused = address_.admitted();
        refused.emplace_back("Accept-Encoding", "gzip, br;q=0");
        auto plain = client_.request(address_, "GET", path, refused);
        EXPECT_EQ(plain.status, 200u) << path;
        EXPECT_FALSE(plain.has("content-encoding")) << path;
        EXPECT_EQ(plain.header("vary"), "Accept-Encoding") << path;

        auto inflated = brotli_decompress(compressed.body);
        ASSERT_TRUE(inflated) << path << ": " << inflated.error();
        EXPECT_EQ(*inflated, plain.body) << path;
        EXPECT_FALSE(plain.body.empty()) << path;
    }
}

TEST_F(LoopbackServerTest, ForeignHostIsRefusedEvenWithTheCookie) {
    auto headers = address_.admitted();
    headers.emplace_back("Host", "evil.example:" + std::to_string(address_.port));
    EXPECT_EQ(client_.request(address_, "GET", "/", headers).status, 403u);
    headers.back().second = "evil.example:" + std::to_string(address_.port);
    EXPECT_EQ(client_.request(address_, "GET", "/?token=" + address_.token, headers).status, 403u);
}

TEST_F(LoopbackServerTest, WebSocketNeedsCookieAndOwnOrigin) {
    LoopbackClient foreign;
    EXPECT_EQ(foreign.connect(address_, address_.admitted(), "http://evil.example"), 403u);
    LoopbackClient no_cookie;
    EXPECT_EQ(no_cookie.connect(address_, {}, address_.origin()), 403u);

    ASSERT_EQ(client_.connect(address_, address_.admitted(), address_.origin()), 0u);
    client_.send(R"({"id": 7, "cmd": "get_videos_stats", "args": {"videos": [")" +
                 (cache_ / "preview_a.mp4").string() + R"("]}})");
    auto answer = client_.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer),
              (json{{"id", 7}, {"ok", {{"files_count", 1}, {"total_bytes", 1000}}}}));
}

TEST_F(LoopbackServerTest, MessagesUpTo16MiBAreServedLargerOnesCloseTheConnection) {
    ASSERT_EQ(client_.connect(address_, address_.admitted(), address_.origin()), 0u);
    // Far above libsoup's default limit of 128 KiB, as a long moments list can be.
    json videos = json::array();
    for (int i = 0; i < 20000; ++i) videos.push_back("/no/such/file-" + std::to_string(i) + ".mp4");
    json request = {{"id", 1}, {"cmd", "get_videos_stats"}, {"args", {{"videos", videos}}}};
    ASSERT_GT(request.dump().size(), 256u * 1024);
    client_.send(request.dump());
    auto answer = client_.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer)["ok"]["files_count"], 0);

    client_.send(std::string(kMaxIpcMessageBytes + 1, ' '));
    EXPECT_FALSE(client_.next());
    EXPECT_FALSE(client_.is_open());

    LoopbackClient next;
    ASSERT_EQ(next.connect(address_, address_.admitted(), address_.origin()), 0u);
    next.send(R"({"id": 2, "cmd": "get_videos_stats"})");
    auto served = next.next();
    ASSERT_TRUE(served);
    EXPECT_EQ(json::parse(*served)["id"], 2);
}

// Holds a loopback port as another program would.
class PortHolder {
  public:
    explicit PortHolder(std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // As the server does: connections of earlier tests still in TIME_WAIT on the port must
        // not keep it from being held.
        const int on = 1;
        (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A failed bind means someone else holds it already, which serves as well.
        (void)::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)::listen(fd_.get(), 1);
    }

  private:
    UniqueFd fd_;
};

TEST(LoopbackServerPort, TheUsersPortIsTriedFirstAnExplicitPortIsRequired) {
    test::TempDir dir;
    const std::uint16_t preferred = preferred_port(::getuid());
    EXPECT_GE(preferred, 61000);
    PortHolder taken(preferred);
    auto fallback = DesktopServer::start({std::nullopt, dir.path()}, command_surface(), {}, {});
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_NE((*fallback)->port(), preferred);
    EXPECT_NE((*fallback)->port(), 0);
    auto required = DesktopServer::start({preferred, dir.path()}, command_surface(), {}, {});
    ASSERT_FALSE(required);
    EXPECT_TRUE(
        required.error().starts_with("cannot listen on 127.0.0.1:" + std::to_string(preferred)))
        << required.error();
}

struct RangeCase {
    const char* name;
    std::string range;
    unsigned status;
    std::string content_range;
    std::size_t start;
    std::size_t length;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetRanges : public LoopbackServerTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(AssetRanges, AnswersTheRange) {
    const auto& c = GetParam();
    auto headers = address_.admitted();
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    auto reply =
        client_.request(address_, "GET", asset_url(cache_ / "preview_a.mp4") + "?r=3", headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    EXPECT_EQ(reply.header("content-range"), c.content_range);
    if (c.status != 416) {
        EXPECT_EQ(reply.header("content-type"), "video/mp4");
        EXPECT_EQ(reply.body, content_.substr(c.start, c.length));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssetRanges,
    testing::Values(RangeCase{"Whole", "", 200, "", 0, 1000},
                    RangeCase{"Start", "bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
                    RangeCase{"Middle", "bytes=500-509", 206, "bytes 500-509/1000", 500, 10},
                    RangeCase{"OpenEnd", "bytes=990-", 206, "bytes 990-999/1000", 990, 10},
                    RangeCase{"Suffix", "bytes=-100", 206, "bytes 900-999/1000", 900, 100},
                    RangeCase{"EndPastTheFile", "bytes=995-2000", 206, "bytes 995-999/1000", 995,
                              5},
                    RangeCase{"PastTheEnd", "bytes=1000-", 416, "bytes */1000", 0, 0},
                    RangeCase{"Inverted", "bytes=50-10", 200, "", 0, 1000},
                    RangeCase{"SeveralRanges", "bytes=0-1,5-6", 200, "", 0, 1000},
                    RangeCase{"OtherUnit", "items=0-1", 200, "", 0, 1000},
                    RangeCase{"EmptySuffix", "bytes=-0", 416, "bytes */1000", 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LoopbackServerTest, AssetHeadAnswersTheSizeWithoutBody) {
    auto reply =
        client_.request(address_, "HEAD", asset_url(cache_ / "preview_a.mp4"), address_.admitted());
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-length"), "1000");
    EXPECT_EQ(reply.body, "");
}

TEST_F(LoopbackServerTest, AssetOutsideTheCacheIsRefused) {
    fs::create_symlink(dir_ / "secret.mp4", cache_ / "link.mp4");
    fs::create_directories(cache_ / "sub");
    const std::string cache_text = asset_url(cache_);
    struct Case {
        const char* name;
        std::string url;
        unsigned status;
    } cases[] = {
        {"outside", asset_url(dir_ / "secret.mp4"), 403},
        {"dot-dot", cache_text + "%2F..%2Fsecret.mp4", 403},
        {"encoded dot-dot", cache_text + "%2F%2e%2e%2Fsecret.mp4", 403},
        {"link leading out", asset_url(cache_ / "link.mp4"), 403},
        {"relative", "/asset/secret.mp4", 403},
        {"the cache itself", cache_text, 403},
        {"a folder inside", asset_url(cache_ / "sub"), 404},
        {"missing inside", asset_url(cache_ / "none.mp4"), 404},
    };
    for (const auto& c : cases) {
        auto reply = client_.request(address_, "GET", c.url, address_.admitted());
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.name;
    }
    // Paths that a URI parser would mend or refuse, sent as they are.
    const std::string base = "http://127.0.0.1:" + std::to_string(address_.port) + "/asset";
    const std::pair<std::string, std::string> raw_cases[] = {
        {base + cache_.string() + "/../secret.mp4", "403"},
        {base + cache_.string() + "/preview_a.mp4%2", "400"},  // refused by the HTTP parser
    };
    for (const auto& [url, status] : raw_cases) {
        auto out =
            test::run_command("curl", {"-s", "--path-as-is", "-H", "Cookie: " + address_.cookie(),
                                       "-w", "\n%{http_code}", url});
        EXPECT_TRUE(out.out.ends_with("\n" + status)) << url << ": " << out.out;
        EXPECT_EQ(out.out.find("secret"), std::string::npos) << url;
    }
}

// Events of one call (an update's download progress) go to the connection that made the call,
// before its answer, and to no other connection.
TEST(LoopbackServerCallerEvents, GoToTheCallerAloneAndBeforeItsAnswer) {
    test::TempDir dir;
    CommandSurface surface = command_surface();
    surface.commands.push_back(make_caller_command(
        "report_three", RunMode::Task,
        [](const ArgReader& reader, const json& args) { return reader.string(args, "", "tag"); },
        [](App&, const std::string& tag, const EventEmitter& to_caller) -> Result<json> {
            for (int i = 1; i <= 3; ++i) to_caller("test:step", {{"tag", tag}, {"step", i}});
            return json("done " + tag);
        }));
    auto started = DesktopServer::start({0, dir / "cache"}, surface, Launcher{}, {});
    ASSERT_TRUE(started) << started.error();
    auto address = test::parse_address_line("reelkit: " + (*started)->address());
    ASSERT_TRUE(address);
    LoopbackClient caller;
    LoopbackClient other;
    ASSERT_EQ(caller.connect(*address, address->admitted(), address->origin()), 0u);
    ASSERT_EQ(other.connect(*address, address->admitted(), address->origin()), 0u);

    auto steps_of = [](const std::vector<json>& events, const std::string& tag) {
        std::vector<int> steps;
        for (const auto& event : events) {
            if (event["event"] == "test:step" && event["payload"]["tag"] == tag) {
                steps.push_back(event["payload"]["step"]);
            }
        }
        return steps;
    };
    std::vector<json> caller_events;
    auto answer = test::call_over_ipc(
        caller, {{"id", 1}, {"cmd", "report_three"}, {"args", {{"tag", "a"}}}}, caller_events);
    EXPECT_EQ(answer["ok"], "done a");
    EXPECT_EQ(steps_of(caller_events, "a"), (std::vector<int>{1, 2, 3}));

    // Had the other connection been sent the first call's events, they would come before the
    // answer to its own later call.
    std::vector<json> other_events;
    answer = test::call_over_ipc(
        other, {{"id", 1}, {"cmd", "report_three"}, {"args", {{"tag", "b"}}}}, other_events);
    EXPECT_EQ(answer["ok"], "done b");
    EXPECT_EQ(steps_of(other_events, "a"), std::vector<int>{});
    EXPECT_EQ(steps_of(other_events, "b"), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace reelkit::desktop
