// The self-updater against a release server on loopback, with artifacts signed by the real
// minisign tool. Every install targets a copy of the executable in a temporary folder.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "release_server.h"
#include "test_support.h"
#include "updater/self_update.h"
#include "updater/semver.h"

namespace reelkit::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using updater::UpdaterSettings;

// In one read: the executables compared here are large, and a byte-wise read crawls under the
// sanitizers.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Sizing the string to the file first lets a single read fill it.
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line runs.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(const std::string& bytes) {
    // g_base64_encode returns memory owned by glib, so it is copied into a std::string and then
    // released with g_free.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, and different seeds (7, 1, 3 below) give
    // different contents.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // Each 32-bit draw is cut to its low byte by the char cast.
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A minisign key pair made by the real tool, without a password.
class SigningKey {
  public:
    explicit SigningKey(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        // -G makes the key pair, -W leaves the secret key without a password so signing needs no
        // input, and -p and -s name the two files.
        auto made = run_command(
            "minisign", {"-G", "-W", "-p", public_file().string(), "-s", secret_file().string()});
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    // As the build setting carries it: Base64 of the public-key file.
    std::string public_base64() const { return base64(read_bytes(public_file())); }

    // The signature file of `bytes` (written to a scratch file and signed there).
    std::string signature_file(const std::string& bytes, bool legacy = false) const {
        // Every call overwrites the same scratch artifact and signature files, so the signature is
        // read back before the next call can replace it.
        const fs::path file = dir_ / "artifact";
        write_bytes(file, bytes);
        // -S signs the file given by -m into the file given by -x, and -t sets the trusted comment
        // that the signature covers.
        std::vector<std::string> args = {"-S",
                                         "-s",
                                         secret_file().string(),
                                         "-m",
                                         file.string(),
                                         "-x",
                                         (dir_ / "artifact.minisig").string(),
                                         "-t",
                                         "reelkit release"};
        // -l makes a legacy signature of the file itself rather than of its hash. The
        // InstallsUpdate cases run with both kinds.
        if (legacy) args.push_back("-l");
        auto signed_ = run_command("minisign", args);
        EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
        return read_bytes(dir_ / "artifact.minisig");
    }

  private:
    fs::path public_file() const { return dir_ / "key.pub"; }
    fs::path secret_file() const { return dir_ / "key.sec"; }
    fs::path dir_;
};

// A port on loopback where nothing listens (just closed).
int closed_port() {
    // Binding to port 0 makes the system choose a free loopback port, getsockname reads the chosen
    // port back, and closing the socket leaves nothing listening there, so a connection to it is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// What the download reported.
struct Reported {
    // One entry per started event: the announced length, or nullopt when the server gave none.
    std::vector<std::optional<std::uint64_t>> started;
    std::uint64_t progress_bytes = 0;
    int finished = 0;
    std::vector<std::string> order;  // "Started", "Progress", "Finished" with repeats folded

    // The callbacks capture this, so the Reported must outlive the download that calls them.
    updater::DownloadEvents events() {
        return {.started =
                    [this](std::optional<std::uint64_t> length) {
                        started.push_back(length);
                        note("Started");
                    },
                .progress =
                    [this](std::uint64_t piece) {
                        progress_bytes += piece;
                        note("Progress");
                    },
                .finished =
                    [this] {
                        ++finished;
                        note("Finished");
                    }};
    }
    void note(const std::string& kind) {
        // Runs of the same kind fold into one entry, so Started, Progress, Progress, Finished is
        // recorded as Started, Progress, Finished.
        if (order.empty() || order.back() != kind) order.push_back(kind);
    }
};

class UpdaterTest : public testing::Test {
  protected:
    // Installs target a copy of the real binary, and installed_ keeps its bytes so
    // expect_untouched can compare against them.
    void SetUp() override {
        fs::create_directories(app_dir_);
        fs::copy_file(REELKIT_BINARY, executable_);
        installed_ = read_bytes(executable_);
    }

    // current_version 1.3.3 is the version every manifest is compared with. The endpoint is plain
    // HTTP on loopback and is accepted, while the EndpointNotHttps case shows that a plain HTTP
    // address on another host is refused.
    UpdaterSettings settings() const {
        return UpdaterSettings{.endpoint = server_.url("/reelkit/latest.json"),
                               .public_key = key_.public_base64(),
                               .current_version = "1.3.3",
                               .executable = executable_};
    }

    // A manifest offering `version` with the artifact at `/download/reelkit`.
    void publish(const std::string& version, const std::string& signature_file,
                 std::optional<std::string> url = std::nullopt) {
        // The manifest's signature field carries the whole minisign signature file in Base64, and
        // url defaults to this server's artifact path.
        json manifest{{"version", version},
                      {"notes", "Faster previews"},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", url.value_or(server_.url("/download/reelkit"))},
                          {"signature", base64(signature_file)}}}}}};
        // Each publish replaces the manifest that was served before.
        server_.serve("/reelkit/latest.json", CannedResponse::ok(manifest.dump()));
    }
    void publish_artifact(CannedResponse response) {
        server_.serve("/download/reelkit", std::move(response));
    }

    // The installed file is the one that was there, and nothing else was left beside it.
    void expect_untouched() const {
        // The bytes are compared with == so that a mismatch does not print megabytes of file.
        EXPECT_TRUE(read_bytes(executable_) == installed_) << "the executable was changed";
        // A single entry also shows that no temporary or backup file was left in the folder.
        EXPECT_EQ(sorted_names_in(app_dir_), std::vector<std::string>{"reelkit"});
    }

    TempDir dir_;
    // The key files sit under dir_/key, outside app_dir_, so they never show up in the folder
    // listings.
    SigningKey key_{dir_ / "key"};
    // This constructor throws when the server cannot listen.
    ReleaseServer server_;
    const fs::path app_dir_ = dir_ / "app";
    const fs::path executable_ = app_dir_ / "reelkit";
    std::string installed_;
    // 1536 × 1024 + 123 = 1,572,987 bytes. That is more than the 1 MiB download limit and more
    // than the 1 MiB tmpfs used below.
    const std::string artifact_ = random_bytes(1536 * 1024 + 123, 7);
};

