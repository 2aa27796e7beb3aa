/*
 * Parses the convert command's "config" argument into a ConvertConfig. It accepts either an object
 * with the five named fields or a five-element array. An array is first turned into an object
 * keyed in kFields order, so one sequence of field reads serves both forms. The first missing or
 * mistyped field ends parsing with the reader's error.
 */
#include "commands/convert/convert_config.h"

namespace reelkit {
namespace {

// The order must match both ConvertConfig's declaration and the positions expected in the array
// form.
constexpr const char* kFields[] = {"filename_pattern", "format", "source_videos",
                                   "destination_folder", "remove_originals"};

// An array form is read by giving each element its field name.
json array_as_object(const json& array) {
    json object = json::object();
    // The loop is bounded by both sizes, so extra elements would be dropped, but the caller
    // already rejects any other length.
    for (std::size_t i = 0; i < array.size() && i < std::size(kFields); ++i) {
        object[kFields[i]] = array[i];
    }
    return object;
}

}  // namespace

Result<ConvertConfig> read_convert_config(const ArgReader& reader, const json& args) {
    auto raw = reader.member(args, "", "config");
    if (!raw) return fail(raw.error());
    json object;
    if ((*raw)->is_array()) {
        if ((*raw)->size() != std::size(kFields)) {
            return fail(reader.error("config", "must hold exactly five fields"));
        }
        object = array_as_object(**raw);
    } else if ((*raw)->is_object()) {
        object = **raw;
    } else {
        return fail(reader.error("config", "must be a JSON object"));
    }
    ConvertConfig config;
    auto pattern = reader.string(object, "config", "filename_pattern");
    if (!pattern) return fail(pattern.error());
    auto format = reader.string(object, "config", "format");
    if (!format) return fail(format.error());
    auto sources = reader.string_list(object, "config", "source_videos");
    if (!sources) return fail(sources.error());
    auto destination = reader.string(object, "config", "destination_folder");
    if (!destination) return fail(destination.error());
    auto remove = reader.boolean(object, "config", "remove_originals");
    if (!remove) return fail(remove.error());
    return ConvertConfig{*pattern, *format, *sources, *destination, *remove};
}

}  // namespace reelkit
