#pragma once
// The tray menu as a list of elements, built from a snapshot; the shell turns the list into
// its own menu. Item ids are the contract with the menu-click handler.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tray/snapshot.h"

namespace orvak::tray {

constexpr const char* kTrayTooltip = "Orvak v0.1.6";

struct TrayMenuElement {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id;  // empty for submenus and separators
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // e.g. "Ctrl+Q"; empty for none
  std::vector<TrayMenuElement> children;
  bool operator==(const TrayMenuElement&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuElement> elements;
  std::string tooltip;
};

// Collapses white space runs into one space and shortens to `max_chars` characters plus "…".
std::string preview_text(std::string_view text, std::size_t max_chars);

// The busy (dictation running) or idle layout for `state`, labelled in its app language.
// `updater_disabled` leaves out "check_updates".
TrayMenu build_tray_menu(const TrayMenuState& state, bool updater_disabled);

}  // namespace orvak::tray
