#pragma once
// Strict extraction of a command's named arguments. Every failure names the command and the
// argument, e.g. `cut_moments: argument "config.moments[0].value" must be a number`.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace reelkit {

using json = nlohmann::json;

class ArgReader {
  public:
    // `repeated` is the first key given twice, as a path relative to the argument object.
    explicit ArgReader(std::string_view command, std::optional<std::string> repeated = {})
        : command_(command), repeated_(std::move(repeated)) {}

    Status no_repeated_keys() const;
    Status require_object(const json& value, std::string_view path) const;

    // `obj` must be an object; `path` names it ("" for the argument object itself).
    Result<const json*> member(const json& obj, std::string_view path, std::string_view key) const;
    Result<std::string> string(const json& obj, std::string_view path, std::string_view key) const;
    Result<double> number(const json& obj, std::string_view path, std::string_view key) const;
    Result<bool> boolean(const json& obj, std::string_view path, std::string_view key) const;
    Result<std::vector<std::string>> string_list(const json& obj, std::string_view path,
                                                 std::string_view key) const;
    // Elements of an array, each checked by the caller; fails when the value is not an array.
    Result<const json*> array(const json& obj, std::string_view path, std::string_view key) const;

    std::string error(std::string_view path, std::string_view problem) const;
    static std::string join(std::string_view path, std::string_view key);
    static std::string index(std::string_view path, std::size_t i);

  private:
    std::string command_;
    std::optional<std::string> repeated_;
};

}  // namespace reelkit
