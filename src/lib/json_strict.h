#pragma once
// JSON reading that notices keys given twice and refuses deep nesting. nlohmann keeps only the
// last value of a repeated key; commands and ffprobe documents must treat a repeat as an
// error, so the parser records where the first repeat happened.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace reelkit {

using json = nlohmann::json;

// Objects and arrays may nest this deep; the document itself is level 1.
inline constexpr std::size_t kMaxJsonDepth = 256;

struct ParsedJson {
    json value;
    // Path of the first key given twice, e.g. "args.config.moments[0].name". Only the first is
    // kept: it is all that is ever reported, and keeping every one costs time and memory that
    // grow with the square of a hostile line.
    std::optional<std::string> repeated_key;
};

// Fails with the parser's text when the input is not one JSON document (surrounding white
// space allowed), is not valid UTF-8, or nests deeper than kMaxJsonDepth.
Result<ParsedJson> parse_json_strict(std::string_view text);

// `path` made relative to `prefix` (a path such as "args") when it lies strictly below it.
std::optional<std::string> path_below(std::string_view path, std::string_view prefix);

}  // namespace reelkit
