#pragma once
// Output file naming shared by the jobs: stem and extension of a path, pattern expansion,
// cleaning of the name and the search for a free name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace reelkit {

inline constexpr std::string_view kPhOriginalVideoName = "{original_video_name}";
inline constexpr std::string_view kPhMomentName = "{moment_name}";
inline constexpr std::string_view kPhMomentNumber = "{moment_number}";
inline constexpr std::string_view kPhMomentStart = "{moment_start}";
inline constexpr std::string_view kPhMomentEnd = "{moment_end}";
inline constexpr std::string_view kPhOriginalName = "{original_name}";
inline constexpr std::string_view kPhDatetimeStart = "{datetime_start}";
inline constexpr std::string_view kPhDatetimeEnd = "{datetime_end}";

// Ordered (placeholder, value) pairs; later pairs also see values inserted by earlier ones.
using PlaceholderValues = std::vector<std::pair<std::string, std::string>>;

// Text after the last "." of the file name unless that dot starts the name; raw bytes.
// Paths whose last component is empty, "." or ".." have neither extension nor stem.
std::optional<std::string> path_extension_raw(const std::filesystem::path& path);

// File name without "." and extension; raw bytes (callers check UTF-8).
std::optional<std::string> file_stem(const std::filesystem::path& path);

// Lower-cased extension; empty when there is none or it is not valid UTF-8.
std::string input_extension(const std::filesystem::path& path);

// Replaces " * / : < > ? \ | by "-" and trims Unicode white space from both ends.
std::string sanitize_filename_component(std::string_view text);

std::string expand_pattern(std::string_view pattern, const PlaceholderValues& values);

// folder / (cleaned expansion + "." + extension).
std::filesystem::path build_output_path(const std::filesystem::path& folder,
                                        std::string_view pattern, const PlaceholderValues& values,
                                        std::string_view extension);

// The path itself when nothing can be found there, else the first free of name_2 .. name_9999.
Result<std::filesystem::path> next_free_output_path(const std::filesystem::path& path);

// Numbers tried by the free-name search, first to last.
inline constexpr int kFirstFreeNameNumber = 2;
inline constexpr int kLastFreeNameNumber = 9999;

// Candidate `n` of the free-name search beside `path`: stem_n.ext, or stem_n when there is no
// extension; the stem "output" stands in for a missing or invalid one.
std::filesystem::path numbered_output_path(const std::filesystem::path& path, int n);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The eight pairs of the cut-moments job, in expansion order; the name is trimmed here too.
PlaceholderValues cut_moment_placeholders(std::string stem, std::string moment_name_trimmed,
                                          std::uint64_t number, std::string start_text,
                                          std::string end_text);

// The three pairs of the convert job.
PlaceholderValues convert_placeholders(std::string stem, std::string start_text,
                                       std::string end_text);

}  // namespace reelkit
