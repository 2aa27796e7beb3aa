#pragma once
// The application handle every command receives: event broadcast, managed state looked up by
// type, the task runtime, path services and the tool launcher. Hosts (the desktop window, the
// headless stdio host) build one App and plug in their own event delivery; command bodies
// never know which host runs them.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "lib/launcher.h"
#include "lib/paths.h"
#include "lib/task_runtime.h"

namespace reelkit {

using json = nlohmann::json;

// Delivers one event to every connected interface. Called from any thread.
using EventEmitter = std::function<void(std::string_view name, const json& payload)>;

class App {
  public:
    App(EventEmitter emitter, Launcher launcher, PathServices paths = {})
        : emitter_(std::move(emitter)), launcher_(std::move(launcher)), paths_(paths) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Broadcast; delivery problems are the host's and never reach the sender.
    void emit(std::string_view name, const json& payload) const {
        if (emitter_) emitter_(name, payload);
    }

    // Registers one object of type T; registering a type twice is a programming error.
    template <class T>
    void manage(std::shared_ptr<T> object) {
        std::lock_guard lock(state_mutex_);
        if (!state_.emplace(std::type_index(typeid(T)), std::move(object)).second) {
            throw std::logic_error("state registered twice");
        }
    }

    template <class T>
    T& state() const {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        if (it == state_.end()) throw std::logic_error("state not registered");
        return *static_cast<T*>(it->second.get());
    }

    TaskRuntime& runtime() { return runtime_; }
    const Launcher& launcher() const { return launcher_; }
    const PathServices& paths() const { return paths_; }

  private:
    EventEmitter emitter_;
    Launcher launcher_;
    PathServices paths_;
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    // Last member: its destructor waits for running tasks while everything else is alive.
    TaskRuntime runtime_;
};

}  // namespace reelkit
