/*
 * Parses the release manifest JSON into a ReleaseManifest and turns the first problem found into
 * an error that names the offending member. The version is validated through
 * parse_semantic_version, and both its text and parsed form are kept. text_member performs the
 * same type checks for top-level members and for each platform entry.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

namespace reelkit::updater {
namespace {

using json = nlohmann::json;

// where is a dotted prefix such as "platforms.<name>." so that messages name the full path. A null
// member counts as absent: an optional one becomes the empty string and a required one fails.
Result<std::string> text_member(const json& object, const std::string& where, const char* key,
                                bool required) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) return fail("the release manifest has no \"" + where + key + "\"");
        return std::string();
    }
    if (!it->is_string()) {
        return fail("\"" + where + key + "\" of the release manifest must be a text");
    }
    return it->get<std::string>();
}

}  // namespace

// Chosen at compile time from the target architecture; "linux-unknown" matches no platform entry
// unless a manifest names it.
std::string_view this_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<ReleaseManifest> parse_manifest(std::string_view text) {
    // The non-throwing overload: text that is not valid JSON yields a discarded value instead of
    // an exception.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) return fail("the release manifest is not JSON");
    if (!document.is_object()) return fail("the release manifest is not a JSON object");
    ReleaseManifest out;
    auto version = text_member(document, "", "version", true);
    if (!version) return fail(version.error());
    auto semantic = parse_semantic_version(*version);
    if (!semantic) {
        return fail("the release manifest's version \"" + *version +
                    "\" is not a semantic version");
    }
    out.version = std::move(*version);
    out.semantic = std::move(*semantic);
    auto notes = text_member(document, "", "notes", false);
    if (!notes) return fail(notes.error());
    out.notes = std::move(*notes);
    auto pub_date = text_member(document, "", "pub_date", false);
    if (!pub_date) return fail(pub_date.error());
    out.pub_date = std::move(*pub_date);

    auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) {
        return fail("the release manifest has no \"platforms\" object");
    }
    // Every entry is validated, including those for other platforms, so one malformed entry
    // rejects the whole manifest.
    for (const auto& [name, entry] : platforms->items()) {
        const std::string where = "platforms." + name + ".";
        if (!entry.is_object()) return fail("\"platforms." + name + "\" must be an object");
        auto url = text_member(entry, where, "url", true);
        if (!url) return fail(url.error());
        auto signature = text_member(entry, where, "signature", true);
        if (!signature) return fail(signature.error());
        out.platforms.emplace(name, PlatformArtifact{std::move(*url), std::move(*signature)});
    }
    return out;
}

}  // namespace reelkit::updater
