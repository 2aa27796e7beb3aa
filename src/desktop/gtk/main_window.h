#pragma once
// The window "main": a GtkWindow holding one WebKitGTK web view on the application's server.
// The view stays on that server's origin, opens no other window and starts no download; its
// web context keeps its data in the application's own folders.
//
// With automation (WebKitWebDriver starts the program with --automation) the view is created
// controlled by automation, and a WebDriver session that asks for a view gets this one; the
// session closing the view closes the window.
//
// GUI thread only, every member.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/platform_services.h"

namespace reelkit::desktop::gtk {

struct MainWindowOptions {
    std::string address;              // http://127.0.0.1:PORT/?token=T
    std::uint16_t port = 0;           // the server's port: its origin is the only one allowed
    std::filesystem::path data_dir;   // WebKit's persistent data (storage, cookies)
    std::filesystem::path cache_dir;  // WebKit's caches
    bool automation = false;
    std::function<void()> on_closed;  // the window has been destroyed
};

class MainWindow {
  public:
    // Creates the window, shows it and starts loading the address.
    static std::unique_ptr<MainWindow> open(MainWindowOptions options);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    // Disconnects its handlers and destroys the window if it is still there.
    ~MainWindow();

    // nullptr once the window has been destroyed.
    GtkWindow* window() const { return window_; }
    // Shows the window, then asks for the keyboard focus.
    void show_and_focus();
    Result<WindowFacts> facts() const;
    Status toggle_maximize();

  private:
    explicit MainWindow(MainWindowOptions options) : options_(std::move(options)) {}
    void build();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_wants_view(WebKitAutomationSession*, gpointer self);
    static void on_destroyed(GtkWidget*, gpointer self);

    MainWindowOptions options_;
    std::string origin_;
    WebKitWebContext* context_ = nullptr;  // owned (one reference)
    GtkWindow* window_ = nullptr;          // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;        // a child of window_
    gulong destroy_handler_ = 0;
    gulong automation_handler_ = 0;
};

// Where the platform services find the window "main"; read and changed on the GUI thread only.
struct WindowRegistry {
    std::unique_ptr<MainWindow> main;
};

}  // namespace reelkit::desktop::gtk