// --- an update that installs -----------------------------------------------------------------

class InstallsUpdate : public UpdaterTest, public testing::WithParamInterface<bool> {};

TEST_P(InstallsUpdate, NewerVersionReplacesTheExecutableWithTheSignedFile) {
    const bool legacy = GetParam();
    // An unusual mode is set so the test can check that the installed file keeps it.
    fs::permissions(executable_, fs::perms(0750));
    publish("1.4.0", key_.signature_file(artifact_, legacy));
    publish_artifact(CannedResponse::ok(artifact_));

    // The result is either an error text or an optional offer, so the test checks both levels:
    // first that there was no error, then that an offer came.
    auto offer = updater::check_for_update(settings());
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "1.4.0");
    EXPECT_EQ((*offer)->current_version, "1.3.3");
    EXPECT_EQ((*offer)->notes, "Faster previews");
    EXPECT_EQ((*offer)->pub_date, "2026-12-01T10:00:00Z");

    Reported reported;
    auto installed = updater::download_and_install(settings(), **offer, reported.events());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(read_bytes(executable_) == artifact_) << "the new file is not in place";
    // The replaced executable has kept the 0750 mode set above.
    EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0750));
    EXPECT_EQ(sorted_names_in(app_dir_), std::vector<std::string>{"reelkit"});
    EXPECT_EQ(reported.order, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // The one start carries the Content-Length that libsoup sent for the body.
    EXPECT_EQ(reported.started, (std::vector<std::optional<std::uint64_t>>{artifact_.size()}));
    EXPECT_EQ(reported.progress_bytes, artifact_.size());
}

// The test names use the parameter, so the two kinds show up as Legacy and Prehashed.
INSTANTIATE_TEST_SUITE_P(SignatureKinds, InstallsUpdate, testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "Legacy" : "Prehashed"; });

TEST_F(UpdaterTest, UnannouncedLengthStartsWithoutOneAndStillInstalls) {
    publish("2.0.0", key_.signature_file(artifact_));
    // Read to the end of the connection: no Content-Length.
    publish_artifact(
        CannedResponse::raw_bytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + artifact_));
    auto offer = updater::check_for_update(settings());
    ASSERT_TRUE(offer && *offer);
    Reported reported;
    auto installed = updater::download_and_install(settings(), **offer, reported.events());
    ASSERT_TRUE(installed) << installed.error();
    // The started event reports no length, yet the progress events still add up to the whole file.
    EXPECT_EQ(reported.started, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
    EXPECT_EQ(reported.progress_bytes, artifact_.size());
    EXPECT_TRUE(read_bytes(executable_) == artifact_);
}

