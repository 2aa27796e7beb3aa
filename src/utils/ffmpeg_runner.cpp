/*
 * Runs one ffmpeg child through the app's launcher and waits for it to exit, handing its handle to
 * the caller's register hook right after the spawn and calling the unregister hook once it has
 * exited. The progress variant splits stdout and stderr into lines, feeds progress key=value lines
 * and stderr statistics into one FfmpegProgress, and keeps the last other stderr line as the
 * failure text; the quiet variant discards output until the exit event. Only exit code 0 counts as
 * success.
 */
#include "utils/ffmpeg_runner.h"

#include "utils/line_splitter.h"

namespace reelkit {

Status ffmpeg_spawn_and_wait_with_progress(const App& app, const std::vector<std::string>& args,
                                           const ProgressContext& ctx, const RunnerHooks& hooks) {
    auto child = app.launcher().spawn("ffmpeg", args, hooks.abandon);
    if (!child) return fail(child.error());
    // A failing register hook ends the call with its status before any output is read.
    if (auto registered = hooks.register_child(child->handle()); !registered) return registered;

    FfmpegProgress state;
    auto report = [&] {
        if (hooks.report_progress) hooks.report_progress(state);
    };
    auto on_stdout_line = [&](std::string_view line) {
        auto now = std::chrono::steady_clock::now();
        handle_progress_kv(state, line, now);
        // On progress=end, apply_end_rule adjusts the state with the context before that last
        // report goes out.
        if (state.progress == "end") apply_end_rule(state, ctx, now);
        report();
    };
    auto on_stderr_line = [&](std::string_view line) {
        if (handle_stderr_stats(state, line, std::chrono::steady_clock::now())) {
            report();
        } else {
            // Each stderr line that is not statistics replaces the one kept before, so a failure
            // reports the last such line.
            state.last_error_line = std::string(line);
        }
    };
    LineSplitter out_lines;
    LineSplitter err_lines;
    std::optional<int> exit_code;
    for (;;) {
        ChildEvent event = child->next_event();
        if (event.kind == ChildEvent::Kind::Stdout) {
            out_lines.feed(event.data, on_stdout_line);
        } else if (event.kind == ChildEvent::Kind::Stderr) {
            err_lines.feed(event.data, on_stderr_line);
        } else {
            exit_code = event.exit_code;
            break;
        }
    }
    // finish hands over a final line that had no newline, so output cut off by the exit is still
    // parsed.
    out_lines.finish(on_stdout_line);
    err_lines.finish(on_stderr_line);
    hooks.unregister_child();
    if (exit_code == 0) return {};
    return fail(state.last_error_line.value_or("ffmpeg failed"));
}

Status ffmpeg_run_quiet(const App& app, const std::vector<std::string>& args,
                        const RunnerHooks& hooks) {
    auto child = app.launcher().spawn("ffmpeg", args, hooks.abandon);
    if (!child) return fail(child.error());
    if (auto registered = hooks.register_child(child->handle()); !registered) return registered;
    ChildEvent event;
    do {
        event = child->next_event();
    } while (event.kind == ChildEvent::Kind::Stdout || event.kind == ChildEvent::Kind::Stderr);
    hooks.unregister_child();
    if (event.exit_code == 0) return {};
    // No output was kept, so every failure here has the same fixed text.
    return fail("ffmpeg failed");
}

}  // namespace reelkit
