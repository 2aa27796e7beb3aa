/*
 * Matches an extension against a fixed list of nine video extensions by exact comparison; "MP4"
 * does not match.
 */
#include "lib/supported_inputs.h"

#include <algorithm>
#include <array>

namespace reelkit {

bool is_supported_input_ext(std::string_view ext) {
    static constexpr std::array<std::string_view, 9> kExtensions = {
        "mp4", "mov", "avi", "mts", "mpg", "flv", "m2ts", "mpeg", "ts"};
    return std::ranges::find(kExtensions, ext) != kExtensions.end();
}

}  // namespace reelkit
