/*
 * Derives the cache identity of a preview. It is a SipHash-1-3 digest of the input path, size,
 * whole-second modification time, video codec, transport-stream flag and encoding settings,
 * printed as hex. The key is placed with the input's stem in the preview and intermediate file
 * names. Any change to these inputs yields a new key and a new name, so the old file is left to
 * expire. duration_arg formats the length limit passed to ffmpeg.
 */
#include "commands/preview/preview_key.h"

#include <cmath>
#include <cstdio>

#include "utils/encode_plan.h"
#include "utils/naming.h"
#include "utils/siphash.h"
#include "utils/text.h"

namespace reelkit {
namespace {

// Texts end in a byte that UTF-8 never contains, so adjacent texts cannot run together.
void write_text(SipHasher13& hasher, std::string_view text) {
    hasher.write(text);
    hasher.write_u8(0xff);
}

// prefix + stem + "_" + key + extension, with the stem shortened so that the name fits a file
// system's 255 bytes; the key still tells shortened names apart.
std::filesystem::path cache_file_name(const std::filesystem::path& cache, std::string_view prefix,
                                      std::string_view stem, std::string_view key,
                                      std::string_view extension) {
    constexpr std::size_t kMaxNameBytes = 255;
    // The 1 is the "_" before the key. For "preview_" (8), a 16-digit key and ".mp4" (4), the
    // fixed part is 29, which leaves 226 bytes for the stem.
    const std::size_t fixed = prefix.size() + 1 + key.size() + extension.size();
    std::string name(prefix);
    // When the fixed parts alone reach 255 bytes, the stem is dropped entirely.
    name += utf8_prefix(stem, fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0);
    name += '_';
    name += key;
    name += extension;
    return cache / name;
}

}  // namespace

std::string preview_key(const PreviewKeyInput& input) {
    SipHasher13 hasher;
    write_text(hasher, utf8_lossy(input.input_path));
    // Numbers are written as fixed-width little-endian values, so the digest does not depend on
    // the platform's byte order.
    hasher.write_u64_le(input.size);
    hasher.write_u64_le(input.mtime_secs);
    write_text(hasher, input.video_codec);
    hasher.write_u8(input.transport_stream ? 1 : 0);
    write_text(hasher, kPreviewCrf);
    write_text(hasher, kPreviewPreset);

    char hex[17];
    // "%016llx" pads with zeros, so every key is exactly 16 digits; the 17th byte of hex holds the
    // terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hasher.finish()));
    return hex;
}

bool is_transport_stream_input(const std::filesystem::path& input) {
    return is_transport_stream_ext(input_extension(input));
}

std::string preview_stem(const std::filesystem::path& input) {
    auto stem = file_stem(input);
    // A missing stem falls back to "video" as well.
    if (!stem || !is_valid_utf8(*stem)) return "video";
    return *stem;
}

std::filesystem::path preview_file(const std::filesystem::path& cache, std::string_view stem,
                                   std::string_view key) {
    return cache_file_name(cache, "preview_", stem, key, ".mp4");
}

std::filesystem::path intermediate_file(const std::filesystem::path& cache, std::string_view stem,
                                        std::string_view key) {
    return cache_file_name(cache, "intermediate_", stem, key, ".mkv");
}

std::optional<std::string> duration_arg(double seconds) {
    // NaN, infinities, zero and negative values give no "-t", so the whole input is read.
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    // The first call only measures the length. The second writes into a buffer one byte longer for
    // the terminator, which pop_back then drops: 12.5 gives "12.500".
    const int length = std::snprintf(nullptr, 0, "%.3f", seconds);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.3f", seconds);
    text.pop_back();
    return text;
}

}  // namespace reelkit
