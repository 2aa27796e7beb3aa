// Measures the runner's own CPU cost per progress line: a stand-in ffmpeg prints 100,000
// progress lines as fast as it can, and the runner parses each one, computes the percentage
// and serialises the progress payload as a host would.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lib/app.h"
#include "utils/child_registry.h"
#include "utils/ffmpeg_runner.h"

using namespace reelkit;

// Sums this process's user and system CPU time. RUSAGE_SELF leaves out the child script and its
// cat, so the figure covers only the runner's parsing, percentage and payload work.
static double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

int main(int argc, char** argv) {
    // Takes the number of progress lines from the first argument, or 100000 when there is none.
    const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    auto dir = std::filesystem::temp_directory_path() / "reelkit-runner-bench";
    std::filesystem::create_directories(dir);
    {
        // The enclosing block closes both streams, which flushes them before the script is made
        // executable and run.
        std::ofstream out(dir / "lines.txt");
        for (long i = 0; i < lines; ++i) {
            // Cycles through four keys so that every group of four lines looks like one ffmpeg
            // progress block. For example, i = 4 writes out_time_us=4000, i = 5 writes
            // total_size=500, and i = 7 writes progress=continue.
            switch (i % 4) {
                case 0:
                    out << "out_time_us=" << i * 1000 << "\n";
                    break;
                case 1:
                    out << "total_size=" << i * 100 << "\n";
                    break;
                case 2:
                    out << "out_time=00:00:" << (i / 1000) % 60 << ".250000\n";
                    break;
                default:
                    out << "progress=continue\n";
                    break;
            }
        }
        // The script named ffmpeg only execs cat on the lines file, so the runner receives the
        // prepared lines as fast as the pipe delivers them.
        std::ofstream script(dir / "ffmpeg");
        script << "#!/bin/sh\nexec cat " << (dir / "lines.txt").string() << "\n";
    }
    // owner_all gives the owner read, write and execute, and execute is what lets the script be
    // spawned.
    std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);

    std::size_t bytes = 0;
    long events = 0;
    // The emit callback only measures. It wraps each event as {"event", "payload"}, serialises it
    // as a host would, and adds the text's length to bytes.
    App app(
        [&](std::string_view name, const json& payload) {
            bytes += json{{"event", name}, {"payload", payload}}.dump().size();
            ++events;
        },
        Launcher{dir});
    ChildRegistry registry;
    ProgressContext ctx{.job_id = "convert-1-1",
                        .event_name = "convert:progress",
                        .item_duration_us = 1e12,
                        .item_size = 1e12,
                        .done_us = 0,
                        .total_us = 1e12,
                        .weight = 1,
                        .offset_us = 0,
                        .file = ConvertFileInfo{1, 1, "/videos/clip.mov"}};
    RunnerHooks hooks;
    // The hooks tie the run to the registry under ctx.job_id. report_progress builds the payload
    // from ctx and the parsed state, and emits it to the counter above.
    hooks.register_child = [&](const ChildHandle& child) {
        register_child(registry, ctx.job_id, child);
        return Status{};
    };
    hooks.unregister_child = [&] { unregister_child(registry, ctx.job_id); };
    hooks.report_progress = [&](const FfmpegProgress& state) {
        app.emit(ctx.event_name, progress_payload(ctx, state));
    };

    // CPU and wall clock bracket only the spawn-and-wait call, not the file preparation.
    double cpu0 = cpu_seconds();
    auto wall0 = std::chrono::steady_clock::now();
    auto status = ffmpeg_spawn_and_wait_with_progress(app, {}, ctx, hooks);
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    double cpu = cpu_seconds() - cpu0;
    if (!status) {
        std::fprintf(stderr, "run failed: %s\n", status.error().c_str());
        return 1;
    }
    std::printf("lines=%ld events=%ld payload_bytes=%zu\n", lines, events, bytes);
    // The per-line cost is cpu / lines * 1e6. For example, 0.5 s over 100000 lines prints 5.00
    // us/line.
    std::printf("runner cpu %.3f s (%.2f us/line), wall %.3f s\n", cpu, cpu / double(lines) * 1e6,
                wall);
    // Deletes the directory together with its script and lines file.
    std::filesystem::remove_all(dir);
    return 0;
}
