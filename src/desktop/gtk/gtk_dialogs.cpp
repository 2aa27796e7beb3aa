/*
 * Implements the Dialogs callbacks with GTK 3: a native file chooser for opening and a message
 * dialog with configurable buttons. Each request reaches call_on_gui with a starter that builds
 * the dialog, connects its response handler and shows it without waiting. The reply callback is
 * moved to the heap and attached to the response signal, with drop_reply as its destroy notify.
 * The handler calls it once, and the dialog's release then frees it.
 */
#include "desktop/gtk/gtk_dialogs.h"

#include <cctype>
#include <memory>

#include "desktop/gtk/gui_thread.h"

namespace reelkit::desktop::gtk {
namespace {

namespace fs = std::filesystem;
using OpenAnswer = Result<std::optional<std::vector<fs::path>>>;
using Reply = std::function<void(OpenAnswer)>;

// "mp4" → "*.[mM][pP]4": GTK 3's patterns are case-sensitive, file names on cards are not.
std::string any_case_pattern(const std::string& extension) {
    // Letters become a two-case class and anything else is copied, so "m4v" gives "*.[mM]4[vV]".
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

template <class T>
void drop_reply(gpointer reply, GClosure*) {
    delete static_cast<T*>(reply);
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // `reply` refers into the heap object that the final unref frees, so it must be used before
    // that unref.
    auto& reply = *static_cast<Reply*>(data);
    // Cancel, closing the chooser or any other response is a successful answer with no choice
    // (nullopt), not an error.
    if (response != GTK_RESPONSE_ACCEPT) {
        reply(std::optional<std::vector<fs::path>>());
    } else {
        std::vector<fs::path> chosen;
        // The returned list and its strings are owned here; they are copied into paths before
        // being freed.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* name = names; name; name = name->next) {
            chosen.emplace_back(static_cast<char*>(name->data));
        }
        g_slist_free_full(names, g_free);
        reply(std::optional(std::move(chosen)));
    }
    g_object_unref(dialog);  // the reference taken when it was created; frees the reply
}

void start_open(GtkWindow* parent, const OpenDialogOptions& options, Reply reply) {
    const bool folder = options.directory;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Folder mode ignores `multiple` and the filters; it allows creating a folder.
    if (folder) {
        gtk_file_chooser_set_create_folders(chooser, TRUE);
    } else {
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        for (const FileFilter& wanted : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, wanted.name.c_str());
            for (const auto& extension : wanted.extensions) {
                gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }
    if (options.default_path) {
        std::error_code error;
        // An existing folder opens the chooser there; any other path, existing or not, is
        // preselected as a file name.
        if (fs::is_directory(*options.default_path, error)) {
            gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
        }
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_open_response),
                          new Reply(std::move(reply)), drop_reply<Reply>, GConnectFlags{});
    // Modal only when there is a parent window to be modal to.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

using MessageReply = std::function<void(Result<bool>)>;

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    (*static_cast<MessageReply*>(data))(response == GTK_RESPONSE_ACCEPT);
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees the reply
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

void start_message(GtkWindow* parent, const MessageDialogOptions& options, MessageReply reply) {
    const auto flags = parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                              : GtkDialogFlags{};
    // GTK_BUTTONS_NONE because every button is added below; "%s" keeps the message text from being
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, message_type(options.kind),
                                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    const auto label = [](const std::optional<std::string>& given, const char* standard) {
        return given ? given->c_str() : standard;
    };
    switch (options.buttons) {
        case MessageButtons::Ok:
            break;
        case MessageButtons::OkCancel:
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_Cancel"),
                                  GTK_RESPONSE_REJECT);
            break;
        case MessageButtons::YesNo:
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_No"),
                                  GTK_RESPONSE_REJECT);
            break;
    }
    // The affirmative button is added last, after any negative one, and is made the default
    // response.
    const char* affirmative = options.buttons == MessageButtons::YesNo ? "_Yes" : "_OK";
    gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, affirmative),
                          GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response),
                          new MessageReply(std::move(reply)), drop_reply<MessageReply>,
                          GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

Dialogs gtk_dialogs(std::function<GtkWindow*()> parent) {
    return Dialogs{
        .open =
            [parent](const OpenDialogOptions& options) {
                // `parent` is called inside the starter, so the window is looked up when the
                // dialog starts; options are captured by copy and outlive the caller's reference.
                return call_on_gui<std::optional<std::vector<fs::path>>>(
                    [parent, options](Reply reply) {
                        start_open(parent(), options, std::move(reply));
                    });
            },
        .message =
            [parent](const MessageDialogOptions& options) {
                return call_on_gui<bool>([parent, options](MessageReply reply) {
                    start_message(parent(), options, std::move(reply));
                });
            },
    };
}

}  // namespace reelkit::desktop::gtk
