#pragma once
// Errors on the command paths travel as values: a Result holds either the answer or the
// plain failure text that the interface shows.
#include <expected>
#include <string>
#include <utility>

namespace reelkit {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace reelkit
