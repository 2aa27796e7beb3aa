#include "utils/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "utils/text.h"

namespace reelkit {
namespace {

constexpr double kMicrosPerSecond = 1'000'000.0;

// Byte length of the UTF-8 sequence that starts with `lead`; stray bytes count as one.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

// Tokens separated by Unicode white space; trim_ws is the one definition of that set.
std::vector<std::string_view> split_ws(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = std::min(
            utf8_sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
        if (trim_ws(text.substr(pos, len)).empty()) {
            if (pos > start) tokens.push_back(text.substr(start, pos - start));
            start = pos + len;
        }
        pos += len;
    }
    if (pos > start) tokens.push_back(text.substr(start, pos - start));
    return tokens;
}

// Decimal floating-point text as ffmpeg writes it: optional sign, digits with an optional
// fraction and exponent, or inf/infinity/nan. The whole text must be the number.
std::optional<double> parse_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes its own '-' and the "nan(chars)" form; neither is a plain number here.
    if (text.empty() || text.front() == '-' || text.find('(') != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// "h:m:s.fraction" of the "out_time" key, in microseconds.
std::optional<double> parse_out_time(std::string_view value) {
    const auto dot = value.find('.');
    const std::string_view clock = value.substr(0, dot);
    std::string fraction(dot == std::string_view::npos ? std::string_view("0")
                                                       : trim_ws(value.substr(dot + 1)));
    // Fixed to microseconds: extra digits are dropped, missing ones are zeros.
    fraction.resize(6, '0');

    std::uint64_t fields[3] = {};
    std::string_view rest = clock;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos && i < 2) return std::nullopt;
        const auto field = parse_unsigned_decimal(rest.substr(0, colon));
        if (!field) return std::nullopt;
        fields[i] = *field;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    const auto micros = parse_unsigned_decimal(fraction);
    if (!micros) return std::nullopt;
    const double seconds = static_cast<double>(fields[0]) * 3600.0 +
                           static_cast<double>(fields[1]) * 60.0 + static_cast<double>(fields[2]);
    return seconds * kMicrosPerSecond + static_cast<double>(*micros);
}

// "h:m:s" of a statistics "time=" token, in microseconds.
std::optional<double> parse_stats_time(std::string_view text) {
    double fields[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto colon = text.find(':');
        if ((colon == std::string_view::npos) != (i == 2)) return std::nullopt;
        const auto field = parse_float(text.substr(0, colon));
        if (!field) return std::nullopt;
        fields[i] = *field;
        if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
    }
    const auto [h, m, s] = fields;
    return (m * 60.0 + h * 3600.0 + s) * kMicrosPerSecond;
}

// Rest of a "size=" token; the value is in kB (meaning KiB), any other unit fails to read.
std::optional<std::uint64_t> parse_stats_size(std::string_view text) {
    text = trim_ws(text);
    text = trim_ws(text.substr(0, text.find("kB")));
    const auto kib = parse_float(text);
    if (!kib) return std::nullopt;
    return saturating_u64(*kib * 1024.0);
}

std::string last_component_utf8(const std::filesystem::path& path) {
    std::string last;
    for (const auto& part : path) {
        const std::string& text = part.native();
        // A trailing separator yields an empty part and "." names nothing; neither is the file.
        if (text.empty() || text == ".") continue;
        last = text;
    }
    if (last == ".." || last == path.root_directory().native() ||
        last == path.root_name().native()) {
        return {};
    }
    if (!is_valid_utf8(last)) return {};
    return last;
}

nlohmann::json finite_or_null(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;  // also NaN
    // 2^64 is the first double past the range.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

void update_rate(FfmpegProgress& state, std::chrono::steady_clock::time_point now) {
    if (state.last_sample) {
        const double elapsed = std::chrono::duration<double>(now - *state.last_sample).count();
        // Floor the interval so that bursts (and a clock going backwards) stay finite.
        const double interval = std::max(elapsed, 0.001);
        const std::uint64_t growth =
            state.total_size > state.last_size ? state.total_size - state.last_size : 0;
        state.rate_kibps = static_cast<double>(growth) / interval / 1024.0;
    }
    state.last_sample = now;
    state.last_size = state.total_size;
}

void handle_progress_kv(FfmpegProgress& state, std::string_view line,
                        std::chrono::steady_clock::time_point now) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim_ws(line.substr(0, eq));
    const std::string_view value = trim_ws(line.substr(eq + 1));

    // ffmpeg's "out_time_ms" is in microseconds too, despite its name.
    if (key == "out_time_us" || key == "out_time_ms") {
        if (const auto us = parse_unsigned_decimal(value)) {
            state.out_time_us = static_cast<double>(*us);
        }
    } else if (key == "out_time") {
        if (const auto us = parse_out_time(value)) state.out_time_us = *us;
    } else if (key == "total_size") {
        if (const auto bytes = parse_unsigned_decimal(value)) {
            state.total_size = *bytes;
            update_rate(state, now);
        }
    } else if (key == "progress") {
        state.progress = std::string(value);
    }
}

bool handle_stderr_stats(FfmpegProgress& state, std::string_view line,
                         std::chrono::steady_clock::time_point now) {
    line = trim_ws(line);
    if (line.find("time=") == std::string_view::npos &&
        line.find("size=") == std::string_view::npos) {
        return false;
    }
    std::optional<std::uint64_t> bytes;
    std::optional<double> time_us;
    for (const std::string_view token : split_ws(line)) {
        // Both prefixes are five ASCII characters, so shorter tokens never match.
        if (token.starts_with("size=")) {
            if (const auto read = parse_stats_size(token.substr(5))) bytes = read;
        } else if (token.starts_with("time=")) {
            if (const auto read = parse_stats_time(trim_ws(token.substr(5)))) time_us = read;
        }
    }
    if (bytes) {
        state.total_size = *bytes;
        update_rate(state, now);
    }
    // The -progress output is the better clock; statistics only ever move it forward.
    if (time_us && *time_us > state.out_time_us) state.out_time_us = *time_us;
    return true;
}

void apply_end_rule(FfmpegProgress& state, const ProgressContext& ctx,
                    std::chrono::steady_clock::time_point now) {
    state.out_time_us = ctx.item_duration_us;
    state.total_size = saturating_u64(ctx.item_size);
    update_rate(state, now);
}

double item_progress_us(const FfmpegProgress& state, const ProgressContext& ctx) {
    double item = state.out_time_us;
    if (!(item >= 1)) {
        // No out time yet (stream copies report none early on): estimate from the size.
        const double ratio = static_cast<double>(state.total_size) / ctx.item_size;
        item = std::clamp(ratio, 0.0, 1.0) * ctx.item_duration_us;
    }
    if (std::isnan(item)) item = ctx.item_duration_us;
    return std::min(item, ctx.item_duration_us);
}

std::optional<double> job_percentage(const ProgressContext& ctx, double item_progress) {
    const double raw =
        100.0 * (ctx.done_us + ctx.weight * item_progress + ctx.offset_us) / ctx.total_us;
    // Checked before the cap: an empty job (total 0) divides to inf or NaN, not to 100.
    if (!std::isfinite(raw)) return std::nullopt;
    return std::min(raw, 100.0);
}

nlohmann::json progress_payload(const ProgressContext& ctx, const FfmpegProgress& state) {
    const double item = item_progress_us(state, ctx);
    const auto percentage = job_percentage(ctx, item);
    nlohmann::json payload = {
        {"job_id", ctx.job_id},
        {"percentage", percentage ? nlohmann::json(*percentage) : nlohmann::json(nullptr)},
    };
    if (ctx.file) {
        payload["file_index"] = ctx.file->index;
        payload["files_total"] = ctx.file->total;
        payload["filename"] = last_component_utf8(ctx.file->source);
        payload["file_kbps"] = finite_or_null(state.rate_kibps);
        payload["file_bytes"] = state.total_size;
        payload["file_out_time_us"] = finite_or_null(item);
    }
    return payload;
}

nlohmann::json closing_progress_payload(std::string_view job_id, bool cancelled) {
    nlohmann::json payload = {{"job_id", job_id}, {"percentage", 100.0}, {"done", true}};
    if (cancelled) payload["cancelled"] = true;
    return payload;
}

}  // namespace reelkit
