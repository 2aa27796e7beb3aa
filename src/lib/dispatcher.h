#pragma once
// The command surface: six named commands, each taking one JSON object of named arguments.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "lib/result.h"

namespace reelkit {

// Answers a call exactly once, with a JSON value or a failure text; may be called from any
// thread.
using Responder = std::function<void(Result<json>)>;

struct CommandCall {
    std::string name;
    json args;                               // the argument object
    std::vector<std::string> repeated_keys;  // keys given twice, relative to args
    Responder respond;
};

// Registers the managed state that the commands use (once per App).
void install_managed_state(App& app);

// get_videos_stats runs and answers before this returns; every other command runs as a task
// and answers when it ends. Returns false for a name outside the command table (the call is
// then not answered).
bool dispatch(App& app, CommandCall call);

std::string command_not_found_text(std::string_view name);

}  // namespace reelkit
