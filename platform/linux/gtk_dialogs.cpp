// Clipboard and the modal dialogs. The core calls these from a worker through the main
// thread; each dialog runs its own nested loop, so posted work still runs while it is open.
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

std::string take_string(gchar* text) {
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

bool is_folder(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

}  // namespace

Result<void> LinuxBackend::clipboard_write_text(std::string text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, where there is one, so it outlives the process.
  gtk_clipboard_store(clipboard);
  return {};
}

Result<std::optional<std::string>> LinuxBackend::dialog_save(const SaveDialogOptions& options) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : "Save File", dialog_parent(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
      "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    if (is_folder(path)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      std::string folder = take_string(g_path_get_dirname(path.c_str()));
      if (folder != "." && is_folder(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      gtk_file_chooser_set_current_name(chooser, take_string(g_path_get_basename(path.c_str())).c_str());
    }
  }
  add_filters(chooser, options.filters);

  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(chooser)) chosen = take_string(file);
  }
  g_object_unref(native);
  return chosen;
}

Result<std::vector<std::string>> LinuxBackend::dialog_open(const OpenDialogOptions& options) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : (options.directory ? "Select Folder" : "Open File"), dialog_parent(),
      action, "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    if (is_folder(path))
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  add_filters(chooser, options.filters);

  std::vector<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) chosen.push_back(take_string(static_cast<gchar*>(it->data)));
    g_slist_free(files);
  }
  g_object_unref(native);
  return chosen;
}

Result<bool> LinuxBackend::dialog_message(const MessageDialogOptions& options) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (options.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(dialog_parent(), GTK_DIALOG_MODAL, type,
                                             options.with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  // Enter answers OK, as in a browser's confirm box; Escape and the close button cancel.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_OK;
}

}  // namespace platform::linux_backend
