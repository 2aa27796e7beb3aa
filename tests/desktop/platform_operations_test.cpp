// The platform operations over the real browser-mode server: the permitted set, the settings
// store on disk, and the process operations.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "desktop/opener.h"
#include "desktop/settings_store.h"
#include "loopback_client.h"
#include "serve_process.h"
#include "test_support.h"

namespace reelkit::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A browser-mode server with its own data and cache folders and no display.
struct ServedApp {
    explicit ServedApp(const fs::path& root, const fs::path& binary = REELKIT_BINARY)
        : process({"--serve", "--port", "0"},
                  {"XDG_DATA_HOME=" + (root / "data").string(),
                   "XDG_CACHE_HOME=" + (root / "cache").string(), "DISPLAY=", "WAYLAND_DISPLAY="},
                  binary) {
        auto found = process.address();
        if (!found) {
            ADD_FAILURE() << "no address line";
            return;
        }
        address = *found;
        EXPECT_EQ(client.connect(address, address.admitted(), address.origin()), 0u);
    }

    json call(const std::string& cmd, json args = json::object()) {
        return call_over_ipc(client, {{"id", ++id}, {"cmd", cmd}, {"args", std::move(args)}},
                             events);
    }
    // The answer's value; a failure when the call was refused.
    json ok(const std::string& cmd, json args = json::object()) {
        json answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer;
        return answer.value("ok", json());
    }

    ServeProcess process;
    ServerAddress address;
    LoopbackClient client;
    std::vector<json> events;
    int id = 0;
};

fs::path store_file(const fs::path& root, const std::string& name = "config.json") {
    return root / "data" / "com.quorvane.reelkit" / name;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// --- the permitted set ----------------------------------------------------------------------

struct OperationCase {
    std::string name;  // of the case
    std::string cmd;
    json args;
    json expected;  // {"ok": …} or {"error": …}
};

void PrintTo(const OperationCase& c, std::ostream* out) {
    *out << c.cmd << " " << c.args.dump();
}

class PermittedSet : public testing::TestWithParam<OperationCase> {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempDir>();
        app_ = std::make_unique<ServedApp>(root_->path());
    }
    static void TearDownTestSuite() {
        app_.reset();
        root_.reset();
    }
    static inline std::unique_ptr<TempDir> root_;
    static inline std::unique_ptr<ServedApp> app_;
};

TEST_P(PermittedSet, AnswersAsDocumented) {
    const auto& c = GetParam();
    json answer = app_->call(c.cmd, c.args.is_null() ? json::object() : c.args);
    answer.erase("id");
    EXPECT_EQ(answer, c.expected);
}

const json kNotShown = "dialogs need a display, and there is none";

INSTANTIATE_TEST_SUITE_P(
    Operations, PermittedSet,
    testing::Values(
        OperationCase{"AppVersion", "plugin:app|version", {}, {{"ok", "1.3.3"}}},
        OperationCase{"AppName", "plugin:app|name", {}, {{"ok", "reelkit"}}},
        OperationCase{
            "AppIdentifier", "plugin:app|identifier", {}, {{"ok", "com.quorvane.reelkit"}}},
        OperationCase{"UpdaterOffersNothing", "plugin:updater|check", {}, {{"ok", nullptr}}},
        OperationCase{"NothingToInstall",
                      "plugin:updater|download_and_install",
                      {{"onEvent", 3}},
                      {{"error", "there is no update to install: check for one first"}}},
        OperationCase{"InstallWithABadChannel",
                      "plugin:updater|download_and_install",
                      {{"onEvent", true}},
                      {{"error",
                        "plugin:updater|download_and_install: argument \"onEvent\" must be a "
                        "whole number or a text"}}},
        OperationCase{"MenuIsPermittedButNotProvided",
                      "plugin:menu|new",
                      {},
                      {{"error", "plugin:menu|new is not supported"}}},
        OperationCase{"SaveDialogIsPermittedButNotProvided",
                      "plugin:dialog|save",
                      {},
                      {{"error", "plugin:dialog|save is not supported"}}},
        OperationCase{"FileSystemIsNotPermitted",
                      "plugin:fs|read_text_file",
                      {{"path", "/etc/passwd"}},
                      {{"error", "plugin:fs|read_text_file is not allowed"}}},
        OperationCase{"ShellExecuteIsNotPermitted",
                      "plugin:shell|execute",
                      {},
                      {{"error", "plugin:shell|execute is not allowed"}}},
        OperationCase{"WindowResizeIsNotPermitted",
                      "plugin:window|set_size",
                      {},
                      {{"error", "plugin:window|set_size is not allowed"}}},
        OperationCase{"DialogWithoutDisplay",
                      "plugin:dialog|open",
                      {{"directory", true}},
                      {{"error", kNotShown}}},
        OperationCase{"DialogWithBadFilters",
                      "plugin:dialog|open",
                      {{"filters", "mp4"}},
                      {{"error", "plugin:dialog|open: argument \"filters\" must be an array"}}},
        OperationCase{"MessageWithBadKind",
                      "plugin:dialog|message",
                      {{"message", "hi"}, {"kind", "loud"}},
                      {{"error",
                        "plugin:dialog|message: argument \"kind\" must be \"info\", "
                        "\"warning\" or \"error\""}}},
        OperationCase{"WindowQueryInBrowserMode",
                      "plugin:window|title",
                      {},
                      {{"error", "there is no window in browser mode"}}},
        OperationCase{"WindowOtherThanMain",
                      "plugin:window|title",
                      {{"label", "other"}},
                      {{"error", "there is no window labelled \"other\""}}},
        OperationCase{"OpenerRefusesFileAddresses",
                      "plugin:opener|open_url",
                      {{"url", "file:///etc/passwd"}},
                      {{"error",
                        "only mailto:, tel:, http:// and https:// addresses may be "
                        "opened"}}},
        OperationCase{"RevealMissingFile",
                      "plugin:opener|reveal_item_in_dir",
                      {{"path", "/no/such/file.mp4"}},
                      {{"error", "/no/such/file.mp4: No such file or directory"}}}),
    [](const testing::TestParamInfo<OperationCase>& param) { return param.param.name; });

