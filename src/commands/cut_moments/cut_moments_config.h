/*
 * Holds a parsed cut-moments request: the shared output settings plus each moment's source, point,
 * widening seconds and name.
 */
#pragma once
#include <string>
#include <vector>

#include "lib/args.h"

namespace reelkit {

struct TVideoMoment {
    std::string video;
    double value = 0;
    double before = 0;
    double after = 0;
    std::string name;
};

struct CutMomentsConfig {
    std::string filename_pattern;
    std::string format;
    std::string destination_folder;
    std::vector<TVideoMoment> moments;
};

Result<CutMomentsConfig> read_cut_moments_config(const ArgReader& reader, const json& args);

}  // namespace reelkit
