/*
 * Turns a request line into a WireRequest through strict JSON parsing and field checks, and
 * encodes answers and events as single-line JSON. A refusal carries the id whenever it had already
 * been read, so the caller can match it. Progress events get a replace key built from the event
 * name and the job id.
 */
#include "lib/wire_protocol.h"

#include "lib/json_strict.h"

namespace reelkit {
namespace {

std::string to_line(const json& value) {
    // Indent -1 gives one line with no breaks, and ensure_ascii false keeps non-ASCII text as
    // UTF-8. Invalid UTF-8 bytes are replaced instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::expected<WireRequest, WireRefusal> parse_request(std::string_view line) {
    auto refuse = [](json id, std::string text) {
        return std::unexpected(WireRefusal{std::move(id), std::move(text)});
    };
    auto parsed = parse_json_strict(line);
    if (!parsed) return refuse(nullptr, "invalid JSON: " + parsed.error());
    json& request = parsed->value;
    if (!request.is_object()) return refuse(nullptr, "a request must be a JSON object");
    WireRequest out;
    // Checked before the id is read, so a key repeated outside args is refused with a null id.
    if (parsed->repeated_key) {
        out.repeated_key = path_below(*parsed->repeated_key, "args");
        if (!out.repeated_key) {
            return refuse(nullptr, "request key \"" + *parsed->repeated_key + "\" is given twice");
        }
    }
    auto id_it = request.find("id");
    if (id_it == request.end() || !(id_it->is_string() || id_it->is_number())) {
        return refuse(nullptr, "a request needs an \"id\" that is a string or a number");
    }
    out.id = *id_it;
    auto cmd_it = request.find("cmd");
    if (cmd_it == request.end() || !cmd_it->is_string()) {
        return refuse(out.id, "a request needs a \"cmd\" string");
    }
    out.cmd = cmd_it->get<std::string>();
    auto args_it = request.find("args");
    // A missing args becomes an empty object, so args is an object on every accepted request.
    if (args_it == request.end()) {
        out.args = json::object();
    } else if (args_it->is_object()) {
        out.args = std::move(*args_it);
    } else {
        return refuse(out.id, "\"args\" must be a JSON object");
    }
    return out;
}

std::string encode_answer(const json& id, const Result<json>& answer) {
    if (answer) return to_line(json{{"id", id}, {"ok", *answer}});
    return to_line(json{{"id", id}, {"error", answer.error()}});
}

std::string encode_event(std::string_view name, const json& payload) {
    return to_line(json{{"event", name}, {"payload", payload}});
}

std::optional<std::string> progress_replace_key(std::string_view name, const json& payload) {
    if (!name.ends_with(":progress") || !payload.is_object()) return std::nullopt;
    auto job = payload.find("job_id");
    if (job == payload.end() || !job->is_string()) return std::nullopt;
    // For "convert:progress" with job_id "convert-1733-1", the key is
    // "convert:progress\nconvert-1733-1"; the line feed separates the two parts.
    std::string key(name);
    key += '\n';
    key += job->get_ref<const std::string&>();
    return key;
}

}  // namespace reelkit
