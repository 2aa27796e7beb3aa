#pragma once
// A table-driven command dispatcher: each command names how its arguments are read, what its
// body does and whether it runs on the delivering thread or as a task.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "lib/args.h"
#include "lib/result.h"

namespace reelkit {

// Answers a call exactly once, with a JSON value or a failure text; may be called from any
// thread.
using Responder = std::function<void(Result<json>)>;

struct CommandCall {
    std::string name;
    json args;                                // the argument object
    std::optional<std::string> repeated_key;  // first key given twice, relative to args
    Responder respond;
    // Delivers an event to the caller alone (the progress of this one call); may be called from
    // any thread. Empty where the host has no such channel: such events are then dropped.
    EventEmitter to_caller;
};

enum class RunMode {
    Task,    // queued on the task runtime; answers when the body returns
    Inline,  // runs on the delivering thread: short, and must never wait for a job
};

// The work of one call, its arguments already read.
using CommandBody = std::function<Result<json>()>;

struct Command {
    std::string name;
    RunMode mode = RunMode::Task;
    // Reads and checks the arguments (repeated keys are refused before this runs) and binds
    // them to the body.
    std::function<Result<CommandBody>(App&, const ArgReader&, const json& args,
                                      const EventEmitter& to_caller)>
        prepare;
};

// A Command from a typed argument reader, `read(const ArgReader&, const json&) -> Result<A>`,
// and a body, `body(App&, const A&) -> Result<json>`.
template <class Read, class Body>
Command make_command(std::string name, RunMode mode, Read read, Body body) {
    return Command{std::move(name), mode,
                   [read, body](App& app, const ArgReader& reader, const json& args,
                                const EventEmitter&) -> Result<CommandBody> {
                       auto parsed = read(reader, args);
                       if (!parsed) return fail(parsed.error());
                       return CommandBody(
                           [&app, body, bound = std::move(*parsed)] { return body(app, bound); });
                   }};
}

// As make_command, for a body that also reports to its caller alone:
// `body(App&, const A&, const EventEmitter& to_caller) -> Result<json>`.
template <class Read, class Body>
Command make_caller_command(std::string name, RunMode mode, Read read, Body body) {
    return Command{std::move(name), mode,
                   [read, body](App& app, const ArgReader& reader, const json& args,
                                const EventEmitter& to_caller) -> Result<CommandBody> {
                       auto parsed = read(reader, args);
                       if (!parsed) return fail(parsed.error());
                       return CommandBody([&app, body, to_caller, bound = std::move(*parsed)] {
                           return body(app, bound, to_caller);
                       });
                   }};
}

// What a host needs from the command side: the table, and the managed state it uses.
struct CommandSurface {
    std::vector<Command> commands;
    std::function<void(App&)> install_state;
};

class Dispatcher {
  public:
    // A name given twice is a programming error (std::logic_error).
    explicit Dispatcher(std::vector<Command> commands);

    // Inline commands answer before this returns; task commands answer when their task ends.
    // Returns false for a name outside the table (the call is then not answered).
    bool dispatch(App& app, CommandCall call) const;

    std::vector<std::string_view> names() const;

  private:
    std::vector<Command> commands_;
};

std::string command_not_found_text(std::string_view name);

}  // namespace reelkit
