#pragma once
// The dictation card: a small always-on-top window at the bottom centre of the work area that
// shows a dictation's text which was copied rather than pasted. It hides itself 20 seconds
// after its newest text and at once when a dictation starts or the user closes it.

#include <optional>
#include <string>

#include "shell/app_handle.h"

namespace orvak::dictation_card {

inline constexpr const char* kCardLabel = "dictation_card";
inline constexpr const char* kCardPage = "src/notetaker/card.html";
inline constexpr double kCardWidth = 360;
inline constexpr double kCardHeight = 112;

void show_dictation_card(shell::AppHandle& app, const std::string& text);
void hide_dictation_card(shell::AppHandle& app);
// Sizes the card to 360 by `height` and puts it at the bottom centre of a monitor's work area.
void place_dictation_card(shell::AppHandle& app, double height, bool prefer_cursor_monitor);

// Front-end commands. Each answers null to the front end except `dictation_card_text`.
std::optional<std::string> dictation_card_text();
void dictation_card_fit(shell::AppHandle& app, double height);
void dictation_card_close(shell::AppHandle& app);

}  // namespace orvak::dictation_card
