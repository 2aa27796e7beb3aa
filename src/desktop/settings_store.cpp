/*
 * Keeps named JSON-object stores in memory, each backed by one file under folder_. load reads a
 * store's file once through read_file, and file_of checks the name on that path. Every later call
 * finds the store by name under mutex_: readers go through with_values and writers through change.
 * Both answer "not loaded" for a name never loaded. reload reads the file again, and save writes
 * the whole object to a temporary beside the file and then commits it over the file.
 */
#include "desktop/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "lib/json_strict.h"
#include "lib/unique_fd.h"
#include "utils/safe_output.h"

namespace reelkit::desktop {
namespace {

std::string not_loaded_text(std::string_view name) {
    return "store " + std::string(name) + " is not loaded";
}

}  // namespace

Status check_store_name(std::string_view name) {
    // The view has length 3 so that the NUL byte is among the refused characters; 255 bytes is the
    // common limit for one file name.
    if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return fail("store name \"" + std::string(name) +
                    "\" must be a plain file name inside the application's data folder");
    }
    return {};
}

Result<std::filesystem::path> SettingsStores::file_of(std::string_view name) const {
    // The name is checked before the folder, so a bad name is reported even when there is no
    // folder.
    if (auto ok = check_store_name(name); !ok) return fail(ok.error());
    if (!folder_) return fail(folder_.error());
    return *folder_ / std::string(name);
}

Result<json> SettingsStores::read_file(std::string_view name) const {
    auto path = file_of(name);
    if (!path) return fail(path.error());
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Null rather than an empty object lets load and reload tell a missing file from one
        // holding {}, and use the defaults only for the missing file.
        if (errno == ENOENT) return json(nullptr);  // no file yet: an empty store
        return fail(path->string() + ": " + std::strerror(errno));
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(path->string() + ": " + std::strerror(errno));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto parsed = parse_json_strict(text);
    // A file that parses but holds an array or a number is refused like one that does not parse,
    // and the file is not touched.
    if (!parsed || !parsed->value.is_object()) {
        return fail(path->string() +
                    " is not a JSON object; it was left as it is (move it away to start afresh)");
    }
    return std::move(parsed->value);
}

Result<const SettingsStores::Store*> SettingsStores::find(std::string_view name) const {
    auto it = stores_.find(name);
    if (it == stores_.end()) return fail(not_loaded_text(name));
    return &it->second;
}

Result<SettingsStores::Store*> SettingsStores::find(std::string_view name) {
    auto it = stores_.find(name);
    if (it == stores_.end()) return fail(not_loaded_text(name));
    return &it->second;
}

Result<std::string> SettingsStores::load(std::string_view name, json defaults) {
    // Checked before taking the lock; null means no defaults, which leaves Store's empty object.
    if (!defaults.is_null() && !defaults.is_object()) return fail("defaults must be a JSON object");
    std::lock_guard lock(mutex_);
    // A second load of the same name answers at once: the file is not read again and the new
    // defaults are ignored.
    if (stores_.contains(name)) return std::string(name);
    auto content = read_file(name);
    if (!content) return fail(content.error());
    Store store;
    if (defaults.is_object()) store.defaults = std::move(defaults);
    // With no file, values start as a copy of the defaults, so a later reset gives the same
    // content.
    store.values = content->is_null() ? store.defaults : std::move(*content);
    stores_.emplace(std::string(name), std::move(store));
    return std::string(name);
}

bool SettingsStores::is_loaded(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return stores_.contains(name);
}

// Runs `fn` on a loaded store's values under the lock; its answer (a value or a Status)
// becomes the Result.
template <class Fn>
auto SettingsStores::with_values(std::string_view name, Fn fn) const {
    using Answer = std::invoke_result_t<Fn, const json&>;
    std::lock_guard lock(mutex_);
    auto store = find(name);
    // The Result holds either the failure or fn's answer; the callers' lambdas answer json, bool
    // or size_t.
    if (!store) return Result<Answer>(fail(store.error()));
    return Result<Answer>(fn((*store)->values));
}

