#include "desktop/platform_operations.h"

#include <memory>
#include <optional>
#include <string>

#include "desktop/opener.h"
#include "desktop/process_control.h"
#include "desktop/settings_store.h"
#include "desktop/updater_operations.h"
#include "lib/identity.h"

namespace reelkit::desktop {
namespace {

struct NoArgs {};

Result<NoArgs> no_args(const ArgReader&, const json&) {
    return NoArgs{};
}

// Optional members: absent or null is nullopt; any other type than asked for is refused.
Result<std::optional<std::string>> optional_string(const ArgReader& reader, const json& args,
                                                   std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    auto value = reader.string(args, "", key);
    if (!value) return fail(value.error());
    return *value;
}

Result<bool> optional_flag(const ArgReader& reader, const json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    return reader.boolean(args, "", key);
}

// Every operation takes an object of arguments (or none at all).
template <class Read>
auto object_args(Read read) {
    return [read](const ArgReader& reader, const json& args) -> decltype(read(reader, args)) {
        if (args.is_null()) return read(reader, json::object());
        if (auto ok = reader.require_object(args, ""); !ok) return fail(ok.error());
        return read(reader, args);
    };
}

Result<json> as_null(Status status) {
    if (!status) return fail(status.error());
    return json(nullptr);
}

template <class T>
Result<json> as_json(Result<T> value) {
    if (!value) return fail(value.error());
    return json(*value);
}

// --- application identity -------------------------------------------------------------------

Command identity_operation(std::string name, std::string_view value) {
    return make_command(std::move(name), RunMode::Inline, object_args(no_args),
                        [value](App&, const NoArgs&) -> Result<json> { return json(value); });
}

// --- settings store -------------------------------------------------------------------------

struct StoreArgs {
    std::string path;
    std::string key;
    json value;
};

template <bool WithKey, bool WithValue = false>
Result<StoreArgs> read_store_args(const ArgReader& reader, const json& args) {
    StoreArgs out;
    auto path = reader.string(args, "", "path");
    if (!path) return fail(path.error());
    out.path = std::move(*path);
    if constexpr (WithKey) {
        auto key = reader.string(args, "", "key");
        if (!key) return fail(key.error());
        out.key = std::move(*key);
    }
    if constexpr (WithValue) {
        auto value = reader.member(args, "", "value");
        if (!value) return fail(value.error());
        out.value = **value;
    }
    return out;
}

Result<StoreArgs> read_load_args(const ArgReader& reader, const json& args) {
    auto out = read_store_args<false>(reader, args);
    if (!out) return out;
    auto defaults = args.find("defaults");
    if (defaults != args.end() && !defaults->is_null()) {
        if (auto ok = reader.require_object(*defaults, "defaults"); !ok) return fail(ok.error());
        out->value = *defaults;
    }
    return out;
}

SettingsStores& stores(App& app) {
    return app.state<SettingsStores>();
}

template <bool WithKey, bool WithValue = false, class Body>
Command store_operation(std::string operation, Body body) {
    return make_command("plugin:store|" + operation, RunMode::Inline,
                        object_args(read_store_args<WithKey, WithValue>),
                        [body](App& app, const StoreArgs& args) -> Result<json> {
                            return body(stores(app), args);
                        });
}

std::vector<Command> store_operations() {
    using S = SettingsStores;
    using A = StoreArgs;
    std::vector<Command> out;
    out.push_back(make_command(
        "plugin:store|load", RunMode::Inline, object_args(read_load_args),
        [](App& app, const A& a) { return as_json(stores(app).load(a.path, a.value)); }));
    out.push_back(store_operation<false>("get_store", [](S& s, const A& a) -> Result<json> {
        if (!s.is_loaded(a.path)) return json(nullptr);
        return json(a.path);
    }));
    out.push_back(
        store_operation<true>("get", [](S& s, const A& a) { return s.get(a.path, a.key); }));
    out.push_back(store_operation<true>(
        "has", [](S& s, const A& a) { return as_json(s.has(a.path, a.key)); }));
    out.push_back(store_operation<true, true>(
        "set", [](S& s, const A& a) { return as_null(s.set(a.path, a.key, a.value)); }));
    out.push_back(store_operation<true>(
        "delete", [](S& s, const A& a) { return as_json(s.remove(a.path, a.key)); }));
    out.push_back(store_operation<false>("keys", [](S& s, const A& a) { return s.keys(a.path); }));
    out.push_back(
        store_operation<false>("values", [](S& s, const A& a) { return s.values(a.path); }));
    out.push_back(
        store_operation<false>("entries", [](S& s, const A& a) { return s.entries(a.path); }));
    out.push_back(store_operation<false>(
        "length", [](S& s, const A& a) { return as_json(s.length(a.path)); }));
    out.push_back(
        store_operation<false>("clear", [](S& s, const A& a) { return as_null(s.clear(a.path)); }));
    out.push_back(
        store_operation<false>("reset", [](S& s, const A& a) { return as_null(s.reset(a.path)); }));
    out.push_back(store_operation<false>(
        "reload", [](S& s, const A& a) { return as_null(s.reload(a.path)); }));
    out.push_back(
        store_operation<false>("save", [](S& s, const A& a) { return as_null(s.save(a.path)); }));
    return out;
}

// --- dialogs --------------------------------------------------------------------------------

Result<std::vector<FileFilter>> read_filters(const ArgReader& reader, const json& args) {
    std::vector<FileFilter> filters;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    auto list = reader.array(args, "", "filters");
    if (!list) return fail(list.error());
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        const json& item = (**list)[i];
        const std::string path = ArgReader::index("filters", i);
        if (auto ok = reader.require_object(item, path); !ok) return fail(ok.error());
        auto name = reader.string(item, path, "name");
        if (!name) return fail(name.error());
        auto extensions = reader.string_list(item, path, "extensions");
        if (!extensions) return fail(extensions.error());
        filters.push_back({std::move(*name), std::move(*extensions)});
    }
    return filters;
}

Result<OpenDialogOptions> read_open_options(const ArgReader& reader, const json& args) {
    OpenDialogOptions options;
    auto title = optional_string(reader, args, "title");
    if (!title) return fail(title.error());
    options.title = title->value_or("");
    auto multiple = optional_flag(reader, args, "multiple");
    if (!multiple) return fail(multiple.error());
    options.multiple = *multiple;
    auto directory = optional_flag(reader, args, "directory");
    if (!directory) return fail(directory.error());
    options.directory = *directory;
    auto filters = read_filters(reader, args);
    if (!filters) return fail(filters.error());
    options.filters = std::move(*filters);
    auto default_path = optional_string(reader, args, "defaultPath");
    if (!default_path) return fail(default_path.error());
    if (*default_path) options.default_path = **default_path;
    return options;
}

Result<json> open_answer(Result<std::optional<std::vector<std::filesystem::path>>> chosen,
                         bool multiple) {
    if (!chosen) return fail(chosen.error());
    if (!*chosen || (*chosen)->empty()) return json(nullptr);
    if (!multiple) return json((*chosen)->front().string());
    json paths = json::array();
    for (const auto& path : **chosen) paths.push_back(path.string());
    return paths;
}

Result<MessageKind> read_kind(const ArgReader& reader, const json& args) {
    auto kind = optional_string(reader, args, "kind");
    if (!kind) return fail(kind.error());
    const std::string text = kind->value_or("info");
    if (text == "info") return MessageKind::Info;
    if (text == "warning") return MessageKind::Warning;
    if (text == "error") return MessageKind::Error;
    return fail(reader.error("kind", "must be \"info\", \"warning\" or \"error\""));
}

// message, ask and confirm differ in their buttons and in the names of their labels.
auto read_message_options(MessageButtons buttons, std::string_view ok_key,
                          std::string_view cancel_key) {
    return [=](const ArgReader& reader, const json& args) -> Result<MessageDialogOptions> {
        MessageDialogOptions options;
        options.buttons = buttons;
        auto message = reader.string(args, "", "message");
        if (!message) return fail(message.error());
        options.message = std::move(*message);
        auto title = optional_string(reader, args, "title");
        if (!title) return fail(title.error());
        options.title = title->value_or("");
        auto kind = read_kind(reader, args);
        if (!kind) return fail(kind.error());
        options.kind = *kind;
        auto ok_label = optional_string(reader, args, ok_key);
        if (!ok_label) return fail(ok_label.error());
        options.ok_label = *ok_label;
        if (!cancel_key.empty()) {
            auto cancel_label = optional_string(reader, args, cancel_key);
            if (!cancel_label) return fail(cancel_label.error());
            options.cancel_label = *cancel_label;
        }
        return options;
    };
}

std::vector<Command> dialog_operations(const Dialogs& dialogs) {
    std::vector<Command> out;
    out.push_back(make_command("plugin:dialog|open", RunMode::Task, object_args(read_open_options),
                               [open = dialogs.open](App&, const OpenDialogOptions& options) {
                                   return open_answer(open(options),
                                                      options.multiple && !options.directory);
                               }));
    out.push_back(make_command(
        "plugin:dialog|message", RunMode::Task,
        object_args(read_message_options(MessageButtons::Ok, "okLabel", "")),
        [message = dialogs.message](App&, const MessageDialogOptions& options) -> Result<json> {
            auto pressed = message(options);
            if (!pressed) return fail(pressed.error());
            return json(nullptr);
        }));
    out.push_back(make_command(
        "plugin:dialog|ask", RunMode::Task,
        object_args(read_message_options(MessageButtons::YesNo, "yesLabel", "noLabel")),
        [message = dialogs.message](App&, const MessageDialogOptions& options) {
            return as_json(message(options));
        }));
    out.push_back(make_command(
        "plugin:dialog|confirm", RunMode::Task,
        object_args(read_message_options(MessageButtons::OkCancel, "okLabel", "cancelLabel")),
        [message = dialogs.message](App&, const MessageDialogOptions& options) {
            return as_json(message(options));
        }));
    return out;
}

// --- opener ---------------------------------------------------------------------------------

std::vector<Command> opener_operations() {
    auto read = [](std::string key) {
        return object_args([key](const ArgReader& reader, const json& args) {
            return reader.string(args, "", key);
        });
    };
    return {
        make_command("plugin:opener|open_url", RunMode::Task, read("url"),
                     [](App&, const std::string& url) { return as_null(open_url(url)); }),
        make_command(
            "plugin:opener|reveal_item_in_dir", RunMode::Task, read("path"),
            [](App&, const std::string& path) { return as_null(reveal_item_in_dir(path)); }),
    };
}

// --- process --------------------------------------------------------------------------------

Result<int> read_exit_code(const ArgReader& reader, const json& args) {
    auto it = args.find("code");
    if (it == args.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) return fail(reader.error("code", "must be a whole number"));
    return it->get<int>();
}

std::vector<Command> process_operations() {
    return {
        make_command(
            "plugin:process|restart", RunMode::Inline, object_args(no_args),
            [](App&, const NoArgs&) -> Result<json> { return as_null(restart_process()); }),
        make_command("plugin:process|exit", RunMode::Inline, object_args(read_exit_code),
                     [](App&, const int& code) -> Result<json> { exit_process(code); }),
    };
}

// --- window ---------------------------------------------------------------------------------

// The only window is "main"; naming another is an error rather than a silent answer about it.
Result<NoArgs> read_window_label(const ArgReader& reader, const json& args) {
    auto label = optional_string(reader, args, "label");
    if (!label) return fail(label.error());
    if (*label && **label != identity::kMainWindowLabel) {
        return fail("there is no window labelled \"" + **label + "\"");
    }
    return NoArgs{};
}

template <class Pick>
Command window_query(std::string operation, const WindowControl& window, Pick pick) {
    return make_command("plugin:window|" + operation, RunMode::Task, object_args(read_window_label),
                        [facts = window.facts, pick](App&, const NoArgs&) -> Result<json> {
                            auto known = facts();
                            if (!known) return fail(known.error());
                            return pick(*known);
                        });
}

std::vector<Command> window_operations(const WindowControl& window) {
    return {
        window_query("title", window, [](const WindowFacts& f) { return json(f.title); }),
        window_query("inner_size", window,
                     [](const WindowFacts& f) {
                         return json{{"width", f.width}, {"height", f.height}};
                     }),
        window_query("is_maximized", window,
                     [](const WindowFacts& f) { return json(f.maximized); }),
        window_query("is_focused", window, [](const WindowFacts& f) { return json(f.focused); }),
        window_query("scale_factor", window,
                     [](const WindowFacts& f) { return json(f.scale_factor); }),
        window_query("theme", window, [](const WindowFacts& f) { return json(f.theme); }),
        make_command(
            "plugin:window|internal_toggle_maximize", RunMode::Task, object_args(read_window_label),
            [toggle = window.toggle_maximize](App&, const NoArgs&) { return as_null(toggle()); }),
    };
}

}  // namespace

std::vector<Command> platform_operations(PlatformServices services) {
    std::vector<Command> out{
        identity_operation("plugin:app|version", identity::kVersion),
        identity_operation("plugin:app|name", identity::kPackageName),
        identity_operation("plugin:app|identifier", identity::kBundleIdentifier),
        identity_operation("plugin:app|shell_version", identity::kVersion),
    };
    for (auto group :
         {store_operations(), dialog_operations(services.dialogs), opener_operations(),
          process_operations(), window_operations(services.window), updater_operations()}) {
        std::move(group.begin(), group.end(), std::back_inserter(out));
    }
    return out;
}

CommandSurface with_platform_operations(CommandSurface base, PlatformServices services) {
    auto operations = platform_operations(std::move(services));
    std::move(operations.begin(), operations.end(), std::back_inserter(base.commands));
    return CommandSurface{
        std::move(base.commands), [install = std::move(base.install_state)](App& app) {
            if (install) install(app);
            app.manage(std::make_shared<SettingsStores>(app.paths().app_data_dir()));
        }};
}

}  // namespace reelkit::desktop
