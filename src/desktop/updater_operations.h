#pragma once
// The interface's updater: `plugin:updater|check` and `plugin:updater|download_and_install`,
// driven by the release endpoint and public key compiled into this build. The download's
// progress goes to the calling connection alone, as "updater:download" events.
#include <vector>

#include "lib/dispatcher.h"

namespace reelkit::desktop {

inline constexpr std::string_view kUpdaterDownloadEvent = "updater:download";

std::vector<Command> updater_operations();

}  // namespace reelkit::desktop
