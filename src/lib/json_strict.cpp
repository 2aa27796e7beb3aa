/*
 * Parses JSON with nlohmann's callback parser while keeping a stack of Frames that mirrors the
 * open objects and arrays. When an object key repeats, the stack lets the path to it be written
 * out. Frames also count array elements. Depth is limited to kMaxJsonDepth by throwing TooDeep out
 * of the callback, which the parse call turns into a failure.
 */
#include "lib/json_strict.h"

#include <unordered_set>
#include <vector>

namespace reelkit {
namespace {

struct Frame {
    bool is_array = false;
    // Starts at -1 so that the first element's increment makes it 0.
    long index = -1;  // current element of an array
    std::string key;  // current key of an object
    std::unordered_set<std::string> seen;
};

// For example, frames for an object at key "a", an array at index 2 and an object at key "b" give
// "a[2].b".
std::string frame_path(const std::vector<Frame>& frames) {
    std::string path;
    for (const Frame& frame : frames) {
        if (frame.is_array) {
            path += "[" + std::to_string(frame.index) + "]";
        } else {
            if (!path.empty()) path += ".";
            path += frame.key;
        }
    }
    return path;
}

struct TooDeep {};

}  // namespace

Result<ParsedJson> parse_json_strict(std::string_view text) {
    std::vector<Frame> frames;
    std::optional<std::string> repeated;
    auto element_starts = [&] {
        // Runs for scalar values and, through open, for nested containers, so both count as
        // elements of the enclosing array.
        if (!frames.empty() && frames.back().is_array) ++frames.back().index;
    };
    auto open = [&](bool is_array) {
        element_starts();
        // frames.size() is the number of open levels, so with 256 open, opening the 257th throws.
        if (frames.size() >= kMaxJsonDepth) throw TooDeep{};
        frames.push_back(Frame{.is_array = is_array, .index = -1, .key = {}, .seen = {}});
    };
    json::parser_callback_t callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open(false);
                break;
            case json::parse_event_t::array_start:
                open(true);
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case json::parse_event_t::key: {
                Frame& top = frames.back();
                top.key = parsed.get<std::string>();
                // Each object keeps its own seen set, and only the first repeat is recorded. For
                // example, {"a":{"b":1,"b":2}} records "a.b".
                if (!repeated && !top.seen.insert(top.key).second) repeated = frame_path(frames);
                break;
            }
            case json::parse_event_t::value:
                element_starts();
                break;
        }
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), callback);
        return ParsedJson{std::move(value), std::move(repeated)};
    } catch (const json::parse_error& e) {
        return fail(e.what());
    } catch (const TooDeep&) {
        return fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
}

// For example, with prefix "args", "args.config.x" gives "config.x" and "args[0]" gives "[0]",
// while "args" itself and "argsx" give nullopt.
std::optional<std::string> path_below(std::string_view path, std::string_view prefix) {
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) return std::nullopt;
    const char next = path[prefix.size()];
    if (next == '[') return std::string(path.substr(prefix.size()));
    if (next == '.') return std::string(path.substr(prefix.size() + 1));
    return std::nullopt;
}

}  // namespace reelkit
