/*
 * Derives output file names. It splits a path's last component into stem and extension, expands
 * placeholder patterns, replaces characters that file names reject, and searches numbered variants
 * for a name nothing occupies. The placeholder builders fix which pairs each job expands and in
 * what order. build_output_path chains expansion and cleaning, and the free-name functions supply
 * the numbered candidates.
 */
#include "utils/naming.h"

#include <system_error>

#include "utils/text.h"

namespace reelkit {
namespace {

// native() is the raw byte spelling, so names are handled as bytes and callers check UTF-8
// validity.
std::optional<std::string> plain_file_name(const std::filesystem::path& path) {
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Position of the dot that separates stem and extension, if any.
std::optional<std::size_t> extension_dot(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 starts a hidden name such as .profile, which then has a stem and no
    // extension. archive.tar.gz splits at its last dot into archive.tar and gz.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return dot;
}

bool path_is_free(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A status error counts as free, as does a missing entry. status follows links, so a dangling
    // link also counts as free.
    return ec || !std::filesystem::exists(status);
}

}  // namespace

std::optional<std::string> path_extension_raw(const std::filesystem::path& path) {
    const auto name = plain_file_name(path);
    if (!name) return std::nullopt;
    const auto dot = extension_dot(*name);
    if (!dot) return std::nullopt;
    return name->substr(*dot + 1);
}

std::optional<std::string> file_stem(const std::filesystem::path& path) {
    auto name = plain_file_name(path);
    if (!name) return std::nullopt;
    // E.g. clip.MP4 becomes clip, while .env stays .env.
    if (const auto dot = extension_dot(*name)) name->resize(*dot);
    return name;
}

std::string input_extension(const std::filesystem::path& path) {
    const auto ext = path_extension_raw(path);
    // An extension with invalid UTF-8 yields empty text rather than a partly lowered string.
    if (!ext || !is_valid_utf8(*ext)) return {};
    return to_lower_unicode(*ext);
}

std::string sanitize_filename_component(std::string_view text) {
    std::string out(text);
    // All nine are ASCII, so multi-byte UTF-8 sequences are never touched.
    for (char& c : out) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '-';
                break;
            default:
                break;
        }
    }
    // Replacement comes before trimming, e.g. " a:b " becomes "a-b".
    return std::string(trim_ws(out));
}

std::string expand_pattern(std::string_view pattern, const PlaceholderValues& values) {
    std::string current(pattern);
    for (const auto& [placeholder, value] : values) {
        // An empty placeholder would match at every position without advancing, so it is skipped.
        if (placeholder.empty()) continue;
        std::string next;
        std::size_t from = 0;
        // The scan resumes after each inserted value, so a value containing its own placeholder is
        // not expanded again. E.g. replacing {a} by x{a} in {a}{a} gives x{a}x{a}.
        for (std::size_t hit; (hit = current.find(placeholder, from)) != std::string::npos;
             from = hit + placeholder.size()) {
            next.append(current, from, hit - from);
            next.append(value);
        }
        next.append(current, from);
        current = std::move(next);
    }
    return current;
}

std::filesystem::path build_output_path(const std::filesystem::path& folder,
                                        std::string_view pattern, const PlaceholderValues& values,
                                        std::string_view extension) {
    std::string name = sanitize_filename_component(expand_pattern(pattern, values));
    // The extension is added after cleaning, so it is neither sanitized nor trimmed.
    name += '.';
    name += extension;
    return folder / name;
}

Result<std::filesystem::path> next_free_output_path(const std::filesystem::path& path) {
    // Only the disk is consulted and nothing is reserved, so another job or program may take the
    // name before it is used.
    if (path_is_free(path)) return path;
    for (int n = kFirstFreeNameNumber; n <= kLastFreeNameNumber; ++n) {
        std::filesystem::path candidate = numbered_output_path(path, n);
        if (path_is_free(candidate)) return candidate;
    }
    // Reached after all 9998 numbered candidates were occupied.
    return fail("No free file name for " + path.string());
}

std::filesystem::path numbered_output_path(const std::filesystem::path& path, int n) {
    std::string stem = file_stem(path).value_or("");
    // Stem and extension come back as raw bytes and are replaced here when invalid. E.g.
    // /v/clip.mp4 with n 3 gives /v/clip_3.mp4, and a/.. gives a/output_3.
    if (stem.empty() || !is_valid_utf8(stem)) stem = "output";
    std::string ext = path_extension_raw(path).value_or("");
    if (!is_valid_utf8(ext)) ext.clear();
    std::string name = stem + "_" + std::to_string(n);
    if (!ext.empty()) name += "." + ext;
    return path.parent_path() / name;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // A sequence is at most four bytes: step back over its continuation bytes to its start.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
         ++i) {
        --end;
    }
    return text.substr(0, end);
}

PlaceholderValues cut_moment_placeholders(std::string stem, std::string moment_name_trimmed,
                                          std::uint64_t number, std::string start_text,
                                          std::string end_text) {
    // The pairs are built in order, so stem and the times are copied into the early pairs before
    // the last three move them. Expansion follows this order too: a moment named "take
    // {moment_number}" becomes "take 3" for number 3.
    return {
        {std::string(kPhOriginalVideoName), stem},
        {std::string(kPhMomentName), std::string(trim_ws(moment_name_trimmed))},
        {std::string(kPhMomentNumber), std::to_string(number)},
        {std::string(kPhMomentStart), start_text},
        {std::string(kPhMomentEnd), end_text},
        {std::string(kPhOriginalName), std::move(stem)},
        {std::string(kPhDatetimeStart), std::move(start_text)},
        {std::string(kPhDatetimeEnd), std::move(end_text)},
    };
}

PlaceholderValues convert_placeholders(std::string stem, std::string start_text,
                                       std::string end_text) {
    return {
        {std::string(kPhOriginalName), std::move(stem)},
        {std::string(kPhDatetimeStart), std::move(start_text)},
        {std::string(kPhDatetimeEnd), std::move(end_text)},
    };
}

}  // namespace reelkit
