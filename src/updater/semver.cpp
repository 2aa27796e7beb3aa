/*
 * Parses and orders semantic versions of the form major.minor.patch with optional pre-release and
 * build parts. parse_semantic_version first validates the build part and then discards it. It then
 * splits off the pre-release identifiers and requires exactly three numeric core parts.
 * operator<=> compares the three numbers first and then the pre-release lists.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace reelkit::updater {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Empty parts are kept, so "1..2" gives three parts with an empty middle one, which the validators
// then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A numeric part: digits only, no leading zero unless it is "0", and within 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Numbers are compared without converting them, so any length works: the longer string is
        // larger, e.g. "10" > "9", and equal lengths compare as text.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
        return a <=> b;
    }
    // A numeric identifier sorts below any alphanumeric one, e.g. "1" < "alpha".
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // When the numbers match, a version without a pre-release outranks one with it, e.g.
    // 1.0.0-rc.1 < 1.0.0; two versions without a pre-release are equal.
    if (pre_release.empty() || other.pre_release.empty()) {
        return other.pre_release.size() == pre_release.size()
                   ? std::strong_ordering::equal
                   : (pre_release.empty() ? std::strong_ordering::greater
                                          : std::strong_ordering::less);
    }
    const std::size_t common = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifiers(pre_release[i], other.pre_release[i]); c != 0) return c;
    }
    // When all shared identifiers match, the longer list is greater, e.g. 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    // '+' is handled before '-', so a hyphen inside the build metadata does not start a
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
        }
        // The build metadata is dropped after validation, so versions that differ only there
        // compare as equal.
        text = text.substr(0, plus);
    }
    std::vector<std::string> pre_release;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            // A numeric identifier too large for 64 bits is refused as well.
            if (all_digits(part) && !number(part)) return std::nullopt;  // "01"
            pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return SemanticVersion{*major, *minor, *patch, std::move(pre_release)};
}

}  // namespace reelkit::updater
