// The real window (reelkit with no argument) on a private X server: its page, a video from the
// preview cache, one copy per user, and how it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "lib/unique_fd.h"
#include "loopback_client.h"
#include "serve_process.h"
#include "test_support.h"
#include "webdriver_session.h"
#include "xvfb_display.h"

namespace reelkit::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBundle = "com.quorvane.reelkit";

class WindowApp : public testing::Test {
  protected:
    void SetUp() override {
        if (!x_.ready()) GTEST_SKIP() << "no X server for the window: " << x_.problem();
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
    }

    // A user of its own on the private display, without a session bus.
    EnvChanges env(bool runtime_dir = true) const {
        EnvChanges changes{
            .set = {"DISPLAY=" + x_.display(), "HOME=" + home_.path().string(),
                    "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                    "XDG_DATA_HOME=" + (home_ / "data").string(),
                    "XDG_CONFIG_HOME=" + (home_ / "config").string()},
            .unset = {"DBUS_SESSION_BUS_ADDRESS"},
        };
        if (runtime_dir) {
            changes.set.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
        } else {
            changes.unset.push_back("XDG_RUNTIME_DIR");
        }
        return changes;
    }

    // Waits (hang guard only) until the display shows `count` reelkit windows.
    bool wait_for_windows(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (viewable_windows_titled(x_.display(), "reelkit") != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    XvfbDisplay x_;
    TempDir home_;
};

json parsed(const json& text) {
    return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : text;
}

TEST_F(WindowApp, ShowsItsOwnServersPageThatCallsCommandsAndEndsWhenClosed) {
    WebDriverSession session(REELKIT_BINARY, env());
    ASSERT_EQ(session.error(), "");
    const auto helpers = descendants_of(session.driver_pid());  // reelkit and its web processes
    ASSERT_GE(helpers.size(), 1u);

    // The token was traded for the cookie: the view sits on / of its server, without the token.
    const std::string url = session.get("url").get<std::string>();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/")) << url;
    EXPECT_EQ(session.get("title"), "reelkit");
    EXPECT_TRUE(wait_for_windows(1));

    const json answer = session.execute_async(R"js(
        const done = arguments[arguments.length - 1];
        const socket = new WebSocket("ws://" + location.host + "/ipc");
        socket.onopen = () => socket.send(JSON.stringify(
            {id: 1, cmd: "get_videos_stats", args: {videos: []}}));
        socket.onmessage = (message) => done(message.data);
        socket.onerror = () => done("the WebSocket failed");
    )js");
    EXPECT_EQ(parsed(answer), (json{{"id", 1}, {"ok", {{"files_count", 0}, {"total_bytes", 0}}}}))
        << answer;
    // The page opens no second window.
    EXPECT_EQ(session.execute_async("arguments[0](window.open(location.href) === null);"), true);

    // Ending the session closes the window: the program and its web processes end.
    ASSERT_TRUE(session.close());
    for (pid_t pid : helpers) EXPECT_TRUE(wait_gone(pid)) << "process " << pid << " lives on";
}

// The interface gets through its start-up over /ipc (settings seeded, analytics started, the
// update check) to its tabs; the window operations describe the real window.
TEST_F(WindowApp, TheInterfaceAndTheWindowOperationsSeeTheRealWindow) {
    WebDriverSession session(REELKIT_BINARY, env());
    ASSERT_EQ(session.error(), "");
    const json tabs = session.execute_async(R"js(
        const done = arguments[arguments.length - 1];
        const read = () => {
            const tabs = [...document.querySelectorAll('[role="tab"]')];
            if (tabs.length > 0) done(tabs.map((tab) => tab.textContent).join("|"));
            else setTimeout(read, 50);
        };
        read();
    )js");
    EXPECT_EQ(tabs, "Cut Moments|Convert & Migrate");

    const json answers = session.execute_async(R"js(
        const done = arguments[arguments.length - 1];
        const asks = ["plugin:window|title", "plugin:window|inner_size",
                      "plugin:window|scale_factor", "plugin:window|is_maximized",
                      "plugin:window|theme"];
        const answers = [];
        const socket = new WebSocket("ws://" + location.host + "/ipc");
        socket.onopen = () => asks.forEach((cmd, id) =>
            socket.send(JSON.stringify({id, cmd, args: {label: "main"}})));
        socket.onmessage = (message) => {
            const reply = JSON.parse(message.data);
            if (reply.id === undefined) return;
            answers[reply.id] = reply;
            if (answers.filter(Boolean).length === asks.length) done(JSON.stringify(answers));
        };
        socket.onerror = () => done("the WebSocket failed");
    )js");
    const json replies = parsed(answers);
    ASSERT_TRUE(replies.is_array()) << answers;
    EXPECT_EQ(replies[0]["ok"], "reelkit") << replies[0];
    EXPECT_EQ(replies[1]["ok"], (json{{"width", 1200}, {"height", 800}})) << replies[1];
    EXPECT_EQ(replies[2]["ok"], 1.0) << replies[2];
    EXPECT_EQ(replies[3]["ok"], false) << replies[3];
    EXPECT_TRUE(replies[4]["ok"] == "light" || replies[4]["ok"] == "dark") << replies[4];
}

// Dialogs asked for by the page appear on the display with their titles, and what the user
// does with them (here: Escape) comes back as the answer.
TEST_F(WindowApp, DialogsAppearAndAnswerWhatTheUserChose) {
    if (run_command("sh", {"-c", "command -v xdotool"}).exit_code != 0) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    WebDriverSession session(REELKIT_BINARY, env());
    ASSERT_EQ(session.error(), "");
    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"DISPLAY=" + x_.display(), "xdotool"});
        return run_command("env", args).exit_code == 0;
    };
    // The user: waits for each dialog by its title, then presses Escape in it until it is gone.
    // A key can arrive before a freshly mapped dialog takes it, and xdotool fails when the
    // window it acted on closes under it, so neither its exit code nor one key is trusted.
    const std::vector<std::string> titles{"^Keep going\\?$", "^Pick the destination$"};
    std::vector<std::string> seen;
    std::jthread user([&](std::stop_token stop) {
        for (const std::string& title : titles) {
            const std::vector<std::string> find{"search", "--onlyvisible", "--name", title};
            while (!stop.stop_requested() && !xdotool(find)) std::this_thread::sleep_for(100ms);
            if (stop.stop_requested()) return;
            seen.push_back(title);
            while (!stop.stop_requested() && xdotool(find)) {
                auto press = find;
                press.insert(press.end(), {"windowfocus", "--sync", "key", "Escape"});
                xdotool(press);
                std::this_thread::sleep_for(300ms);
            }
        }
    });
    const json answers = session.execute_async(R"js(
        const done = arguments[arguments.length - 1];
        const socket = new WebSocket("ws://" + location.host + "/ipc");
        const asks = [
            {id: 1, cmd: "plugin:dialog|ask", args: {title: "Keep going?", message: "Cut now?"}},
            {id: 2, cmd: "plugin:dialog|open",
             args: {title: "Pick the destination", directory: true}},
        ];
        const answers = [];
        socket.onopen = () => socket.send(JSON.stringify(asks[0]));
        socket.onmessage = (message) => {
            answers.push(JSON.parse(message.data));
            if (answers.length < asks.length) socket.send(JSON.stringify(asks[answers.length]));
            else done(JSON.stringify(answers));
        };
        socket.onerror = () => done("the WebSocket failed");
    )js");
    user.request_stop();
    user.join();
    EXPECT_EQ(seen, titles);
    EXPECT_EQ(parsed(answers), json::parse(R"([{"id": 1, "ok": false}, {"id": 2, "ok": null}])"))
        << answers;
}