TEST(Opener, OpensOnlyMailTelephoneAndWebAddresses) {
    for (std::string_view url :
         {"mailto:a@b.c", "tel:+4912345", "http://x.org", "HTTPS://x.org/a"}) {
        EXPECT_TRUE(desktop::is_openable_url(url)) << url;
    }
    for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.org",
                                 "http:", "https://", "", "smb://host/share", " http://x.org"}) {
        EXPECT_FALSE(desktop::is_openable_url(url)) << url;
    }
}

// --- the settings store ---------------------------------------------------------------------

TEST(SettingsStore, KeepsValuesInMemoryUntilSavedThenWritesOneObject) {
    TempDir root;
    ServedApp app(root.path());
    EXPECT_EQ(app.ok("plugin:store|get_store", {{"path", "config.json"}}), nullptr);
    EXPECT_EQ(app.ok("plugin:store|load", {{"path", "config.json"}}), "config.json");
    EXPECT_EQ(app.ok("plugin:store|get", {{"path", "config.json"}, {"key", "cut-moments"}}),
              nullptr);
    const json moments = {{"format", "mp4"}, {"filenamePattern", "{moment_number}"}};
    app.ok("plugin:store|set",
           {{"path", "config.json"}, {"key", "cut-moments"}, {"value", moments}});
    app.ok("plugin:store|set", {{"path", "config.json"}, {"key", "scratch"}, {"value", 1}});
    EXPECT_FALSE(fs::exists(store_file(root.path())));  // nothing written before save

    EXPECT_EQ(app.ok("plugin:store|has", {{"path", "config.json"}, {"key", "scratch"}}), true);
    EXPECT_EQ(app.ok("plugin:store|delete", {{"path", "config.json"}, {"key", "scratch"}}), true);
    EXPECT_EQ(app.ok("plugin:store|delete", {{"path", "config.json"}, {"key", "scratch"}}), false);
    EXPECT_EQ(app.ok("plugin:store|keys", {{"path", "config.json"}}), json({"cut-moments"}));
    EXPECT_EQ(app.ok("plugin:store|entries", {{"path", "config.json"}}),
              json::array({{"cut-moments", moments}}));
    EXPECT_EQ(app.ok("plugin:store|length", {{"path", "config.json"}}), 1);
    app.ok("plugin:store|save", {{"path", "config.json"}});
    EXPECT_EQ(json::parse(read_text(store_file(root.path()))), json({{"cut-moments", moments}}));
    EXPECT_TRUE(sorted_names_in(store_file(root.path()).parent_path()) ==
                std::vector<std::string>{"config.json"});  // no temporary left

    // reload reads the file again; clear empties memory only.
    std::ofstream(store_file(root.path())) << R"({"edited": true})";
    app.ok("plugin:store|reload", {{"path", "config.json"}});
    EXPECT_EQ(app.ok("plugin:store|get", {{"path", "config.json"}, {"key", "edited"}}), true);
    app.ok("plugin:store|clear", {{"path", "config.json"}});
    EXPECT_EQ(app.ok("plugin:store|length", {{"path", "config.json"}}), 0);
}

TEST(SettingsStore, ResetReturnsToTheDefaultsGivenAtLoad) {
    TempDir root;
    ServedApp app(root.path());
    app.ok("plugin:store|load", {{"path", "ui.json"}, {"defaults", {{"tab", 0}}}});
    EXPECT_EQ(app.ok("plugin:store|get", {{"path", "ui.json"}, {"key", "tab"}}), 0);
    app.ok("plugin:store|set", {{"path", "ui.json"}, {"key", "tab"}, {"value", 1}});
    app.ok("plugin:store|reset", {{"path", "ui.json"}});
    EXPECT_EQ(app.ok("plugin:store|values", {{"path", "ui.json"}}), json({0}));
}

