#include "lib/stdio_host.h"

#include <string>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/json_strict.h"
#include "lib/line_writer.h"
#include "utils/text.h"

namespace reelkit {
namespace {

std::string to_line(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks one request line; on success fills `call` (without its responder) and `id`.
Status read_request(std::string_view line, json& id, CommandCall& call) {
    auto parsed = parse_json_strict(line);
    if (!parsed) return fail("invalid JSON: " + parsed.error());
    json& request = parsed->value;
    if (!request.is_object()) return fail("a request must be a JSON object");
    for (const auto& key : parsed->repeated_keys) {
        if (key == "id" || key == "cmd" || key == "args") {
            return fail("request key \"" + key + "\" is given twice");
        }
    }
    auto id_it = request.find("id");
    if (id_it == request.end() || !(id_it->is_string() || id_it->is_number())) {
        return fail("a request needs an \"id\" that is a string or a number");
    }
    id = *id_it;
    auto cmd_it = request.find("cmd");
    if (cmd_it == request.end() || !cmd_it->is_string()) {
        return fail("a request needs a \"cmd\" string");
    }
    call.name = cmd_it->get<std::string>();
    auto args_it = request.find("args");
    if (args_it == request.end()) {
        call.args = json::object();
    } else if (args_it->is_object()) {
        call.args = std::move(*args_it);
    } else {
        return fail("\"args\" must be a JSON object");
    }
    call.repeated_keys = repeated_keys_below(parsed->repeated_keys, "args");
    return {};
}

}  // namespace

int run_stdio_host(std::istream& in, int out_fd, Launcher launcher, PathServices paths) {
    LineWriter writer(out_fd);
    auto emitter = [&writer](std::string_view name, const json& payload) {
        writer.push(to_line(json{{"event", name}, {"payload", payload}}));
    };
    {
        App app(emitter, std::move(launcher), paths);
        install_managed_state(app);
        std::string line;
        while (std::getline(in, line)) {
            if (trim_ws(line).empty()) continue;
            json id;
            CommandCall call;
            auto request = read_request(line, id, call);
            if (!request) {
                // Answer with the id when it could be read, so the caller can match it.
                writer.push(to_line(json{{"id", id}, {"error", request.error()}}));
                continue;
            }
            call.respond = [&writer, id](Result<json> answer) {
                if (answer) {
                    writer.push(to_line(json{{"id", id}, {"ok", std::move(*answer)}}));
                } else {
                    writer.push(to_line(json{{"id", id}, {"error", answer.error()}}));
                }
            };
            auto respond = call.respond;
            std::string name = call.name;
            if (!dispatch(app, std::move(call))) respond(fail(command_not_found_text(name)));
        }
        app.runtime().wait_idle();
    }
    return 0;
}

}  // namespace reelkit
