#include "desktop/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace reelkit::desktop {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

Status launch_default_for_uri(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) return fail(take_error(error));
    return {};
}

// The freedesktop file-manager interface: one call, the item selected in its folder.
bool show_in_file_manager(const char* uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const char* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

std::string file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return {};
    }
    std::string text = uri;
    g_free(uri);
    return text;
}

}  // namespace

bool is_openable_url(std::string_view url) {
    constexpr std::array<std::string_view, 4> kSchemes{"mailto:", "tel:", "http://", "https://"};
    return std::ranges::any_of(kSchemes, [&](std::string_view scheme) {
        return starts_with_ignoring_case(url, scheme) && url.size() > scheme.size();
    });
}

Status open_url(std::string_view url) {
    if (!is_openable_url(url)) {
        return fail("only mailto:, tel:, http:// and https:// addresses may be opened");
    }
    return launch_default_for_uri(std::string(url).c_str());
}

Status reveal_item_in_dir(const std::filesystem::path& path) {
    std::error_code error;
    if (!path.is_absolute() || !std::filesystem::exists(path, error)) {
        return fail(path.string() + ": No such file or directory");
    }
    const std::string uri = file_uri(path);
    if (uri.empty()) return fail(path.string() + ": cannot be named as an address");
    if (show_in_file_manager(uri.c_str())) return {};
    const std::string folder = file_uri(path.parent_path());
    return launch_default_for_uri(folder.c_str());
}

}  // namespace reelkit::desktop
