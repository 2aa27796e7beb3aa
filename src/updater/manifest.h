#pragma once
// The release manifest at the release endpoint:
//
//   {"version": "1.4.0", "notes": "…", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of .minisig>"}}}
//
// "notes" and "pub_date" may be absent; "platforms" may name other platforms too.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "updater/semver.h"

namespace reelkit::updater {

struct PlatformArtifact {
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

struct ReleaseManifest {
    std::string version;  // as written
    SemanticVersion semantic;
    std::string notes;
    std::string pub_date;
    std::map<std::string, PlatformArtifact> platforms;
};

Result<ReleaseManifest> parse_manifest(std::string_view text);

// The platform name of this build in the manifest: "linux-x86_64", "linux-aarch64".
std::string_view this_platform();

}  // namespace reelkit::updater
