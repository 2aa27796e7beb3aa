#include "lib/dispatcher.h"

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/convert/convert.h"
#include "commands/convert/convert_config.h"
#include "commands/cut_moments/cut_moments.h"
#include "commands/cut_moments/cut_moments_config.h"
#include "commands/preview/preview.h"
#include "lib/args.h"
#include "lib/videos_stats.h"
#include "commands/convert/convert_jobs.h"
#include "commands/cut_moments/cut_moments_jobs.h"

namespace reelkit {
namespace {

// Shared shape of the task commands: read the arguments, then run the body as a task.
template <class Read, class Body>
void run_as_task(App& app, CommandCall& call, Read read, Body body) {
    ArgReader reader(call.name, call.repeated_keys);
    if (auto ok = reader.no_repeated_keys(); !ok) return call.respond(fail(ok.error()));
    if (auto ok = reader.require_object(call.args, ""); !ok) return call.respond(fail(ok.error()));
    auto args = read(reader, call.args);
    if (!args) return call.respond(fail(args.error()));
    auto respond = std::move(call.respond);
    bool started = app.runtime().spawn(
        [&app, respond, args = std::move(*args), body]() mutable { respond(body(app, args)); });
    if (!started) respond(fail("cannot start a task for " + call.name));
}

Result<json> as_json(Result<std::string> text) {
    if (!text) return fail(text.error());
    return json(*text);
}

Result<json> as_null(Status status) {
    if (!status) return fail(status.error());
    return json(nullptr);
}

Result<std::string> read_job_id(const ArgReader& reader, const json& args) {
    return reader.string(args, "", "jobId");
}

void run_get_videos_stats(CommandCall& call) {
    ArgReader reader(call.name, call.repeated_keys);
    if (auto ok = reader.no_repeated_keys(); !ok) return call.respond(fail(ok.error()));
    std::vector<std::string> videos;
    if (call.args.is_object()) {
        auto it = call.args.find("videos");
        if (it != call.args.end() && !it->is_null()) {
            auto list = reader.string_list(call.args, "", "videos");
            if (!list) return call.respond(fail(list.error()));
            videos = std::move(*list);
        }
    }
    auto stats = get_videos_stats(videos);
    if (!stats) return call.respond(fail(stats.error()));
    call.respond(to_json(*stats));
}

}  // namespace

void install_managed_state(App& app) {
    app.manage(std::make_shared<ConvertJobs>());
    app.manage(std::make_shared<CutMomentsJobs>());
}

std::string command_not_found_text(std::string_view name) {
    return "command \"" + std::string(name) + "\" not found";
}

bool dispatch(App& app, CommandCall call) {
    const std::string& name = call.name;
    if (name == "get_videos_stats") {
        run_get_videos_stats(call);
    } else if (name == "prepare_preview") {
        run_as_task(
            app, call,
            [](const ArgReader& r, const json& a) { return r.string(a, "", "inputPath"); },
            [](App& a, const std::string& path) { return as_json(prepare_preview(a, path)); });
    } else if (name == "cut_moments") {
        run_as_task(app, call, read_cut_moments_config,
                    [](App& a, const CutMomentsConfig& c) { return as_json(cut_moments(a, c)); });
    } else if (name == "cancel_cut_moments") {
        run_as_task(app, call, read_job_id, [](App& a, const std::string& id) {
            return as_null(cancel_cut_moments(a, id));
        });
    } else if (name == "convert_and_move") {
        run_as_task(app, call, read_convert_config,
                    [](App& a, const ConvertConfig& c) { return as_json(convert_and_move(a, c)); });
    } else if (name == "cancel_convert") {
        run_as_task(app, call, read_job_id,
                    [](App& a, const std::string& id) { return as_null(cancel_convert(a, id)); });
    } else {
        return false;
    }
    return true;
}

}  // namespace reelkit
