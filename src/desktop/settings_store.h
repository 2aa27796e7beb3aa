#pragma once
// The interface's settings stores: JSON objects, one per file, in the application-data folder.
// A store is read from its file once (load) and kept in memory; set and friends change the
// memory only, save writes the whole object back. A save replaces the file atomically (a locked
// temporary beside it, flushed, then renamed), so a crash leaves the old file or the new one.
// A file that is not a JSON object is reported and never replaced: the user's settings are not
// silently lost.
//
// Thread-safe: every operation takes one short lock (a save holds it while writing the file).
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/wire_protocol.h"

namespace reelkit::desktop {

class SettingsStores {
  public:
    // `folder` is where the files live, or why there is none (every operation then fails).
    explicit SettingsStores(Result<std::filesystem::path> folder) : folder_(std::move(folder)) {}

    // Reads the file `name` unless it is loaded already; a missing file is an empty store (the
    // `defaults`). Answers the name, the handle of the later calls.
    Result<std::string> load(std::string_view name, json defaults);
    bool is_loaded(std::string_view name) const;

    // The value, or null for an absent key.
    Result<json> get(std::string_view name, std::string_view key) const;
    Result<bool> has(std::string_view name, std::string_view key) const;
    Status set(std::string_view name, std::string_view key, json value);
    // True when the key was there.
    Result<bool> remove(std::string_view name, std::string_view key);
    Result<json> keys(std::string_view name) const;
    Result<json> values(std::string_view name) const;
    Result<json> entries(std::string_view name) const;
    Result<std::size_t> length(std::string_view name) const;
    Status clear(std::string_view name);
    // Back to the defaults given at load.
    Status reset(std::string_view name);
    // Reads the file again; on failure the store keeps what it held.
    Status reload(std::string_view name);
    Status save(std::string_view name);

  private:
    struct Store {
        json values = json::object();
        json defaults = json::object();
    };

    Result<std::filesystem::path> file_of(std::string_view name) const;
    Result<json> read_file(std::string_view name) const;
    Result<const Store*> find(std::string_view name) const;
    Result<Store*> find(std::string_view name);
    template <class Fn>
    auto with_values(std::string_view name, Fn fn) const;
    template <class Fn>
    Status change(std::string_view name, Fn fn);

    Result<std::filesystem::path> folder_;
    mutable std::mutex mutex_;
    std::map<std::string, Store, std::less<>> stores_;
};

// A store's file name: one plain name inside the folder (no separator, not "." or "..").
Status check_store_name(std::string_view name);

}  // namespace reelkit::desktop
