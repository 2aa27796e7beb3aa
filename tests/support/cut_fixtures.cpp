/*
 * Builds the shared media and the output checks for the cut-moments tests. `generate` writes seven
 * six-second clips into one temporary folder, and `cut_sources` runs it only once per process
 * through function-local statics. `cut_request` turns moments into the JSON argument text of a
 * call, while `summarize_clip`, `index_first`, `names_in` and `wait_for` inspect what a cut left
 * behind. Clips are made by ffmpeg through `make_video`; `summarize_clip` runs ffprobe through
 * `run_command`. `GateFile` writes a marker file whose appearance releases a fake tool that is
 * polling for it.
 */
#include "cut_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace reelkit::test {
namespace {

// Puts the lavfi inputs first and the output options after them, as ffmpeg expects. At 10 fps, "-g
// 10" places a keyframe every 10 frames, which is one per second. "-shortest" ends the clip with
// the shorter of the two inputs.
std::vector<std::string> six_seconds(std::vector<std::string> codecs) {
    auto args = lavfi_av(6.0, 10);
    args.insert(args.end(), {"-shortest", "-g", "10"});
    args.insert(args.end(), codecs.begin(), codecs.end());
    return args;
}

// Video options shared by every H.264 source; audio and metadata options are appended after them
// by `join`.
const std::vector<std::string> kH264 = {"-c:v",      "libx264",  "-preset",
                                        "ultrafast", "-pix_fmt", "yuv420p"};

// Takes `a` by value, so the caller's vector (kH264 here) is never changed; the copy is extended
// and returned.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// All seven paths are fixed before any encoding starts. A failed `make_video` records a test
// failure and returns only from `make_video`, so the remaining files are still attempted.
CutSources generate(const std::filesystem::path& dir) {
    CutSources s{dir / "tagged.mov", dir / "broadcast.ts", dir / "camera.mts", dir / "phone.mp4",
                 dir / "phone.mov",  dir / "old.avi",      dir / "far.flv"};
    make_video(s.mov, six_seconds(join(kH264, {"-c:a", "aac", "-metadata",
                                               "creation_time=2023-12-31T21:59:57Z"})));
    make_video(s.ts, six_seconds(join(kH264, {"-c:a", "aac"})));
    // The ".mts" name is given the MPEG-TS muxer explicitly with "-f mpegts" instead of leaving
    // the choice to the extension.
    make_video(s.mts, six_seconds(join(kH264, {"-c:a", "ac3", "-f", "mpegts"})));
    make_video(s.hevc_mp4, six_seconds({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                        "log-level=error", "-c:a", "libopus"}));
    // Must follow the HEVC encode, since it duplicates those exact bytes under a .mov name.
    std::filesystem::copy_file(s.hevc_mp4, s.hevc_mov);
    make_video(s.avi, six_seconds({"-c:v", "mpeg4", "-c:a", "libmp3lame"}));
    // flv keeps the tag as text, so it may lie beyond what a date-time can represent.
    make_video(s.far_future_flv, six_seconds(join(kH264, {"-c:a", "aac", "-metadata",
                                                          "creation_time=9999-12-31T23:59:58Z"})));
    return s;
}

}  // namespace

// Statics are built on first call; the standard makes this initialization thread-safe. `dir` is
// constructed first and so destroyed last, removing the folder at program exit after `sources` is
// gone.
const CutSources& cut_sources() {
    static TempDir dir;
    static const CutSources sources = generate(dir.path());
    return sources;
}

// Each moment becomes one object with its video path as a string; an empty `moments` yields an
// empty "moments" array.
std::string cut_request(const std::string& pattern, const std::string& format,
                        const std::filesystem::path& destination,
                        const std::vector<CutMoment>& moments) {
    json list = json::array();
    for (const auto& m : moments) {
        list.push_back({{"video", m.video.string()},
                        {"value", m.value},
                        {"before", m.before},
                        {"after", m.after},
                        {"name", m.name}});
    }
    return json{{"config",
                 {{"filename_pattern", pattern},
                  {"format", format},
                  {"destination_folder", destination.string()},
                  {"moments", list}}}}
        .dump();
}

// Asks ffprobe only for the container and stream fields that `ClipSummary` holds, printed as JSON.
std::optional<ClipSummary> summarize_clip(const std::filesystem::path& file) {
    auto out = run_command("ffprobe", {"-v", "error", "-print_format", "json", "-show_entries",
                                       "format=duration,format_name:format_tags=major_brand:"
                                       "stream=codec_type,codec_name,profile",
                                       file.string()});
    if (out.exit_code != 0) return std::nullopt;
    // The non-throwing parse returns a discarded value on bad text, which the next line turns into
    // nullopt.
    json doc = json::parse(out.out, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    ClipSummary summary;
    const json format = doc.value("format", json::object());
    summary.format_name = format.value("format_name", "");
    // ffprobe reports duration as a JSON string, hence `std::stod`; a missing entry reads as "0".
    summary.duration = std::stod(format.value("duration", "0"));
    summary.brand = format.value("tags", json::object()).value("major_brand", "");
    for (const auto& stream : doc.value("streams", json::array())) {
        const std::string type = stream.value("codec_type", "");
        // Only the first video stream and the first audio stream are kept; later streams of either
        // type are ignored.
        if (type == "video" && summary.video.empty()) {
            summary.video = stream.value("codec_name", "");
            summary.video_profile = stream.value("profile", "");
        } else if (type == "audio" && summary.audio.empty()) {
            summary.audio = stream.value("codec_name", "");
        }
    }
    return summary;
}

// Walks the top-level boxes of an ISO media file. Each box begins with a 4-byte big-endian size
// and a 4-byte type, so bytes 00 00 00 20 followed by "ftyp" give size 32, and the next box starts
// 32 bytes later.
bool index_first(const std::filesystem::path& file) {
    const std::string bytes = slurp(file);
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "moov") return true;
        if (type == "mdat") return false;
        // A size field of 1 means the real size is the 64-bit big-endian value in the next 8
        // bytes.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        // A size of 0 (box runs to end of file) or any size below the 8-byte header ends the walk,
        // which also keeps `at` from standing still.
        if (size < 8) return false;
        at += size;
    }
    // The bytes ran out before either box was seen.
    return false;
}

// The error_code overload turns a missing or unreadable folder into an empty set instead of an
// exception.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// `ready` is checked before the deadline, so a condition that already holds returns true at once;
// otherwise it is re-polled every 10 ms.
bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The temporary stream is closed at the end of the statement, so the file is complete when `open`
// returns. A second call, such as the one from the destructor, truncates and rewrites it.
void GateFile::open() const {
    std::ofstream(path_) << "open\n";
}

}  // namespace reelkit::test
