/*
 * Builds the list of commands a host dispatches, each pairing a name and run mode with an argument
 * reader and a handler that turns the command's result into JSON. install_managed_state registers
 * the two job stores that the job commands and their cancels look up through app.state.
 * command_surface hands both to a host together. All commands except get_videos_stats reject a
 * payload that is not an object before reading any field.
 */
#include "commands/command_table.h"

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/convert/convert.h"
#include "commands/convert/convert_config.h"
#include "commands/cut_moments/cut_moments.h"
#include "commands/cut_moments/cut_moments_config.h"
#include "commands/preview/preview.h"
#include "commands/videos_stats/videos_stats.h"
#include "commands/convert/convert_jobs.h"
#include "commands/cut_moments/cut_moments_jobs.h"

namespace reelkit {
namespace {

// A string result becomes a JSON string, and an error passes through unchanged.
Result<json> as_json(Result<std::string> text) {
    if (!text) return fail(text.error());
    return json(*text);
}

// Success becomes JSON null, for commands that return no value.
Result<json> as_null(Status status) {
    if (!status) return fail(status.error());
    return json(nullptr);
}

// The task commands take a JSON object of arguments.
template <class Read>
auto object_args(Read read) {
    // The wrapper returns the same type as the wrapped reader, so the error from require_object
    // fits that return type.
    return [read](const ArgReader& reader, const json& args) -> decltype(read(reader, args)) {
        if (auto ok = reader.require_object(args, ""); !ok) return fail(ok.error());
        return read(reader, args);
    };
}

Result<std::string> read_job_id(const ArgReader& reader, const json& args) {
    return reader.string(args, "", "jobId");
}

Result<std::string> read_input_path(const ArgReader& reader, const json& args) {
    return reader.string(args, "", "inputPath");
}

// An absent or null list, or a payload that is not an object, counts as an empty list.
Result<std::vector<std::string>> read_videos(const ArgReader& reader, const json& args) {
    // For example, both [] and {"videos": null} give an empty list, while a present value that is
    // not null is left to string_list to check.
    if (!args.is_object()) return std::vector<std::string>{};
    auto it = args.find("videos");
    if (it == args.end() || it->is_null()) return std::vector<std::string>{};
    return reader.string_list(args, "", "videos");
}

}  // namespace

std::vector<Command> command_table() {
    return {
        make_command("get_videos_stats", RunMode::Inline, read_videos,
                     [](App&, const std::vector<std::string>& videos) -> Result<json> {
                         // The stats are read inline, and any error comes back as the command's
                         // error.
                         auto stats = get_videos_stats(videos);
                         if (!stats) return fail(stats.error());
                         return to_json(*stats);
                     }),
        make_command(
            "prepare_preview", RunMode::Task, object_args(read_input_path),
            [](App& app, const std::string& path) { return as_json(prepare_preview(app, path)); }),
        make_command("cut_moments", RunMode::Task, object_args(read_cut_moments_config),
                     [](App& app, const CutMomentsConfig& config) {
                         return as_json(cut_moments(app, config));
                     }),
        make_command(
            "cancel_cut_moments", RunMode::Inline, object_args(read_job_id),
            [](App& app, const std::string& id) { return as_null(cancel_cut_moments(app, id)); }),
        make_command("convert_and_move", RunMode::Task, object_args(read_convert_config),
                     [](App& app, const ConvertConfig& config) {
                         return as_json(convert_and_move(app, config));
                     }),
        make_command(
            "cancel_convert", RunMode::Inline, object_args(read_job_id),
            [](App& app, const std::string& id) { return as_null(cancel_convert(app, id)); }),
    };
}

// Both stores must be managed before any command runs, because the convert, cut and cancel code
// look them up with app.state.
void install_managed_state(App& app) {
    app.manage(std::make_shared<ConvertJobs>());
    app.manage(std::make_shared<CutMomentsJobs>());
}

CommandSurface command_surface() {
    return CommandSurface{command_table(), install_managed_state};
}

}  // namespace reelkit
