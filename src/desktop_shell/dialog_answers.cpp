/*
 * Attaches a show number and a list of files to a dialog as GObject data under two string keys, so
 * that both last as long as the widget.
 */
#include "desktop_shell/dialog_answers.h"

namespace orvak::desktop_shell {
namespace {

constexpr const char* kOrderKey = "orvak-dialog-order";
constexpr const char* kFilesKey = "orvak-answered-files";

using Files = std::vector<std::filesystem::path>;

}  // namespace

void mark_dialog_shown(GtkWidget* dialog) {
  // Counted up before it is stored, so the first dialog gets 1 and 0 is left for unmarked ones.
  static std::uint64_t shown = 0;
  g_object_set_data(G_OBJECT(dialog), kOrderKey, GSIZE_TO_POINTER(++shown));
}

std::uint64_t dialog_order(GtkWidget* dialog) {
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(dialog), kOrderKey));
}

std::optional<Files> answered_files(GtkWidget* dialog) {
  auto* files = static_cast<Files*>(g_object_get_data(G_OBJECT(dialog), kFilesKey));
  if (!files) return std::nullopt;
  return *files;
}

void set_answered_files(GtkWidget* dialog, Files files) {
  // GObject owns the copy and deletes it when it is replaced or the dialog is finalized.
  g_object_set_data_full(G_OBJECT(dialog), kFilesKey, new Files(std::move(files)),
                         [](gpointer data) { delete static_cast<Files*>(data); });
}

}  // namespace orvak::desktop_shell