TEST_F(WindowApp, PlaysAPreviewFromTheCacheFolder) {
    const fs::path previews = home_ / "cache" / kBundle / "video_previews";
    fs::create_directories(previews);
    const fs::path preview = previews / "clip 1.mp4";  // a space: the path is percent-encoded
    auto options = lavfi_av(1.0);
    options.insert(options.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                   "-movflags", "+faststart"});
    make_video(preview, options);

    WebDriverSession session(REELKIT_BINARY, env());
    ASSERT_EQ(session.error(), "");
    const json ready = session.execute_async(R"js(
        const [path, done] = arguments;
        const video = document.createElement("video");
        video.muted = true;
        video.preload = "auto";
        video.onloadeddata = () => done(video.readyState);
        video.onerror = () => done("error " + (video.error ? video.error.code : "?"));
        video.src = "/asset/" + encodeURIComponent(path);
        document.body.appendChild(video);
    )js",
                                             json::array({preview.string()}));
    ASSERT_TRUE(ready.is_number()) << ready;
    EXPECT_GE(ready.get<int>(), 2);  // HAVE_CURRENT_DATA
}

// The Cut Moments screen in the window: a video chosen there gets its card, whose player plays
// the preview that reelkit made. The file dialog cannot be operated here, so the page's own
// socket answers it with the video's path; everything else goes to reelkit as usual.
TEST_F(WindowApp, ACardOfTheCutMomentsScreenPlaysItsPreview) {
    const fs::path video = home_ / "videos" / "match 1.mts";
    fs::create_directories(video.parent_path());
    // Large enough that its preview passes the cache's minimum size.
    make_video(video,
               {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=8", "-shortest", "-c:v", "mpeg4", "-c:a", "mp2"});

    WebDriverSession session(REELKIT_BINARY, env());
    ASSERT_EQ(session.error(), "");
    const json played = session.execute_async(R"js(
        const [path, done] = arguments;
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (text) {
            const request = JSON.parse(text);
            if (request.cmd !== "plugin:dialog|open") return send.call(this, text);
            const answer = JSON.stringify({id: request.id, ok: [path]});
            setTimeout(() => this.dispatchEvent(new MessageEvent("message", {data: answer})));
        };
        const button = (text) =>
            [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
        // Reports what the page shows if the preview never plays, before the driver gives up.
        const deadline = Date.now() + 100000;
        const stuck = () => {
            const card = document.querySelector("article");
            const player = card && card.querySelector("video");
            return {stuck: card ? card.textContent : document.body.textContent,
                    src: player ? player.src : "", readyState: player ? player.readyState : -1,
                    error: player && player.error ? player.error.code : 0};
        };
        const step = () => {
            const add = button("Add Video Files");
            if (!add && Date.now() > deadline) return done(stuck());
            if (!add) return setTimeout(step, 100);  // still starting up
            add.click();
            const watch = () => {
                const card = document.querySelector("article");
                const player = card && card.querySelector("video");
                if (player && player.readyState >= 2 &&
                    !card.textContent.includes("Preparing video")) {
                    return done({readyState: player.readyState, src: player.src,
                                 card: card.getAttribute("aria-label")});
                }
                if (card && card.textContent.includes("could not be played")) {
                    return done({failed: card.textContent});
                }
                if (Date.now() > deadline) return done(stuck());
                setTimeout(watch, 100);
            };
            watch();
        };
        step();
    )js",
                                              json::array({video.string()}));
    ASSERT_TRUE(played.is_object()) << played;
    ASSERT_FALSE(played.contains("failed") || played.contains("stuck")) << played;
    EXPECT_EQ(played["card"], "match 1.mts");
    EXPECT_GE(played["readyState"].get<int>(), 2) << played;  // HAVE_CURRENT_DATA
    EXPECT_NE(played["src"].get<std::string>().find("/asset/"), std::string::npos) << played;
}

struct InstanceCase {
    std::string name;
    bool runtime_dir;   // XDG_RUNTIME_DIR set, else the cache folder holds the lock and socket
    bool stale_socket;  // a copy that died left its socket file behind
};

void PrintTo(const InstanceCase& c, std::ostream* out) {
    *out << c.name;
}

class SingleInstance : public WindowApp, public testing::WithParamInterface<InstanceCase> {};

TEST_P(SingleInstance, ASecondLaunchHandsOverAndEnds) {
    const InstanceCase& c = GetParam();
    const fs::path folder = c.runtime_dir ? home_ / "run" / kBundle : home_ / "cache" / kBundle;
    if (c.stale_socket) {
        fs::create_directories(folder);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "instance.sock").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }  // closed without listening: connecting to it is refused

    WindowProcess first(REELKIT_BINARY, {}, env(c.runtime_dir));
    ASSERT_TRUE(wait_for_windows(1));
    EXPECT_TRUE(fs::exists(folder / "instance.sock"));
    EXPECT_TRUE(fs::exists(folder / "instance.lock"));

    // The user has hidden the window; the hand-over shows it again and gives it the focus.
    const bool can_hide =
        run_command("env", {"DISPLAY=" + x_.display(), "xdotool", "search", "--onlyvisible",
                            "--name", "^reelkit$", "windowunmap", "--sync"})
            .exit_code == 0;
    if (can_hide) {
        ASSERT_TRUE(wait_for_windows(0));
    }

    WindowProcess second(REELKIT_BINARY, {}, env(c.runtime_dir));
    EXPECT_EQ(second.wait(30s), 0);
    EXPECT_EQ(first.wait(0s), std::nullopt) << "the first copy ended";
    EXPECT_TRUE(wait_for_windows(1));
    if (can_hide) {
        auto focused = run_command(
            "env", {"DISPLAY=" + x_.display(), "xdotool", "getwindowfocus", "getwindowname"});
        EXPECT_EQ(focused.out, "reelkit\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Window, SingleInstance,
                         testing::Values(InstanceCase{"RuntimeDir", true, false},
                                         InstanceCase{"CacheFolderWithoutRuntimeDir", false, false},
                                         InstanceCase{"StaleSocketOfADeadCopy", true, true}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(WindowApp, SigtermEndsTheAppAndItsWebProcessesWith143) {
    WindowProcess app(REELKIT_BINARY, {}, env());
    ASSERT_TRUE(wait_for_windows(1));
    const auto helpers = descendants_of(app.pid());
    EXPECT_FALSE(helpers.empty()) << "no web process was started";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 143);
    for (pid_t pid : helpers) EXPECT_TRUE(wait_gone(pid)) << "process " << pid << " lives on";
}

TEST_F(WindowApp, BrowserModeOnADisplayStillServesAndStopsOnSigterm) {
    ServeProcess serve({"--serve", "--port", "0"},
                       {"DISPLAY=" + x_.display(), "XDG_CACHE_HOME=" + (home_ / "cache").string()});
    auto address = serve.address();
    ASSERT_TRUE(address) << serve.first_line().value_or("no line");
    LoopbackClient client;
    ASSERT_EQ(client.connect(*address, address->admitted(), address->origin()), 0u);
    client.send(R"({"id": 1, "cmd": "get_videos_stats", "args": {}})");
    EXPECT_EQ(client.next(), R"({"id":1,"ok":{"files_count":0,"total_bytes":0}})");
    EXPECT_EQ(viewable_windows_titled(x_.display(), "reelkit"), 0);  // no window in this mode
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.wait(), 0);
}

}  // namespace
}  // namespace reelkit::test