template <class Fn>
Status SettingsStores::change(std::string_view name, Fn fn) {
    std::lock_guard lock(mutex_);
    auto store = find(name);
    if (!store) return fail(store.error());
    // fn runs while the lock is held, so it must not call another operation of this object;
    // std::mutex is not recursive.
    fn(**store);
    return {};
}

namespace {

// One array made of every member of `object`, each as `pick` gives it.
template <class Pick>
json each_member(const json& object, Pick pick) {
    json out = json::array();
    for (const auto& [key, value] : object.items()) out.push_back(pick(key, value));
    return out;
}

}  // namespace

Result<json> SettingsStores::get(std::string_view name, std::string_view key) const {
    return with_values(name, [&](const json& values) {
        auto it = values.find(key);
        // Answers a copy. An absent key and a key set to null both give null, and only has tells
        // them apart.
        return it == values.end() ? json(nullptr) : *it;
    });
}

Result<bool> SettingsStores::has(std::string_view name, std::string_view key) const {
    return with_values(name, [&](const json& values) { return values.contains(key); });
}

Status SettingsStores::set(std::string_view name, std::string_view key, json value) {
    // operator[] adds the key or replaces its value.
    return change(name, [&](Store& store) { store.values[std::string(key)] = std::move(value); });
}

Result<bool> SettingsStores::remove(std::string_view name, std::string_view key) {
    bool removed = false;
    auto done =
        change(name, [&](Store& store) { removed = store.values.erase(std::string(key)) > 0; });
    if (!done) return fail(done.error());
    return removed;
}

Result<json> SettingsStores::keys(std::string_view name) const {
    return with_values(name, [](const json& values) {
        return each_member(values, [](const std::string& key, const json&) { return json(key); });
    });
}

Result<json> SettingsStores::values(std::string_view name) const {
    return with_values(name, [](const json& values) {
        return each_member(values, [](const std::string&, const json& value) { return value; });
    });
}

Result<json> SettingsStores::entries(std::string_view name) const {
    return with_values(name, [](const json& values) {
        return each_member(values, [](const std::string& key, const json& value) {
            // Each member becomes a two-element array, so {"a":1} gives [["a",1]].
            return json::array({key, value});
        });
    });
}

Result<std::size_t> SettingsStores::length(std::string_view name) const {
    return with_values(name, [](const json& values) { return values.size(); });
}

Status SettingsStores::clear(std::string_view name) {
    // Empties the store even when it was loaded with defaults; reset restores those.
    return change(name, [](Store& store) { store.values = json::object(); });
}

Status SettingsStores::reset(std::string_view name) {
    return change(name, [](Store& store) { store.values = store.defaults; });
}

Status SettingsStores::reload(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto store = find(name);
    if (!store) return fail(store.error());
    auto content = read_file(name);
    if (!content) return fail(content.error());
    (*store)->values = content->is_null() ? (*store)->defaults : std::move(*content);
    return {};
}

Status SettingsStores::save(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto store = find(name);
    if (!store) return fail(store.error());
    auto path = file_of(name);
    if (!path) return fail(path.error());
    std::error_code error;
    // Creating the folder here lets the first save work in a data folder that does not exist yet.
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) return fail(path->parent_path().string() + ": " + error.message());
    // Leftovers of a save that died half-way are removed once nothing holds them.
    remove_stale_temporaries(path->parent_path());
    auto temporary = TempFile::create(*path, "json.part");
    if (!temporary) return fail(temporary.error());
    // The object is written indented by two spaces, with a trailing newline.
    if (auto written = write_all(temporary->fd(), (*store)->values.dump(2) + "\n"); !written) {
        return fail(path->string() + ": " + written.error());
    }
    // The file at `path` changes only here; a failure at any earlier step returns before the file
    // is touched.
    auto committed = temporary->commit(*path, Replace::Allowed);
    if (!committed) return fail(path->string() + ": " + committed.error());
    return {};
}

}  // namespace reelkit::desktop
