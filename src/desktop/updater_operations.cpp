/*
 * Builds the two updater commands, which share one PendingUpdate and one settings snapshot. The
 * check command asks the release endpoint and stores what comes back, replacing the earlier offer
 * even when nothing is offered. The download_and_install command installs that stored offer and
 * sends download progress to the calling connection alone. The settings are read once, when the
 * table is built, from compiled-in constants and running_executable(). A mutex guards the offer
 * between concurrent tasks, an atomic flag lets one install run at a time, and a successful
 * install clears the offer.
 */
#include "desktop/updater_operations.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/process_control.h"
#include "lib/identity.h"
#include "update_settings.h"
#include "updater/self_update.h"

namespace reelkit::desktop {
namespace {

using updater::UpdateOffer;

updater::UpdaterSettings compiled_in_settings() {
    return updater::UpdaterSettings{
        .endpoint = std::string(build_settings::kUpdateEndpoint),
        .public_key = std::string(build_settings::kUpdatePublicKey),
        .current_version = std::string(identity::kVersion),
        .executable = running_executable(),
    };
}

// The offer of the latest check, which download_and_install installs.
class PendingUpdate {
  public:
    // A check that finds no update, or a successful install, passes nullopt, so a later install
    // fails until the next check stores an offer.
    void offer(std::optional<UpdateOffer> offer) {
        std::lock_guard lock(mutex_);
        offer_ = std::move(offer);
    }
    // Returns a copy taken under the lock, so install keeps a stable offer even if a concurrent
    // check replaces the stored one.
    std::optional<UpdateOffer> current() const {
        std::lock_guard lock(mutex_);
        return offer_;
    }
    // One install at a time.
    bool begin_install() { return !installing_.exchange(true); }
    void end_install() { installing_ = false; }

  private:
    mutable std::mutex mutex_;
    std::optional<UpdateOffer> offer_;
    std::atomic<bool> installing_ = false;
};

json offer_json(const UpdateOffer& offer) {
    return json{{"version", offer.version},
                {"currentVersion", offer.current_version},
                {"date", offer.pub_date},
                {"body", offer.notes}};
}

// The channel the interface names in `onEvent` (a number or a text); null when it names none.
Result<json> read_channel(const ArgReader& reader, const json& args) {
    // No arguments at all means no channel, as does a missing or null onEvent.
    if (args.is_null()) return json(nullptr);
    if (auto ok = reader.require_object(args, ""); !ok) return fail(ok.error());
    auto it = args.find("onEvent");
    if (it == args.end() || it->is_null()) return json(nullptr);
    if (!it->is_number_integer() && !it->is_string()) {
        return fail(reader.error("onEvent", "must be a whole number or a text"));
    }
    return *it;
}

// The install flag is cleared whether the download succeeds or fails, so a failed install can be
// retried; the offer is dropped only on success.
Result<json> install(PendingUpdate& pending, const updater::UpdaterSettings& settings,
                     const json& channel, const EventEmitter& to_caller) {
    auto offer = pending.current();
    if (!offer) return fail("there is no update to install: check for one first");
    if (!pending.begin_install()) return fail("the update is already being installed");
    // Each event carries the channel and its kind; data is left out when null. For example,
    // Finished on channel 5 sends {"channel":5,"event":"Finished"}.
    auto send = [&](std::string_view kind, json data) {
        if (!to_caller) return;
        json payload{{"channel", channel}, {"event", kind}};
        if (!data.is_null()) payload["data"] = std::move(data);
        to_caller(kUpdaterDownloadEvent, payload);
    };
    const updater::DownloadEvents events{
        .started =
            [&](std::optional<std::uint64_t> length) {
                json data = json::object();
                if (length) data["contentLength"] = *length;
                send("Started", std::move(data));
            },
        .progress =
            [&](std::uint64_t piece) {
                send("Progress", {{"chunkLength", piece}});
            },
        .finished = [&] { send("Finished", nullptr); },
    };
    // The event callbacks capture send, and through it channel and to_caller, by reference, so
    // they are valid only while this call runs.
    Status installed = updater::download_and_install(settings, *offer, events);
    pending.end_install();
    if (!installed) return fail(installed.error());
    pending.offer(std::nullopt);
    return json(nullptr);
}

}  // namespace

std::vector<Command> updater_operations() {
    auto pending = std::make_shared<PendingUpdate>();
    // Read now: the path of the executable must be known before an update replaces the file.
    auto settings = std::make_shared<const updater::UpdaterSettings>(compiled_in_settings());
    return {
        make_command(
            "plugin:updater|check", RunMode::Task,
            [](const ArgReader& reader, const json& args) -> Result<bool> {
                // The bool is a placeholder that the body ignores; only a null or object argument
                // is accepted.
                if (args.is_null()) return true;
                if (auto ok = reader.require_object(args, ""); !ok) return fail(ok.error());
                return true;
            },
            [pending, settings](App&, const bool&) -> Result<json> {
                auto offer = updater::check_for_update(*settings);
                if (!offer) return fail(offer.error());
                // Stored even when empty, so an older offer cannot be installed after a check that
                // found nothing.
                pending->offer(*offer);
                if (!*offer) return json(nullptr);
                return offer_json(**offer);
            }),
        make_caller_command(
            "plugin:updater|download_and_install", RunMode::Task, read_channel,
            [pending, settings](App&, const json& channel, const EventEmitter& to_caller) {
                return install(*pending, *settings, channel, to_caller);
            }),
    };
}

}  // namespace reelkit::desktop
