#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build parts) and their order of
// precedence, for deciding whether a release is newer than the running build.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkit::updater {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
    // The build part is ignored by the order, so it is not kept.

    // Precedence: numbers first; a pre-release is lower than its release; pre-release
    // identifiers compare numerically when both are numeric, else as text, numeric lowest.
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const {
        return (*this <=> other) == std::strong_ordering::equal;
    }
};

// Nothing for a text that is not a semantic version ("1.4", "v1.4.0", "01.4.0", "1.4.0-").
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace reelkit::updater