// --- nothing offered -------------------------------------------------------------------------

struct NoOfferCase {
    std::string name;
    // A version that is set gets published with a valid signature, so only the version comparison
    // can refuse it.
    std::optional<std::string> version;  // none: the endpoint answers 204
};

class OffersNothing : public UpdaterTest, public testing::WithParamInterface<NoOfferCase> {};

TEST_P(OffersNothing, CheckAnswersNoUpdate) {
    if (GetParam().version) {
        publish(*GetParam().version, key_.signature_file(artifact_));
    } else {
        server_.serve("/reelkit/latest.json", CannedResponse::status_only(204));
    }
    auto offer = updater::check_for_update(settings());
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer);
    // One manifest request and no download request: a check that offers nothing never fetches the
    // artifact.
    EXPECT_EQ(server_.requests("/reelkit/latest.json"), 1);
    EXPECT_EQ(server_.requests("/download/reelkit"), 0);
}

// 1.3.3-rc.1 ranks below 1.3.3 by precedence, and the build metadata in 1.3.3+linux.2 is ignored,
// so that version equals the running one.
INSTANTIATE_TEST_SUITE_P(Cases, OffersNothing,
                         testing::Values(NoOfferCase{"NoContent", std::nullopt},
                                         NoOfferCase{"SameVersion", "1.3.3"},
                                         NoOfferCase{"LowerVersion", "1.2.10"},
                                         NoOfferCase{"PreReleaseOfTheRunningVersion", "1.3.3-rc.1"},
                                         NoOfferCase{"SameVersionOtherBuild", "1.3.3+linux.2"}),
                         [](const auto& named) { return named.param.name; });

// With the endpoint empty, the check makes no request and offers nothing, and an empty public key
// does not make it fail.
TEST_F(UpdaterTest, WithoutAnEndpointNothingIsAskedAndNothingOffered) {
    UpdaterSettings unset = settings();
    unset.endpoint.clear();
    unset.public_key.clear();
    auto offer = updater::check_for_update(unset);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer);
    EXPECT_EQ(server_.requests("/reelkit/latest.json"), 0);
}

// --- a check that fails ----------------------------------------------------------------------

struct CheckFailure {
    std::string name;
    // arrange may change the manifest on the server, the settings passed to the check, or both.
    std::function<void(UpdaterTest&, ReleaseServer&, UpdaterSettings&)> arrange;
    std::string error;  // part of the error text
};

// The using declarations make these protected members public, so the arrange lambdas outside the
// class can reach them after casting the fixture to CheckFails.
class CheckFails : public UpdaterTest, public testing::WithParamInterface<CheckFailure> {
  public:
    using UpdaterTest::artifact_;
    using UpdaterTest::key_;
    using UpdaterTest::publish;
};

TEST_P(CheckFails, WithAClearErrorAndNothingInstalled) {
    UpdaterSettings chosen = settings();
    GetParam().arrange(*this, server_, chosen);
    auto offer = updater::check_for_update(chosen);
    ASSERT_FALSE(offer) << "no error";
    // The expected error only needs to appear somewhere inside the full error text.
    EXPECT_NE(offer.error().find(GetParam().error), std::string::npos) << offer.error();
    // A check that fails must leave the executable and its folder as they were.
    expect_untouched();
}

