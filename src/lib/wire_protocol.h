#pragma once
// The JSON-lines protocol shared by every host: one request per line in, one answer or event
// per line out.
//
//   {"id": 1, "cmd": "get_videos_stats", "args": {"videos": ["/v/a.mp4"]}}
//   {"id": 1, "ok": {"files_count": 1, "total_bytes": 123456}}
//   {"id": 2, "error": "Job not found"}
//   {"event": "convert:progress", "payload": {"job_id": "convert-1733-1", "percentage": 42.0}}
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace reelkit {

using json = nlohmann::json;

// Longer request lines are refused (and skipped) unread.
inline constexpr std::size_t kMaxRequestLine = 16 * 1024 * 1024;
inline constexpr std::string_view kRequestTooLongText = "request line longer than 16 MiB";

struct WireRequest {
    json id;  // a string or a number
    std::string cmd;
    json args;                                // an object; {} when the request has none
    std::optional<std::string> repeated_key;  // first key given twice inside args, relative
};

// A line that is not a usable request: answered with `text` under `id` (null when the id could
// not be read).
struct WireRefusal {
    json id;
    std::string text;
};

// True for a line of JSON white space only, which is passed over without an answer.
bool is_blank_line(std::string_view line);

// Reads one request line (without its line feed). A key given twice outside "args" refuses
// the request; one inside "args" is left for the command to report.
std::expected<WireRequest, WireRefusal> parse_request(std::string_view line);

std::string encode_answer(const json& id, const Result<json>& answer);
std::string encode_event(std::string_view name, const json& payload);

// Progress events ("<area>:progress" with a "job_id"): only the newest of one job matters, so a
// congested output may let it replace an older one with the same key. Empty for every other
// event.
std::optional<std::string> progress_replace_key(std::string_view name, const json& payload);

}  // namespace reelkit
