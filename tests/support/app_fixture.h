#pragma once
// An in-process App that records every event, and a blocking way to call a command.
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/json_strict.h"

namespace reelkit::test {

struct RecordedEvent {
    std::string name;
    json payload;
};

class RecordingApp {
  public:
    explicit RecordingApp(std::filesystem::path tools_dir = {}, PathServices paths = {})
        : app_([this](std::string_view name, const json& payload) { record(name, payload); },
               Launcher{std::move(tools_dir)}, paths) {
        install_managed_state(app_);
    }

    App& app() { return app_; }

    // Runs `look` on the job's thread as each event is sent, before the job goes on: what it
    // sees is the state a listener of that event would find.
    void on_event(std::function<void(const RecordedEvent&)> look) {
        std::lock_guard lock(mutex_);
        look_ = std::move(look);
    }

    std::vector<RecordedEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<RecordedEvent> events_named(const std::string& name) {
        std::vector<RecordedEvent> found;
        for (auto& e : events()) {
            if (e.name == name) found.push_back(e);
        }
        return found;
    }

    // Starts a command; the future settles with its answer.
    std::future<Result<json>> start(const std::string& name, const std::string& args_text) {
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        auto parsed = parse_json_strict(args_text);
        if (!parsed) {
            promise->set_value(fail(parsed.error()));
            return future;
        }
        CommandCall call{name,
                         parsed->value,
                         parsed->repeated_key,
                         [promise](Result<json> answer) { promise->set_value(std::move(answer)); },
                         {}};
        if (!dispatcher_.dispatch(app_, std::move(call)))
            promise->set_value(fail(command_not_found_text(name)));
        return future;
    }
    Result<json> call(const std::string& name, const std::string& args_text) {
        return start(name, args_text).get();
    }

  private:
    void record(std::string_view name, const json& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
        if (look_) look_(events_.back());
    }

    std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> look_;
    const Dispatcher dispatcher_{command_table()};
    App app_;  // last: waits for running tasks before the recorder goes
};

}  // namespace reelkit::test