void serve_manifest(ReleaseServer& server, const std::string& body) {
    server.serve("/reelkit/latest.json", CannedResponse::ok(body));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFails,
    testing::Values(
        CheckFailure{"NotJson",
                     [](auto&, ReleaseServer& s, auto&) { serve_manifest(s, "<html>oops"); },
                     "the release manifest is not JSON"},
        CheckFailure{"VersionNotSemantic",
                     [](auto&, ReleaseServer& s, auto&) {
                         // "1.4" has no patch number.
                         serve_manifest(s, R"({"version": "1.4", "platforms": {}})");
                     },
                     "version \"1.4\" is not a semantic version"},
        CheckFailure{
            "NoPlatforms",
            [](auto&, ReleaseServer& s, auto&) { serve_manifest(s, R"({"version": "1.4.0"})"); },
            "no \"platforms\" object"},
        CheckFailure{"NoBuildForThisPlatform",
                     [](auto&, ReleaseServer& s, auto&) {
                         // The only build is for another platform, so the error names the platform
                         // the updater looked for.
                         serve_manifest(s, R"({"version": "1.4.0", "platforms": {"darwin-x86_64":
                             {"url": "https://example.com/r", "signature": ""}}})");
                     },
                     "has no build for linux-"},
        CheckFailure{"DownloadNotHttps",
                     [](UpdaterTest& test, auto&, auto&) {
                         // The cast is valid because the fixture that runs these cases is a
                         // CheckFails.
                         auto& c = static_cast<CheckFails&>(test);
                         c.publish("1.4.0", c.key_.signature_file(c.artifact_),
                                   "http://releases.example.com/reelkit");
                     },
                     "\"http://releases.example.com/reelkit\" is not an HTTPS address"},
        CheckFailure{"EndpointNotHttps",
                     [](auto&, auto&, UpdaterSettings& settings) {
                         settings.endpoint = "http://releases.example.com/reelkit/latest.json";
                     },
                     "is not an HTTPS address"},
        CheckFailure{"SignatureOfTheWrongLength",
                     [](UpdaterTest& test, auto&, auto&) {
                         auto& c = static_cast<CheckFails&>(test);
                         std::string file = c.key_.signature_file(c.artifact_);
                         // The first newline ends the untrusted comment line. Cutting four Base64
                         // digits from inside the next line makes its decoded value three bytes
                         // shorter.
                         file.erase(file.find('\n') + 5, 4);  // 4 Base64 digits fewer
                         c.publish("1.4.0", file);
                     },
                     "the signature line must be Base64 of 74 bytes"},
        CheckFailure{"ServerError",
                     [](auto&, ReleaseServer& s, auto&) {
                         s.serve("/reelkit/latest.json", CannedResponse::status_only(500));
                     },
                     "answered HTTP 500"},
        CheckFailure{"RedirectLoop",
                     [](auto&, ReleaseServer& s, auto&) {
                         // The redirect points back at the same path, so following it repeats
                         // until the updater's redirect limit ends the loop.
                         s.serve("/reelkit/latest.json",
                                 CannedResponse::redirect(302, "/reelkit/latest.json"));
                     },
                     "too many redirects"},
        CheckFailure{"Unreachable",
                     [](auto&, auto&, UpdaterSettings& settings) {
                         // The connection is refused, and the error names the address it tried.
                         settings.endpoint = "http://127.0.0.1:" + std::to_string(closed_port()) +
                                             "/reelkit/latest.json";
                     },
                     "cannot download http://127.0.0.1:"},
        CheckFailure{"ManifestOverItsLimit",
                     [](auto&, ReleaseServer& s, auto&) {
                         // Two MiB of spaces is also not valid JSON, yet the expected error is
                         // about size, which shows the limit is checked before the text is parsed.
                         serve_manifest(s, std::string(2 * 1024 * 1024, ' '));
                     },
                     "is larger than 1048576 bytes"},
        CheckFailure{"MalformedPublicKey",
                     [](auto&, auto&, UpdaterSettings& settings) {
                         // The text is Base64 of a file that does have two lines, but the second
                         // one is too short to be a minisign public key.
                         settings.public_key = base64("untrusted comment: x\nAAAA\n");
                     },
                     "the update public key is not a minisign public key"}),
    [](const auto& named) { return named.param.name; });

// --- an install that fails leaves the executable as it was -----------------------------------

struct InstallFailure {
    std::string name;
    // Publishes a manifest (signature) and an artifact for 1.4.0.
    std::function<void(UpdaterTest&)> arrange;
    std::string error;
};

class InstallFails : public UpdaterTest, public testing::WithParamInterface<InstallFailure> {
  public:
    using UpdaterTest::artifact_;
    using UpdaterTest::key_;
    using UpdaterTest::publish;
    using UpdaterTest::publish_artifact;
    using UpdaterTest::server_;
};

