#include <gtk/gtk.h>

#include <filesystem>

#include "host/base/glib_ptr.hpp"
#include "host/facilities/facilities.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

struct DialogOperation {
  Reply reply;
  bool multiple;
};

Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_files(chooser);
  Json paths = Json::array();
  for (GSList* item = files; item; item = item->next) {
    // The chooser hands over a reference to each file as well as the list. Adopting releases the
    // files one by one; g_slist_free below frees only the list cells.
    auto file = GObjectPtr<GFile>::adopt(G_FILE(item->data));
    GCharPtr path(g_file_get_path(file.get()));
    // A file without a local path gives null here and is left out.
    if (path) paths.push_back(path.get());
  }
  g_slist_free(files);
  if (paths.empty()) return Json(nullptr);
  // With multiple selection even a single choice is an array; otherwise the answer is a plain
  // string.
  return multiple ? paths : paths.front();
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogOperation> operation(static_cast<DialogOperation*>(data));
  // The paths must be read before the dialog is destroyed, since the chooser goes with it. Closing
  // the window arrives as another response code and so answers null.
  Json result = response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), operation->multiple)
                                                : Json(nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  operation->reply(std::move(result));
}

// File and folder pickers, and the dialog that chooses where a file is
// saved. The answer is the chosen path, or null when the person cancels.
class DialogFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }

  Result<void> init(App& app) override {
    app.operations().add("dialog.open", [&app](const Json& args, Reply reply) {
      const bool directory = args.value("directory", false);
      const bool multiple = args.value("multiple", false);
      const std::string title = args.value("title", std::string(directory ? "Open Folder" : "Open File"));
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          title.c_str(), app.main_gtk_window(),
          directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
          GTK_RESPONSE_CANCEL, directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
      // Start from the home folder: the chooser's default "Recent" view lists
      // files only, which leaves a folder picker empty.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      auto* operation = new DialogOperation{std::move(reply), multiple};
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), operation);
      gtk_widget_show(dialog);
    });
    // One file to write: the chosen path, the person having agreed to
    // replace a file of that name.
    app.operations().add("dialog.save", [&app](const Json& args, Reply reply) {
      const auto text = [&](const char* name, const char* fallback) {
        const auto it = args.is_object() ? args.find(name) : args.end();
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
      };
      const std::string title = text("title", "Save File");
      // A name, never a path: the folder is the person's to choose.
      const std::string suggested = std::filesystem::path(text("suggestedName", "")).filename().string();
      GtkWidget* dialog =
          gtk_file_chooser_dialog_new(title.c_str(), app.main_gtk_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
      if (!suggested.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      auto* operation = new DialogOperation{std::move(reply), false};
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), operation);
      gtk_widget_show(dialog);
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace veloran
