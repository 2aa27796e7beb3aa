/*
 * Builds the main window. open constructs the object and calls build, which creates a web context
 * on the application's data folders, a web view held to the server's origin by its signal
 * handlers, and the toplevel that holds the view. The static callbacks receive the MainWindow as
 * user data, so the object has to outlive the handlers connected to it; the destructor and
 * on_destroyed break that link. Once GTK has destroyed the window, window_ and view_ are null, and
 * facts and toggle_maximize fail instead of touching GTK.
 */
#include "desktop/gtk/main_window.h"

#include <algorithm>
#include <cctype>

#include "desktop/gobject_ptr.h"
#include "desktop/gtk/app_icons.h"
#include "desktop/navigation_policy.h"
#include "lib/identity.h"

namespace reelkit::desktop::gtk {
namespace {

// Connected to every download the context starts, so no download is left running.
void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// Returning nullptr from the create signal refuses the new view, so a script asking for a new
// window gets nothing.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The toplevel check matters because an unparented view is its own toplevel. Destroying the window
// fires on_destroyed and so on_closed.
void close_window_of(WebKitWebView* view, gpointer) {
    if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); gtk_widget_is_toplevel(top)) {
        gtk_widget_destroy(top);
    }
}

// Dark when GTK prefers dark, or when the lowercased theme name ends in -dark or :dark. Example:
// Adwaita-dark and Adwaita:dark give dark, Adwaita gives light.
bool dark_theme() {
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme_name, nullptr);
    // g_object_get hands back a copy of the name, freed once it is in the std::string. An unset
    // name is empty and counts as light unless prefer_dark is set.
    std::string name = theme_name ? theme_name : "";
    g_free(theme_name);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace

// The constructor is private, so every MainWindow is built here on the heap. build hands `this` to
// signal handlers, and the address of the heap object does not move.
std::unique_ptr<MainWindow> MainWindow::open(MainWindowOptions options) {
    std::unique_ptr<MainWindow> self(new MainWindow(std::move(options)));
    self->build();
    return self;
}

void MainWindow::build() {
    // Set before anything loads, since on_decide_policy compares every navigation against it.
    origin_ = server_origin(options_.port);

    // The application's own folders, so WebKit writes nothing under a folder named after the
    // program (~/.local/share/reelkit) that the rest of the application does not use.
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
        options_.cache_dir.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data.get());
    g_signal_connect(context_, "download-started", G_CALLBACK(cancel_download), nullptr);
    // Automation needs both the context flag and the view property. The handler id is kept so the
    // destructor can disconnect it before releasing the context.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        automation_handler_ = g_signal_connect(context_, "automation-started",
                                               G_CALLBACK(on_automation_started), this);
    }

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    // The automation property is given at construction from the same option as the context flag.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                         settings.get(), "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    // Handlers get `this` as user data; they go away with the view when the window is destroyed.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(close_window_of), nullptr);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, identity::kMainWindowTitle.data());
    gtk_window_set_role(window_, identity::kMainWindowLabel.data());
    gtk_window_set_default_size(window_, identity::kMainWindowWidth, identity::kMainWindowHeight);
    set_application_icons(window_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The id is kept so the destructor can disconnect this handler before it destroys the window
    // itself; otherwise on_destroyed would run and call on_closed during destruction.
    destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);

    webkit_web_view_load_uri(view_, options_.address.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
}

// A window GTK has already destroyed leaves window_ null, so only a live one is destroyed here.
// The context's single reference is released in either case.
MainWindow::~MainWindow() {
    if (window_) {
        g_signal_handler_disconnect(window_, destroy_handler_);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (automation_handler_) g_signal_handler_disconnect(context_, automation_handler_);
    g_object_unref(context_);
}

// Does nothing after the window is gone, for example when a later launch asks for focus after the
// window has closed.
void MainWindow::show_and_focus() {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

// Sizes are the view's allocation in device pixels. Example: a 1280 by 720 allocation at scale 2
// reports 2560 by 1440.
Result<WindowFacts> MainWindow::facts() const {
    if (!window_) return fail("the window \"main\" is closed");
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    const char* title = gtk_window_get_title(window_);
    return WindowFacts{
        .title = title ? title : "",
        .width = gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
        .height = gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale,
        .maximized = gtk_window_is_maximized(window_) != FALSE,
        .focused = gtk_window_is_active(window_) != FALSE,
        .scale_factor = static_cast<double>(scale),
        .theme = dark_theme() ? "dark" : "light",
    };
}

Status MainWindow::toggle_maximize() {
    if (!window_) return fail("the window \"main\" is closed");
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
    return {};
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    const auto& self = *static_cast<MainWindow*>(data);
    switch (type) {
        // Only URIs on the server's origin load. Any other navigation, or one without a URI, is
        // ignored.
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_same_origin(uri, self.origin_)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        // Requests for a new window are ignored, in line with refuse_new_view.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // A response the view cannot show would become a download.
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // A supported type falls through to WebKit's default, which shows it.
            return FALSE;
    }
    return FALSE;
}

// Names the product on the session before it asks for a view, and connects the handler that hands
// it the existing one.
void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity::kProductName.data());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_wants_view), self);
}

WebKitWebView* MainWindow::on_automation_wants_view(WebKitAutomationSession*, gpointer self) {
    // The session drives the one window there is; it never gets a second one.
    return static_cast<MainWindow*>(self)->view_;
}

// GTK has already destroyed the window and its view, so the pointers are cleared first. Every
// member then sees a closed window before on_closed runs, which may quit the loop.
void MainWindow::on_destroyed(GtkWidget*, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    self.window_ = nullptr;
    self.view_ = nullptr;
    if (self.options_.on_closed) self.options_.on_closed();
}

}  // namespace reelkit::desktop::gtk