// Unlike CheckFails, these cases must pass the check and offer 1.4.0, so every failure comes from
// download_and_install.
TEST_P(InstallFails, WithAClearErrorAndTheExecutableUntouched) {
    GetParam().arrange(*this);
    auto offer = updater::check_for_update(settings());
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    Reported reported;
    auto installed = updater::download_and_install(settings(), **offer, reported.events());
    ASSERT_FALSE(installed) << "installed";
    EXPECT_NE(installed.error().find(GetParam().error), std::string::npos) << installed.error();
    expect_untouched();
}

// The cast is valid because every InstallFails case runs on an InstallFails fixture.
InstallFails& as_case(UpdaterTest& test) {
    return static_cast<InstallFails&>(test);
}

// The signature file with its trusted comment line replaced.
std::string with_trusted_comment(std::string file, const std::string& comment) {
    // The search starts at the end of the first line, so only the trusted comment line is changed.
    // Its text up to the next newline is replaced, which leaves the signature over it stale.
    const auto start = file.find("trusted comment: ", file.find('\n'));
    const auto end = file.find('\n', start);
    return file.replace(start, end - start, "trusted comment: " + comment);
}

// The announced length is chosen separately from the body, so a test can announce more or fewer
// bytes than it sends.
std::string raw_answer(std::size_t announced, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
           "\r\nConnection: close\r\n\r\n" + body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFails,
    testing::Values(
        InstallFailure{"SignatureOfAnotherFile",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           // The signature is valid but covers 1000 other bytes, so it fails
                           // against the downloaded artifact.
                           c.publish("1.4.0", c.key_.signature_file(random_bytes(1000, 1)));
                           c.publish_artifact(CannedResponse::ok(c.artifact_));
                       },
                       "signature does not match the downloaded file"},
        InstallFailure{"SignedWithAnotherKey",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           // The other key pair lives in its own temporary folder, so its files do
                           // not overwrite key_'s.
                           TempDir other_dir;
                           SigningKey other(other_dir / "other");
                           c.publish("1.4.0", other.signature_file(c.artifact_));
                           c.publish_artifact(CannedResponse::ok(c.artifact_));
                       },
                       "is signed with key"},
        InstallFailure{"TamperedTrustedComment",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           c.publish("1.4.0",
                                     with_trusted_comment(c.key_.signature_file(c.artifact_),
                                                          "reelkit release 9.9.9"));
                           c.publish_artifact(CannedResponse::ok(c.artifact_));
                       },
                       "trusted comment of the update's signature has been altered"},
        InstallFailure{"TruncatedFile",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           c.publish("1.4.0", c.key_.signature_file(c.artifact_));
                           // ok() sends a Content-Length that matches the shortened body, so the
                           // download itself succeeds and only the signature check fails.
                           c.publish_artifact(CannedResponse::ok(c.artifact_.substr(0, 1000000)));
                       },
                       "signature does not match the downloaded file"},
        InstallFailure{"ConnectionClosedBeforeTheAnnouncedLength",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           c.publish("1.4.0", c.key_.signature_file(c.artifact_));
                           // The server announces 1,572,987 bytes, sends 700,000 and closes the
                           // connection, so the download itself fails.
                           c.publish_artifact(CannedResponse::raw_bytes(
                               raw_answer(c.artifact_.size(), c.artifact_.substr(0, 700000))));
                       },
                       "cannot download"},
        InstallFailure{"MoreBytesThanAnnounced",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           c.publish("1.4.0", c.key_.signature_file(c.artifact_));
                           // The server announces 4096 bytes fewer than it sends. The expected
                           // error is a signature mismatch, not a download failure.
                           c.publish_artifact(CannedResponse::raw_bytes(
                               raw_answer(c.artifact_.size() - 4096, c.artifact_)));
                       },
                       "signature does not match the downloaded file"},
        InstallFailure{"ArtifactMissing",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           // With no artifact route, the server's default 404 answers the
                           // download.
                           c.publish("1.4.0", c.key_.signature_file(c.artifact_));
                       },
                       "answered HTTP 404"},
        InstallFailure{"RedirectToPlainHttp",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           c.publish("1.4.0", c.key_.signature_file(c.artifact_));
                           // The redirect target is plain HTTP on another host, so it is refused
                           // even though the first request was allowed.
                           c.publish_artifact(
                               CannedResponse::redirect(301, "http://releases.example.com/r"));
                       },
                       "\"http://releases.example.com/r\" is not an HTTPS address"},
        InstallFailure{"ServerGoneAfterTheCheck",
                       [](UpdaterTest& test) {
                           auto& c = as_case(test);
                           // The manifest still comes from the live server, so the check succeeds
                           // and only the download hits the closed port.
                           c.publish("1.4.0", c.key_.signature_file(c.artifact_),
                                     "http://127.0.0.1:" + std::to_string(closed_port()) + "/r");
                       },
                       "cannot download http://127.0.0.1:"}),
    [](const auto& named) { return named.param.name; });

