/*
 * Implements the two steps of self-update. check_for_update fetches the manifest and turns a newer
 * release for this platform into an UpdateOffer. download_and_install streams that offer's file
 * into a temporary file beside the executable, verifies the signature and commits the file over
 * the executable. Both functions parse the public key from the settings. check_offer vets the
 * offer's URL and signature before any download, so an offer built elsewhere passes through the
 * same checks. The body is written, hashed and reported through DownloadEvents in a single pass.
 */
#include "updater/self_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updater/http_fetch.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/semver.h"
#include "utils/safe_output.h"

namespace reelkit::updater {
namespace {

// Received bytes are reported in pieces of at least this size (and the rest at the end), so a
// fast download does not flood the interface with one event per network read.
constexpr std::uint64_t kProgressPiece = 64 * 1024;

// max_redirects keeps the FetchLimits default; only the size limit differs between the manifest
// and the download.
FetchLimits limits_for(const UpdaterSettings& settings, std::uint64_t max_bytes) {
    return FetchLimits{.max_bytes = max_bytes,
                       .connect_timeout = settings.connect_timeout,
                       .stall_timeout = settings.stall_timeout};
}

// Must be called right after the failing call, before anything else can change errno.
std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// pread from offset 0 ignores the file position left by the download's writes; on EINTR the same
// read is retried.
Result<std::vector<std::uint8_t>> read_all(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(system_error("cannot read the downloaded update"));
        }
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
        offset += got;
    }
}

// What the offer carries must be usable before anything is downloaded.
Result<MinisignSignature> check_offer(const UpdateOffer& offer) {
    if (auto refused = refuse_url(offer.url)) return fail("the update's address " + *refused);
    return parse_signature(offer.signature);
}

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
    // An empty endpoint disables updates before the key or the version is checked.
    if (settings.endpoint.empty()) return std::nullopt;
    // The key is parsed only so that a bad setting fails early; the result is dropped and parsed
    // again when installing.
    if (auto key = parse_public_key(settings.public_key); !key) return fail(key.error());
    auto current = parse_semantic_version(settings.current_version);
    if (!current) {
        return fail("the running version \"" + settings.current_version +
                    "\" is not a semantic version");
    }
    std::string body;
    // The manifest is collected in memory and bounded by max_manifest_bytes, because http_get
    // stops the transfer past that size.
    const FetchSink sink{.started = {}, .piece = [&](std::span<const std::uint8_t> piece) {
                             body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                             return Status{};
                         }};
    auto status =
        http_get(settings.endpoint, limits_for(settings, settings.max_manifest_bytes), sink);
    if (!status) return fail(status.error());
    if (*status != 200) return std::nullopt;  // 204: nothing new

    auto manifest = parse_manifest(body);
    if (!manifest) return fail(manifest.error());
    // An equal or older version offers nothing; e.g. with 1.4.0 running, a manifest of 1.4.0-rc.1
    // is older because a pre-release sorts below its release.
    if (manifest->semantic <= *current) return std::nullopt;
    auto artifact = manifest->platforms.find(std::string(this_platform()));
    if (artifact == manifest->platforms.end()) {
        return fail("the release " + manifest->version + " has no build for " +
                    std::string(this_platform()));
    }
    UpdateOffer offer{.version = manifest->version,
                      .current_version = settings.current_version,
                      .notes = manifest->notes,
                      .pub_date = manifest->pub_date,
                      .url = artifact->second.url,
                      .signature = artifact->second.signature};
    if (auto usable = check_offer(offer); !usable) return fail(usable.error());
    return offer;
}

Status download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                            const DownloadEvents& events) {
    auto key = parse_public_key(settings.public_key);
    if (!key) return fail(key.error());
    auto signature = check_offer(offer);
    if (!signature) return fail(signature.error());

    // The executable's mode is read before any network work, so a missing executable fails early
    // and its permission bits are at hand for the install.
    struct stat installed {};
    if (::stat(settings.executable.c_str(), &installed) != 0) {
        return fail(system_error("cannot read " + settings.executable.string()));
    }
    // The temporary file sits in the executable's own directory, so the commit replaces the
    // executable within a single directory.
    remove_stale_temporaries(settings.executable.parent_path());
    auto temporary = TempFile::create(settings.executable, "update.part");
    if (!temporary) return fail("cannot store the update: " + temporary.error());

    FileHasher hasher;
    std::uint64_t unreported = 0;
    const FetchSink sink{.started =
                             [&](std::optional<std::uint64_t> length) {
                                 if (events.started) events.started(length);
                                 return Status{};
                             },
                         .piece = [&](std::span<const std::uint8_t> piece) -> Status {
                             const std::string_view bytes(
                                 reinterpret_cast<const char*>(piece.data()), piece.size());
                             if (auto ok = write_all(temporary->fd(), bytes); !ok) {
                                 return fail("cannot write the update: " + ok.error());
                             }
                             hasher.update(piece);
                             unreported += piece.size();
                             // e.g. with 16 KiB pieces, every fourth piece reports 65536; whatever
                             // remains below the threshold is reported after the download.
                             if (unreported >= kProgressPiece) {
                                 if (events.progress) events.progress(unreported);
                                 unreported = 0;
                             }
                             return {};
                         }};
    auto status = http_get(offer.url, limits_for(settings, settings.max_download_bytes), sink);
    if (!status) return fail(status.error());
    if (*status != 200) {
        return fail(offer.url + " answered HTTP " + std::to_string(*status) + " without a file");
    }
    // finished fires only after a successful 200, so it means every byte arrived, not that the
    // file is verified.
    if (unreported > 0 && events.progress) events.progress(unreported);
    if (events.finished) events.finished();

    Status verified;
    // The "ED" kind uses the digest built during the download; the whole-file kind reads the
    // temporary file back from disk.
    if (signature->message == SignedMessage::FileHash) {
        const auto digest = hasher.finish();
        verified = verify_signature(*key, *signature, digest);
    } else {
        auto whole = read_all(temporary->fd());
        if (!whole) return fail(whole.error());
        verified = verify_signature(*key, *signature, *whole);
    }
    if (!verified) return verified;

    // Copies the permission, setuid, setgid and sticky bits from the installed file, so the new
    // file gets the same mode as the old one.
    if (::fchmod(temporary->fd(), installed.st_mode & 07777) != 0) {
        return fail(system_error("cannot make the update executable"));
    }
    // Reached only after verification has passed; any earlier return leaves the executable as it
    // was.
    auto committed = temporary->commit(settings.executable, Replace::Allowed);
    if (!committed) return fail("cannot install the update: " + committed.error());
    return {};
}

}  // namespace reelkit::updater
