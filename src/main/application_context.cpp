/*
 * Derives the window app's folders from PathServices and bundles them with the command surface and
 * the launcher. The second function runs the same build on a joined thread with an 8 MiB stack.
 */
#include "main/application_context.h"

#include <optional>

#include "commands/command_table.h"
#include "commands/preview/preview_cache.h"
#include "lib/stack_thread.h"

namespace reelkit {

Result<ApplicationContext> make_application_context() {
    const PathServices paths;
    auto preview_cache = preview_cache_dir(paths);
    auto data = paths.app_data_dir();
    auto cache = paths.app_cache_dir();
    // All three lookups are done before any is checked; the first one that failed, in this order,
    // decides the message.
    for (const auto* folder : {&preview_cache, &data, &cache}) {
        if (!*folder) return fail("cannot find the user's folders: " + folder->error());
    }
    return ApplicationContext{
        .surface = command_surface(),
        .launcher = Launcher{executable_dir()},
        .paths = paths,
        .preview_cache = *preview_cache,
        .web_data_dir = *data / "webkit",
        .web_cache_dir = *cache / "webkit",
    };
}

Result<ApplicationContext> make_application_context_on_own_thread() {
    constexpr std::size_t kStackBytes = 8 * 1024 * 1024;
    std::optional<Result<ApplicationContext>> context;
    // context is written by the thread and read only after the join inside
    // run_on_thread_with_stack. When the thread cannot be started, the work has not run and the
    // function fails before context is read.
    auto ran = run_on_thread_with_stack(kStackBytes, [&] { context = make_application_context(); });
    if (!ran) return fail(ran.error());
    return std::move(*context);
}

}  // namespace reelkit