TEST_F(UpdaterTest, DownloadOverItsLimitStopsAndLeavesTheExecutable) {
    publish("1.4.0", key_.signature_file(artifact_));
    publish_artifact(CannedResponse::ok(artifact_));
    UpdaterSettings limited = settings();
    // 1,048,576 bytes is below the 1,572,987-byte artifact, but the manifest is small enough to
    // pass the check.
    limited.max_download_bytes = 1024 * 1024;
    auto offer = updater::check_for_update(limited);
    ASSERT_TRUE(offer && *offer);
    // Empty events: nothing is reported during this download.
    auto installed = updater::download_and_install(limited, **offer, {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("is larger than 1048576 bytes"), std::string::npos)
        << installed.error();
    expect_untouched();
}

TEST_F(UpdaterTest, FullDiskLeavesTheExecutableAndNoPartialFile) {
    const fs::path small_dir = dir_ / "small";
    fs::create_directories(small_dir);
    // A 1 MiB tmpfs makes the disk fill partway through writing the 1.5 MiB artifact. The test is
    // skipped where mounting is not permitted.
    const auto small = ScopedMount::tmpfs(small_dir, "size=1m");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const fs::path executable = small_dir / "reelkit";
    // The old file already takes 200 KiB of the 1 MiB, and afterwards it must still be intact.
    const std::string old_bytes = random_bytes(200 * 1024, 3);
    write_bytes(executable, old_bytes);
    publish("1.4.0", key_.signature_file(artifact_));  // 1.5 MiB: more than the disk holds
    publish_artifact(CannedResponse::ok(artifact_));
    UpdaterSettings on_small = settings();
    on_small.executable = executable;
    auto offer = updater::check_for_update(on_small);
    ASSERT_TRUE(offer && *offer);
    auto installed = updater::download_and_install(on_small, **offer, {});
    ASSERT_FALSE(installed);
    // The system's text for a full disk has to reach the error.
    EXPECT_NE(installed.error().find("No space left on device"), std::string::npos)
        << installed.error();
    EXPECT_TRUE(read_bytes(executable) == old_bytes);
    // No partial download is left beside the old file.
    EXPECT_EQ(sorted_names_in(small_dir), std::vector<std::string>{"reelkit"});
}

// --- version order ---------------------------------------------------------------------------

TEST(SemanticVersion, OrdersByPrecedenceAndRefusesOtherTexts) {
    // Each is lower than the next.
    const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                                "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                                "1.0.0-rc.1",  "1.0.0",         "1.3.3",
                                                "1.3.10",      "1.10.0",        "2.0.0"};
    // Comparing each neighbouring pair checks the whole list's order without comparing every pair.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto lower = updater::parse_semantic_version(ascending[i]);
        auto higher = updater::parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    }
    // Build metadata does not take part in precedence, so the two versions compare equal.
    EXPECT_EQ(*updater::parse_semantic_version("1.4.0+build.7"),
              *updater::parse_semantic_version("1.4.0"));
    // Refused texts: a missing patch number, a prefix, leading zeros, an empty pre-release or
    // build part, an empty identifier, a trailing space, and a number too large to hold.
    for (const char* text : {"1.4", "v1.4.0", "01.4.0", "1.4.0-", "1.4.0-01", "1.4.0+", "1..0", "",
                             "1.4.0 ", "1.4.0-rc..1", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(updater::parse_semantic_version(text)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace reelkit::test
