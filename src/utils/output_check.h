#pragma once
// The check an output must pass before its source may be deleted.
#include <filesystem>

#include "lib/app.h"
#include "utils/probe.h"

namespace reelkit {

// How far an output's duration may stray from its source's: max(1 s, 2 %).
double allowed_duration_gap(double source_seconds);

// The output opens as media, has a video stream when the source has one, and lasts as long as
// the source (within the allowed gap; not checked when the source's duration is unknown).
// Fails with a text that names the file and says the source was kept.
Status verify_output(const App& app, const std::filesystem::path& output,
                     const std::filesystem::path& source, const MediaMeta& source_meta);

}  // namespace reelkit
