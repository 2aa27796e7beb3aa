/*
 * Finds a call's command by name, refuses repeated keys, and lets the command's prepare read the
 * arguments. It then runs the body on the calling thread or hands it to the app's task runtime. A
 * step that fails answers the call at once with its failure text.
 */
#include "lib/dispatcher.h"

#include <algorithm>
#include <stdexcept>

namespace reelkit {

Dispatcher::Dispatcher(std::vector<Command> commands) : commands_(std::move(commands)) {
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
        // Each command is compared only with the ones before it, so the error names the second
        // occurrence of a name.
        auto same = [&](const Command& other) { return other.name == it->name; };
        if (std::any_of(commands_.begin(), it, same)) {
            throw std::logic_error("command " + it->name + " is in the table twice");
        }
    }
}

std::vector<std::string_view> Dispatcher::names() const {
    std::vector<std::string_view> names;
    for (const auto& command : commands_) names.push_back(command.name);
    return names;
}

bool Dispatcher::dispatch(App& app, CommandCall call) const {
    auto command = std::ranges::find(commands_, call.name, &Command::name);
    if (command == commands_.end()) return false;
    ArgReader reader(call.name, std::move(call.repeated_key));
    if (auto ok = reader.no_repeated_keys(); !ok) {
        call.respond(fail(ok.error()));
        return true;
    }
    // prepare runs on the delivering thread even for task commands, so argument errors are
    // answered before any task is queued.
    auto body = command->prepare(app, reader, call.args, call.to_caller);
    if (!body) {
        call.respond(fail(body.error()));
        return true;
    }
    if (command->mode == RunMode::Inline) {
        call.respond((*body)());
        return true;
    }
    bool started =
        app.runtime().spawn([respond = call.respond, body = std::move(*body)] { respond(body()); });
    if (!started) call.respond(fail("cannot start a task for " + call.name));
    return true;
}

std::string command_not_found_text(std::string_view name) {
    return "command \"" + std::string(name) + "\" not found";
}

}  // namespace reelkit
