#pragma once
// JSON reading that notices keys given twice. nlohmann keeps only the last value of a
// repeated key; commands and ffprobe documents must treat a repeat as an error, so the
// parser records where each repeat happened.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace reelkit {

using json = nlohmann::json;

struct ParsedJson {
    json value;
    // Paths of repeated keys, e.g. "args.config.moments[0].name".
    std::vector<std::string> repeated_keys;
};

// Fails with the parser's text when the input is not one JSON document (surrounding white
// space allowed) or is not valid UTF-8.
Result<ParsedJson> parse_json_strict(std::string_view text);

// Repeated-key paths below `prefix` (a path such as "args"), made relative to it.
std::vector<std::string> repeated_keys_below(const std::vector<std::string>& repeated,
                                             std::string_view prefix);

}  // namespace reelkit
