#pragma once
// What the jobs need to know about a video, read with ffprobe.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "utils/datetime.h"

namespace reelkit {

struct MediaMeta {
    LocalDateTime created;  // recording start
    double duration = 0;    // seconds; 0 when unreadable
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
};

struct FFProbeStream {
    std::optional<std::string> codec_type;
    std::optional<std::string> codec_name;
};
struct FFProbeFormat {
    std::optional<std::string> duration;
    std::optional<std::map<std::string, std::string>> tags;
};
struct FFProbeJson {
    std::optional<std::vector<FFProbeStream>> streams;
    std::optional<FFProbeFormat> format;
};

// nullopt when the text is not such a document: not JSON, a field of the wrong type, or a key
// given twice. Unknown keys are ignored; null counts as absent.
std::optional<FFProbeJson> parse_ffprobe_json(std::string_view text);

// How long one ffprobe run may take before it is killed and the probe fails.
inline constexpr std::chrono::seconds kProbeTimeLimit{120};

// Duration, codecs and creation time (the creation_time tag, else the file's birth or
// modification time).
Result<MediaMeta> probe_meta(const App& app, const std::filesystem::path& path);

}  // namespace reelkit
