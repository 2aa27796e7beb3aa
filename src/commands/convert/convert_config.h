#pragma once
#include <string>
#include <vector>

#include "lib/args.h"

namespace reelkit {

struct ConvertConfig {
    std::string filename_pattern;
    std::string format;
    std::vector<std::string> source_videos;
    std::string destination_folder;
    bool remove_originals = false;
};

// Reads the "config" argument: an object with all five fields, or an array of them in
// declaration order.
Result<ConvertConfig> read_convert_config(const ArgReader& reader, const json& args);

}  // namespace reelkit
