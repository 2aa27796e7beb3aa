/*
 * Implements ArgReader's checks. Each typed getter finds the key through member, checks its JSON
 * type, and returns the value or a failure text built by error. That text prefixes the command
 * name and a dotted path built with join and index, so the third string of "moments" under
 * "config" is named "config.moments[2]". The repeated key given at construction is reported only
 * when no_repeated_keys is called.
 */
#include "lib/args.h"

namespace reelkit {

std::string ArgReader::error(std::string_view path, std::string_view problem) const {
    // An empty path means the argument object itself. For example, command "cut" gives "cut:
    // arguments must be a JSON object".
    if (path.empty()) return command_ + ": arguments " + std::string(problem);
    return command_ + ": argument \"" + std::string(path) + "\" " + std::string(problem);
}

std::string ArgReader::join(std::string_view path, std::string_view key) {
    // A top-level key gets no leading dot: join("", "x") gives "x", and join("config", "x") gives
    // "config.x".
    if (path.empty()) return std::string(key);
    return std::string(path) + "." + std::string(key);
}

std::string ArgReader::index(std::string_view path, std::size_t i) {
    return std::string(path) + "[" + std::to_string(i) + "]";
}

Status ArgReader::no_repeated_keys() const {
    if (repeated_) return fail(error(*repeated_, "is given twice"));
    return {};
}

Status ArgReader::require_object(const json& value, std::string_view path) const {
    if (!value.is_object()) return fail(error(path, "must be a JSON object"));
    return {};
}

Result<const json*> ArgReader::member(const json& obj, std::string_view path,
                                      std::string_view key) const {
    // nlohmann's find returns end() when obj is not an object, so a non-object is reported as the
    // key "is missing".
    auto it = obj.find(key);
    if (it == obj.end()) return fail(error(join(path, key), "is missing"));
    // Points into obj, so it is valid only while obj lives and is not changed.
    return &*it;
}

Result<std::string> ArgReader::string(const json& obj, std::string_view path,
                                      std::string_view key) const {
    auto value = member(obj, path, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(error(join(path, key), "must be a string"));
    return (*value)->get<std::string>();
}

Result<double> ArgReader::number(const json& obj, std::string_view path,
                                 std::string_view key) const {
    auto value = member(obj, path, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_number()) return fail(error(join(path, key), "must be a number"));
    // Integers pass is_number and are converted to double; integers beyond 2^53 lose precision.
    return (*value)->get<double>();
}

Result<bool> ArgReader::boolean(const json& obj, std::string_view path,
                                std::string_view key) const {
    auto value = member(obj, path, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_boolean()) return fail(error(join(path, key), "must be true or false"));
    return (*value)->get<bool>();
}

Result<const json*> ArgReader::array(const json& obj, std::string_view path,
                                     std::string_view key) const {
    auto value = member(obj, path, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_array()) return fail(error(join(path, key), "must be an array"));
    return *value;
}

Result<std::vector<std::string>> ArgReader::string_list(const json& obj, std::string_view path,
                                                        std::string_view key) const {
    auto list = array(obj, path, key);
    if (!list) return fail(list.error());
    std::vector<std::string> items;
    items.reserve((*list)->size());
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        const json& item = (**list)[i];
        // The failing element is named by its index, for example "tags[1]" when the second element
        // of tags is not a string.
        if (!item.is_string()) return fail(error(index(join(path, key), i), "must be a string"));
        items.push_back(item.get<std::string>());
    }
    return items;
}

}  // namespace reelkit
