#pragma once
// The Range header of a file request, for one range of bytes. Several ranges would need a
// multipart answer; the whole file is a valid answer to them too, as it is to a header that
// cannot be read.
#include <cstdint>
#include <string_view>
#include <variant>

namespace reelkit::desktop {

struct WholeFile {};
struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool operator==(const ByteSpan&) const = default;
};
struct Unsatisfiable {};  // 416, with Content-Range: bytes */size

using RangeAnswer = std::variant<WholeFile, ByteSpan, Unsatisfiable>;

RangeAnswer resolve_range(std::string_view header, std::uint64_t size);

}  // namespace reelkit::desktop
