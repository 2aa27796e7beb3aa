/*
 * Reduces a Range header to one inclusive byte span of a file of `size` bytes, falling back to the
 * whole file for anything it cannot read, such as a list of ranges or another unit.
 */
#include "desktop/byte_range.h"

#include <charconv>
#include <optional>

namespace reelkit::desktop {
namespace {

// Only plain digits: from_chars rejects signs and spaces, and trailing text fails the end check.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeAnswer resolve_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return WholeFile{};
    const std::string_view range_text = header.substr(kUnit.size());
    if (range_text.find(',') != std::string_view::npos) return WholeFile{};
    const auto dash = range_text.find('-');
    if (dash == std::string_view::npos) return WholeFile{};
    const std::string_view head = range_text.substr(0, dash);
    const std::string_view tail = range_text.substr(dash + 1);
    if (head.empty()) {  // the last N bytes
        auto count = number(tail);
        if (!count) return WholeFile{};
        if (*count == 0 || size == 0) return Unsatisfiable{};
        // With size 1000, "-200" gives 800..999 and "-5000" gives 0..999.
        return ByteSpan{*count >= size ? 0 : size - *count, size - 1};
    }
    auto first = number(head);
    if (!first) return WholeFile{};
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!tail.empty()) {
        auto given = number(tail);
        if (!given || *given < *first) return WholeFile{};
        // An end past the file is clamped: "500-2000" on 1000 bytes gives 500..999.
        if (*given < last) last = *given;
    }
    if (*first >= size) return Unsatisfiable{};
    return ByteSpan{*first, last};
}

}  // namespace reelkit::desktop
