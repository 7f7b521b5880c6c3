// Clipboard and the modal dialogs. A dialog opens and returns; its response signal answers
// the caller on the main thread. No nested loop runs, so work posted while a dialog is open
// runs once, in order, from the one main loop.
#include <algorithm>
#include <memory>
#include <utility>

#include "glib_owners.hpp"
#include "linux_backend.hpp"

namespace platform::linux_backend {

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

bool is_folder(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

// What a dialog's response handler needs: whom to tell, and the backend that keeps the dialog.
template <class T>
struct Pending {
  LinuxBackend* backend;
  Backend::Completion<T> done;
};

template <class T>
void free_pending(gpointer data, GClosure*) {
  // Destroying the completion unanswered answers its caller with an error.
  delete static_cast<Pending<T>*>(data);
}

// The response: read the answer, cut the handler (which frees Pending), let the dialog go,
// then answer, so an answer that opens the next dialog finds everything settled.
template <class T, class Dialog, T (*read)(Dialog*, gint)>
void on_response(Dialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<T>*>(data);
  auto done = std::exchange(pending->done, nullptr);
  LinuxBackend* backend = pending->backend;
  T answer = read(dialog, response);
  backend->close_dialog(G_OBJECT(dialog), data, true);
  if (done) done(std::move(answer));
}

std::optional<std::string> chosen_file(GtkNativeDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!file) return std::nullopt;
  return take_gstring(file);
}

std::vector<std::string> chosen_files(GtkNativeDialog* dialog, gint response) {
  std::vector<std::string> chosen;
  if (response != GTK_RESPONSE_ACCEPT) return chosen;
  // The list and its strings are ours.
  const std::unique_ptr<GSList, void (*)(GSList*)> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)),
                                                         [](GSList* list) { g_slist_free_full(list, g_free); });
  for (GSList* it = files.get(); it; it = it->next) chosen.emplace_back(static_cast<const gchar*>(it->data));
  return chosen;
}

bool confirmed(GtkDialog*, gint response) { return response == GTK_RESPONSE_OK; }

}  // namespace

template <class T, class Dialog, T (*read)(Dialog*, gint)>
void LinuxBackend::open_dialog(GObjectPtr<GObject> dialog, bool native, Completion<T> done) {
  auto* pending = new Pending<T>{this, std::move(done)};
  g_signal_connect_data(dialog.get(), "response", G_CALLBACK((on_response<T, Dialog, read>)), pending,
                        free_pending<T>, GConnectFlags(0));
  if (native)
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
  else
    gtk_widget_show(GTK_WIDGET(dialog.get()));
  dialogs_.push_back(OpenDialog{std::move(dialog), pending, native});
}

void LinuxBackend::close_dialog(GObject* dialog, gpointer handler_data, bool answered) {
  auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const OpenDialog& d) { return d.object.get() == dialog; });
  if (it == dialogs_.end()) return;
  OpenDialog open = std::move(*it);
  dialogs_.erase(it);
  g_signal_handlers_disconnect_by_data(dialog, handler_data);
  // An answered file chooser has hidden itself; a message box is a toplevel GTK keeps until
  // it is destroyed.
  if (!open.native)
    gtk_widget_destroy(GTK_WIDGET(dialog));
  else if (!answered)
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
}  // our reference goes here; a signal emission holds its own until the handler returns

void LinuxBackend::close_all_dialogs() {
  while (!dialogs_.empty()) close_dialog(dialogs_.back().object.get(), dialogs_.back().handler_data, false);
}

Result<void> LinuxBackend::clipboard_write_text(std::string text) {
  require_main("clipboard_write_text");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, where there is one, so it outlives the process.
  gtk_clipboard_store(clipboard);
  return {};
}

void LinuxBackend::dialog_save(const SaveDialogOptions& options, Completion<std::optional<std::string>> done) {
  require_main("dialog_save");
  auto native = GObjectPtr<GObject>::adopt(G_OBJECT(gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : "Save File", dialog_parent(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
      "_Cancel")));
  auto* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    if (is_folder(path)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      std::string folder = take_gstring(g_path_get_dirname(path.c_str()));
      if (folder != "." && is_folder(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      gtk_file_chooser_set_current_name(chooser, take_gstring(g_path_get_basename(path.c_str())).c_str());
    }
  }
  add_filters(chooser, options.filters);
  open_dialog<std::optional<std::string>, GtkNativeDialog, chosen_file>(std::move(native), true, std::move(done));
}

void LinuxBackend::dialog_open(const OpenDialogOptions& options, Completion<std::vector<std::string>> done) {
  require_main("dialog_open");
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto native = GObjectPtr<GObject>::adopt(G_OBJECT(gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : (options.directory ? "Select Folder" : "Open File"), dialog_parent(),
      action, "_Open", "_Cancel")));
  auto* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    if (is_folder(path))
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  add_filters(chooser, options.filters);
  open_dialog<std::vector<std::string>, GtkNativeDialog, chosen_files>(std::move(native), true, std::move(done));
}

void LinuxBackend::dialog_message(const MessageDialogOptions& options, Completion<bool> done) {
  require_main("dialog_message");
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (options.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
  // A toplevel belongs to GTK; the backend adds a reference of its own while it is open.
  GtkWidget* widget = gtk_message_dialog_new(dialog_parent(), GTK_DIALOG_MODAL, type,
                                             options.with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(widget), options.title->c_str());
  // Enter answers OK, as in a browser's confirm box; Escape and the close button cancel.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  open_dialog<bool, GtkDialog, confirmed>(GObjectPtr<GObject>::ref(G_OBJECT(widget)), false, std::move(done));
}

}  // namespace platform::linux_backend
