/*
 * Reads request lines from a descriptor, parses each into a command call and hands it to the
 * dispatcher. Every answer and event is encoded as one JSON line and queued on a single
 * LineWriter. Progress events carry a replace key, so the writer may drop ones that a newer event
 * supersedes. After input ends, the host waits for running tasks so that late responders still
 * find the writer.
 */
#include "lib/stdio_host.h"

#include "lib/app.h"
#include "lib/line_reader.h"
#include "lib/line_writer.h"
#include "lib/wire_protocol.h"

namespace reelkit {

int run_stdio_host(int in_fd, int out_fd, const CommandSurface& surface, Launcher launcher,
                   PathServices paths) {
    LineWriter writer(out_fd);
    // Captures the writer by reference. The writer outlives the App and every responder because it
    // is declared first and the loop ends with wait_idle.
    auto emitter = [&writer](std::string_view name, const json& payload) {
        if (auto key = progress_replace_key(name, payload)) {
            writer.push_replaceable(encode_event(name, payload), std::move(*key));
        } else {
            writer.push(encode_event(name, payload));
        }
    };
    App app(emitter, std::move(launcher), paths);
    if (surface.install_state) surface.install_state(app);
    const Dispatcher dispatcher(surface.commands);
    LineReader reader(in_fd, kMaxRequestLine);
    while (auto line = reader.next()) {
        if (line->too_long) {
            // Refused with a null id, since the over-long line was not read.
            writer.push(encode_answer(nullptr, fail(std::string(kRequestTooLongText))));
            continue;
        }
        if (is_blank_line(line->text)) continue;
        auto request = parse_request(line->text);
        if (!request) {
            // Answered with the id when it could be read, so the caller can match it.
            writer.push(encode_answer(request.error().id, fail(request.error().text)));
            continue;
        }
        Responder respond = [&writer, id = request->id](Result<json> answer) {
            writer.push(encode_answer(id, answer));
        };
        // Copied before the move below, so the not-found text still has the command's name.
        const std::string name = request->cmd;
        CommandCall call{std::move(request->cmd),
                         std::move(request->args),
                         std::move(request->repeated_key),
                         respond,
                         {}};
        if (!dispatcher.dispatch(app, std::move(call))) respond(fail(command_not_found_text(name)));
    }
    app.runtime().wait_idle();
    return 0;
}

}  // namespace reelkit
