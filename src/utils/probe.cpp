/*
 * Runs ffprobe on one input under a fixed deadline, gathers its JSON output and turns it into a
 * MediaMeta. parse_ffprobe_json checks the document's shape strictly through read_opt_string and
 * read_format. probe_meta then reads the duration with parse_decimal, takes the creation time from
 * the creation_time tag or else from file_time_secs, and keeps the first video and audio codec
 * names. Output that does not parse is treated as an empty document. So the probe fails only on
 * spawn errors, timeout, a nonzero exit or an unknown creation time.
 */
#include "utils/probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "lib/json_strict.h"
#include "utils/ffmpeg_args.h"
#include "utils/text.h"

namespace reelkit {
namespace {

// Reads an optional string field; false when present with another type.
bool read_opt_string(const json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    // A missing key or a JSON null leaves `out` unchanged and still counts as success.
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<FFProbeFormat> read_format(const json& value) {
    if (!value.is_object()) return std::nullopt;
    FFProbeFormat format;
    if (!read_opt_string(value, "duration", format.duration)) return std::nullopt;
    auto tags = value.find("tags");
    if (tags != value.end() && !tags->is_null()) {
        if (!tags->is_object()) return std::nullopt;
        std::map<std::string, std::string> map;
        for (const auto& [key, tag] : tags->items()) {
            if (!tag.is_string()) return std::nullopt;
            map.emplace(key, tag.get<std::string>());
        }
        format.tags = std::move(map);
    }
    return format;
}

std::optional<double> parse_decimal(std::string_view text) {
    text = trim_ws(text);
    // strtod would also accept hexadecimal forms such as "0x1p3", so any text containing an x is
    // refused first.
    if (text.empty() || text.find_first_of("xX") != std::string_view::npos) return std::nullopt;
    std::string owned(text);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(owned.c_str(), &end);
    // The whole trimmed text must be consumed, so "12.5s" yields nullopt rather than 12.5.
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

// Birth time where the file system records one, else the modification time.
std::optional<std::int64_t> file_time_secs(const std::filesystem::path& path) {
#if defined(STATX_BTIME)
    struct statx info {};
    // The mask reports which fields the file system actually filled. If statx itself fails, the
    // code falls through to the plain stat below.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0) {
        if (info.stx_mask & STATX_BTIME) return info.stx_btime.tv_sec;
        if (info.stx_mask & STATX_MTIME) return info.stx_mtime.tv_sec;
        return std::nullopt;
    }
#endif
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#if defined(__APPLE__)
    return st.st_birthtimespec.tv_sec;
#else
    return st.st_mtim.tv_sec;
#endif
}

}  // namespace

std::optional<FFProbeJson> parse_ffprobe_json(std::string_view text) {
    auto parsed = parse_json_strict(text);
    // A key given twice makes the whole document invalid rather than letting one value win
    // silently.
    if (!parsed || parsed->repeated_key || !parsed->value.is_object()) {
        return std::nullopt;
    }
    const json& root = parsed->value;
    FFProbeJson doc;
    auto streams = root.find("streams");
    if (streams != root.end() && !streams->is_null()) {
        if (!streams->is_array()) return std::nullopt;
        std::vector<FFProbeStream> list;
        for (const auto& item : *streams) {
            if (!item.is_object()) return std::nullopt;
            FFProbeStream stream;
            if (!read_opt_string(item, "codec_type", stream.codec_type) ||
                !read_opt_string(item, "codec_name", stream.codec_name)) {
                return std::nullopt;
            }
            list.push_back(std::move(stream));
        }
        doc.streams = std::move(list);
    }
    auto format = root.find("format");
    if (format != root.end() && !format->is_null()) {
        doc.format = read_format(*format);
        if (!doc.format) return std::nullopt;
    }
    return doc;
}

Result<MediaMeta> probe_meta(const App& app, const std::filesystem::path& path) {
    // The path is checked as UTF-8 before anything is spawned, so the error and timeout messages
    // can show its name.
    if (!is_valid_utf8(path.native())) return fail("Invalid input path");
    auto child = app.launcher().spawn(
        "ffprobe", {"-v", "error", "-print_format", "json", "-show_entries",
                    "format=duration:format_tags=creation_time:stream=codec_type,codec_name",
                    tool_path_arg(path)});
    if (!child) return fail(child.error());

    // A file on a stalled network share or a hostile container must not hold the job forever.
    const auto deadline = Child::Clock::now() + kProbeTimeLimit;
    std::string out;
    std::string err;
    std::optional<int> exit_code;
    for (;;) {
        // The deadline is fixed once before the loop, so it limits the whole run, not the wait for
        // each event.
        ChildEvent event = child->next_event(deadline);
        if (event.kind == ChildEvent::Kind::Stdout) {
            out += event.data;
        } else if (event.kind == ChildEvent::Kind::Stderr) {
            err += event.data;
        } else if (event.kind == ChildEvent::Kind::TimedOut) {
            (void)child->handle()->kill();  // dropping the Child reaps it
            return fail("ffprobe timed out after " + std::to_string(kProbeTimeLimit.count()) +
                        " s reading " + utf8_lossy(path.filename().native()));
        } else {
            exit_code = event.exit_code;
            break;
        }
    }
    // A std::optional that is empty also compares unequal to 0, so a missing exit code is treated
    // as a failure.
    if (exit_code != 0) {
        // The tool's lines each end with a line feed; keep that true for a last line without one.
        if (!err.empty() && err.back() != '\n') err.push_back('\n');
        return fail("ffprobe failed: " + utf8_lossy(err));
    }

    // Output that does not parse is not an error: every field counts as absent, and the creation
    // time falls back to the file's time.
    FFProbeJson doc = parse_ffprobe_json(out).value_or(FFProbeJson{});
    MediaMeta meta;
    if (doc.format && doc.format->duration) {
        // A duration that does not parse, for instance "N/A", becomes 0, which MediaMeta documents
        // as unreadable.
        meta.duration = parse_decimal(*doc.format->duration).value_or(0.0);
    }

    std::optional<LocalDateTime> created;
    if (doc.format && doc.format->tags) {
        auto tag = doc.format->tags->find("creation_time");
        if (tag != doc.format->tags->end()) {
            // A tag that parse_rfc3339_local rejects is ignored, which leads to the file-time
            // fallback below.
            if (auto parsed = parse_rfc3339_local(tag->second)) created = *parsed;
        }
    }
    if (!created) {
        auto secs = file_time_secs(path);
        // Both a stat failure and a time before the epoch fail the probe rather than giving a
        // guessed date.
        if (!secs || *secs < 0) return fail("Failed to determine creation time");
        auto local = local_from_file_time(*secs);
        if (!local) return fail("Failed to determine creation time");
        created = *local;
    }
    meta.created = *created;

    if (doc.streams) {
        for (const auto& stream : *doc.streams) {
            // Streams missing either field are skipped. The first stream of each type wins, so a
            // later audio track never replaces the first.
            if (!stream.codec_type || !stream.codec_name) continue;
            if (*stream.codec_type == "video" && !meta.video_codec) {
                meta.video_codec = stream.codec_name;
            } else if (*stream.codec_type == "audio" && !meta.audio_codec) {
                meta.audio_codec = stream.codec_name;
            }
        }
    }
    return meta;
}

}  // namespace reelkit
