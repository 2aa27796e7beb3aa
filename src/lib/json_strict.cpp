#include "lib/json_strict.h"

#include <set>

namespace reelkit {
namespace {

struct Frame {
    bool is_array = false;
    long index = -1;  // current element of an array
    std::string key;  // current key of an object
    std::set<std::string> seen;
};

std::string frame_path(const std::vector<Frame>& frames) {
    std::string path;
    // The bottom frame is the document itself; each later frame is named by its parent's slot.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        const Frame& parent = frames[i];
        if (parent.is_array) {
            path += "[" + std::to_string(parent.index) + "]";
        } else {
            if (!path.empty()) path += ".";
            path += parent.key;
        }
    }
    return path;
}

}  // namespace

Result<ParsedJson> parse_json_strict(std::string_view text) {
    std::vector<Frame> frames;
    std::vector<std::string> repeated;
    auto element_starts = [&] {
        if (!frames.empty() && frames.back().is_array) ++frames.back().index;
    };
    json::parser_callback_t callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                element_starts();
                frames.push_back(Frame{});
                break;
            case json::parse_event_t::array_start:
                element_starts();
                frames.push_back(Frame{.is_array = true, .index = -1, .key = {}, .seen = {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case json::parse_event_t::key: {
                Frame& top = frames.back();
                top.key = parsed.get<std::string>();
                if (!top.seen.insert(top.key).second) {
                    frames.push_back(Frame{});
                    repeated.push_back(frame_path(frames));
                    frames.pop_back();
                }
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
    }
}

std::vector<std::string> repeated_keys_below(const std::vector<std::string>& repeated,
                                             std::string_view prefix) {
    std::vector<std::string> below;
    for (const auto& path : repeated) {
        if (path.size() > prefix.size() && path.starts_with(prefix) &&
            (path[prefix.size()] == '.' || path[prefix.size()] == '[')) {
            std::size_t skip = prefix.size() + (path[prefix.size()] == '.' ? 1 : 0);
            below.push_back(path.substr(skip));
        }
    }
    return below;
}

}  // namespace reelkit
