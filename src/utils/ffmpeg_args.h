#pragma once
// Pieces of ffmpeg command lines that every run of ours shares.
#include <filesystem>
#include <string>
#include <vector>

namespace reelkit {

// The options every job run starts with: quiet, no statistics, never reads stdin, overwrites
// its (temporary) output.
std::vector<std::string> job_run_head();

// Input options for camera transport streams, whose timestamps are often broken and whose
// packets are often damaged: read on past them.
std::vector<std::string> transport_stream_input_options();

// A path as ffmpeg/ffprobe must receive it so that it can only be read as a local file: an
// absolute path as it is, anything else behind "file:" so that a leading "-" cannot become an
// option and a "name:" prefix cannot select a protocol. Invalid UTF-8 is replaced.
std::string tool_path_arg(const std::filesystem::path& path);

// Seconds with exactly three decimals: 12.500
std::string seconds_arg(double seconds);

}  // namespace reelkit
