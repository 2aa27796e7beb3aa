/*
 * Starts a private Xvfb server for a test and counts viewable windows with a given title on a
 * display. The constructor retries start() up to three times, stopping and dropping the server
 * from each failed try. start() reads the display number through a pipe, then checks the socket
 * and a root-window query before it sets display_. On failure display_ stays empty and problem_
 * holds the last reason.
 */
#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "lib/unique_fd.h"
#include "test_support.h"

namespace reelkit::test {

XvfbDisplay::XvfbDisplay() {
    if (which("Xvfb").empty()) {
        problem_ = "Xvfb is not installed (apt-get install xvfb)";
        return;
    }
    // A display number freed by a server that was killed can be reported before it is usable
    // again; such a server is replaced.
    for (int attempt = 0; attempt < 3 && !start(); ++attempt) {
        if (server_) server_->signal(SIGTERM);
        server_.reset();
    }
}

XvfbDisplay::~XvfbDisplay() {
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(30));
}

bool XvfbDisplay::start() {
    // Cleared first so that a failed retry leaves ready() false.
    display_.clear();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        problem_ = "pipe failed";
        return false;
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    server_ = std::make_unique<WindowProcess>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(write_end.get()), "-nolisten", "tcp",
                                 "-screen", "0", "1600x1000x24"},
        EnvChanges{}, write_end.get());
    // Closing the parent's copy lets read() see end-of-file once no other process holds the write
    // end, instead of poll waiting out its timeout.
    write_end.reset();
    // Xvfb writes the display number once it accepts connections (hang guard: 30 s).
    std::string number;
    pollfd fd{read_end.get(), POLLIN, 0};
    // Each poll waits up to 30 s; reading stops at the first newline, on a timeout, or on
    // end-of-file or an error.
    while (number.find('\n') == std::string::npos && ::poll(&fd, 1, 30000) > 0) {
        char chunk[16];
        const ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        number.append(chunk, static_cast<std::size_t>(n));
    }
    if (number.find('\n') == std::string::npos) {
        problem_ = "Xvfb did not start";
        return false;
    }
    // For example "7\n" becomes "7", which gives the display ":7".
    number.erase(number.find('\n'));
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number)) {
        problem_ = "Xvfb reported display " + number + " but has no socket for it";
        return false;
    }
    if (run_command("xwininfo", {"-display", ":" + number, "-root"}).exit_code != 0) {
        problem_ = "display :" + number + " does not answer";
        return false;
    }
    display_ = ":" + number;
    return true;
}

int viewable_windows_titled(const std::string& display, const std::string& title) {
    auto tree = run_command("xwininfo", {"-display", display, "-root", "-tree"});
    std::istringstream lines(tree.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Matches tree lines such as `0x1200003 "Title": (...)`, whose first field is the window
        // id.
        if (line.find("\"" + title + "\": (") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string id;
        fields >> id;
        auto info = run_command("xwininfo", {"-display", display, "-id", id});
        // Each match costs one more xwininfo run, and only windows reported as viewable are
        // counted.
        if (info.out.find("Map State: IsViewable") != std::string::npos) ++count;
    }
    return count;
}

}  // namespace reelkit::test