TEST(SettingsStore, AFileThatIsNotAnObjectIsAnErrorAndStaysAsItWas) {
    for (std::string content : {std::string("{\"cut-moments\": {\"format\": \"mp4\""),
                                std::string("[1, 2]"), std::string("\xff\xfe")}) {
        TempDir root;
        fs::create_directories(store_file(root.path()).parent_path());
        std::ofstream(store_file(root.path()), std::ios::binary) << content;
        ServedApp app(root.path());
        json answer = app.call("plugin:store|load", {{"path", "config.json"}});
        ASSERT_TRUE(answer.contains("error")) << answer;
        EXPECT_NE(answer["error"].get<std::string>().find("is not a JSON object"),
                  std::string::npos)
            << answer;
        // Not loaded, so nothing can be set or saved over it.
        EXPECT_EQ(app.call("plugin:store|set",
                           {{"path", "config.json"}, {"key", "k"}, {"value", 1}})["error"],
                  "store config.json is not loaded");
        EXPECT_EQ(app.call("plugin:store|save", {{"path", "config.json"}})["error"],
                  "store config.json is not loaded");
        EXPECT_EQ(read_text(store_file(root.path())), content);
    }
}

TEST(SettingsStore, NamesStayInsideTheDataFolder) {
    TempDir root;
    ServedApp app(root.path());
    for (std::string name : {"../escape.json", "a/b.json", "..", ".", "", "/etc/passwd"}) {
        json answer = app.call("plugin:store|load", {{"path", name}});
        EXPECT_TRUE(answer.contains("error")) << name << ": " << answer;
    }
    EXPECT_FALSE(fs::exists(root.path() / "data" / "escape.json"));
}

// A save interrupted at any moment leaves either the old file or the new one, never a mix.
TEST(SettingsStore, KillDuringSaveLeavesTheOldOrTheNewFile) {
    TempDir root;
    const std::string big(4 * 1024 * 1024, 'x');
    std::mt19937 random(42);
    std::string previous;
    for (int round = 0; round < 8; ++round) {
        ServedApp app(root.path());
        app.ok("plugin:store|load", {{"path", "config.json"}});
        app.ok("plugin:store|set", {{"path", "config.json"}, {"key", "round"}, {"value", round}});
        app.ok("plugin:store|set", {{"path", "config.json"}, {"key", "bulk"}, {"value", big}});
        app.client.send(
            json{{"id", 999}, {"cmd", "plugin:store|save"}, {"args", {{"path", "config.json"}}}}
                .dump());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        app.process.signal(SIGKILL);
        app.process.wait();

        const std::string now = read_text(store_file(root.path()));
        if (now.empty()) {
            EXPECT_FALSE(fs::exists(store_file(root.path()))) << "round " << round;
            continue;
        }
        json content = json::parse(now, nullptr, false);
        ASSERT_TRUE(content.is_object()) << "round " << round << " left a broken file";
        EXPECT_TRUE(content["round"] == round || now == previous) << "round " << round;
        previous = now;
    }
}

// --- process --------------------------------------------------------------------------------

TEST(ProcessOperations, ExitEndsWithTheGivenCode) {
    TempDir root;
    ServedApp app(root.path());
    app.client.send(R"({"id": 1, "cmd": "plugin:process|exit", "args": {"code": 7}})");
    EXPECT_EQ(app.process.wait(), 7);
}

TEST(ProcessOperations, RestartStartsTheSameProgramAgainInTheSameProcess) {
    TempDir root;
    ServedApp app(root.path());
    const pid_t pid = app.process.pid();
    app.client.send(R"({"id": 1, "cmd": "plugin:process|restart"})");
    auto line = app.process.next_line();
    ASSERT_TRUE(line);
    auto again = parse_address_line(*line);
    ASSERT_TRUE(again) << *line;
    EXPECT_NE(again->token, app.address.token);  // a new run, a new token
    EXPECT_EQ(::kill(pid, 0), 0);

    LoopbackClient client;
    ASSERT_EQ(client.connect(*again, again->admitted(), again->origin()), 0u);
    std::vector<json> events;
    EXPECT_EQ(call_over_ipc(client, {{"id", 2}, {"cmd", "plugin:app|version"}}, events)["ok"],
              "1.3.3");
}

// After an update has been renamed over the executable, a restart runs the new file, not the
// image the process was started from.
TEST(ProcessOperations, RestartAfterAnUpdateStartsTheNewFileWithTheSameArguments) {
    TempDir root;
    const fs::path app_dir = root / "app";
    fs::create_directories(app_dir);
    const fs::path executable = install_binary_copy(app_dir);
    ServedApp app(root.path(), executable);

    write_script(app_dir / "update", "echo \"updated: $*\"");
    fs::rename(app_dir / "update", executable);
    app.client.send(R"({"id": 1, "cmd": "plugin:process|restart"})");
    auto line = app.process.next_line();
    ASSERT_TRUE(line) << "the new file did not start";
    EXPECT_EQ(*line, "updated: --serve --port 0");
    EXPECT_EQ(app.process.wait(), 0);  // the same process ran the script to its end
}

}  // namespace
}  // namespace reelkit::test
