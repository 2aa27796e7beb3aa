/*
 * Parses the cut-moments "config" argument into a CutMomentsConfig. The config must be an object
 * holding filename_pattern, format, destination_folder and a moments array. Each moment must
 * itself be an object with video, value, before, after and name. The first missing or mistyped
 * field stops parsing and returns the reader's error.
 */
#include "commands/cut_moments/cut_moments_config.h"

namespace reelkit {
namespace {

// path is the element's location, used in the reader's error texts.
Result<TVideoMoment> read_moment(const ArgReader& reader, const json& item,
                                 const std::string& path) {
    if (auto ok = reader.require_object(item, path); !ok) return fail(ok.error());
    TVideoMoment moment;
    auto video = reader.string(item, path, "video");
    if (!video) return fail(video.error());
    auto value = reader.number(item, path, "value");
    if (!value) return fail(value.error());
    auto before = reader.number(item, path, "before");
    if (!before) return fail(before.error());
    auto after = reader.number(item, path, "after");
    if (!after) return fail(after.error());
    auto name = reader.string(item, path, "name");
    if (!name) return fail(name.error());
    return TVideoMoment{*video, *value, *before, *after, *name};
}

}  // namespace

Result<CutMomentsConfig> read_cut_moments_config(const ArgReader& reader, const json& args) {
    auto raw = reader.member(args, "", "config");
    if (!raw) return fail(raw.error());
    const json& object = **raw;
    if (auto ok = reader.require_object(object, "config"); !ok) return fail(ok.error());
    CutMomentsConfig config;
    auto pattern = reader.string(object, "config", "filename_pattern");
    if (!pattern) return fail(pattern.error());
    auto format = reader.string(object, "config", "format");
    if (!format) return fail(format.error());
    auto destination = reader.string(object, "config", "destination_folder");
    if (!destination) return fail(destination.error());
    auto moments = reader.array(object, "config", "moments");
    if (!moments) return fail(moments.error());
    config.filename_pattern = *pattern;
    config.format = *format;
    config.destination_folder = *destination;
    // Moments keep their array order, which later decides their clip numbers.
    for (std::size_t i = 0; i < (*moments)->size(); ++i) {
        auto moment = read_moment(reader, (**moments)[i], ArgReader::index("config.moments", i));
        // One bad moment rejects the whole config; no partial list is returned.
        if (!moment) return fail(moment.error());
        config.moments.push_back(std::move(*moment));
    }
    return config;
}

}  // namespace reelkit
