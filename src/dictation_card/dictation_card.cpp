/*
 * Keeps the newest dictation text in one process-wide record and drives the card's window through
 * the host registered with the application handle. Showing stores the text under a new sequence
 * number, creates the window if it is missing, places and shows it, sends it the text and starts a
 * detached timer. The timer hides the card only while its number is still the newest. Without a
 * host the text is stored all the same, so dictation_card_text can return it.
 */
#include "dictation_card/dictation_card.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "dictation_card/card_window_host.h"

namespace orvak::dictation_card {
namespace {

constexpr auto kAutoHide = std::chrono::seconds(20);
constexpr double kMinHeight = 64;
constexpr double kMaxHeight = 168;

struct CardRecord {
  std::uint64_t sequence = 0;
  std::string text;
};

std::mutex g_card_mutex;
std::optional<CardRecord> g_card;  // never emptied: closing keeps the last text

// Stores the text with the next sequence number and returns that number.
std::uint64_t store_text(const std::string& text) {
  std::lock_guard lock(g_card_mutex);
  std::uint64_t next = g_card ? g_card->sequence + 1 : 1;
  g_card = CardRecord{next, text};
  return next;
}

// Numbers start at 1, so the 0 given for an empty record matches no timer.
std::uint64_t stored_sequence() {
  std::lock_guard lock(g_card_mutex);
  return g_card ? g_card->sequence : 0;
}

// Tries the cursor's monitor only on request, then the card's own, then the primary one; a refit
// skips the cursor so that the card does not jump to another screen.
std::optional<Monitor> choose_monitor(CardWindowHost& host, bool prefer_cursor) {
  std::optional<Monitor> monitor;
  if (prefer_cursor) monitor = host.monitor_under_cursor();
  if (!monitor) monitor = host.window_monitor(kCardLabel);
  if (!monitor) monitor = host.primary_monitor();
  return monitor;
}

// Holds no reference to the application handle: the card lives as long as the host does.
void auto_hide_dictation_card(std::weak_ptr<CardWindowHost> weak_host, std::uint64_t sequence) {
  // Linux takes at most 15 characters for a thread name, which this one fills; a longer name would
  // be refused.
  pthread_setname_np(pthread_self(), "orvak-card-hide");
  std::this_thread::sleep_for(kAutoHide);
  if (stored_sequence() != sequence) return;  // a newer text keeps the card up
  if (auto host = weak_host.lock(); host && host->window_exists(kCardLabel)) host->hide(kCardLabel);
}

}  // namespace

void place_dictation_card(shell::AppHandle& app, double height, bool prefer_cursor_monitor) {
  auto host = app.try_state<CardWindowHost>();
  if (!host) return;
  auto monitor = choose_monitor(*host, prefer_cursor_monitor);
  if (!monitor) return;
  double s = monitor->scale_factor > 0 ? monitor->scale_factor : 1;
  host->set_size(kCardLabel, kCardWidth, height);
  // The work area is physical and the card logical, hence the division. A 1920 by 1040 area at 0,0
  // with scale 2 becomes 960 by 520, so a card 112 high goes to x = (960 - 360) / 2 = 300 and y =
  // 520 - 112 = 408.
  double x = monitor->work_x / s + (monitor->work_width / s - kCardWidth) / 2;
  double y = monitor->work_y / s + monitor->work_height / s - height;
  host->set_position(kCardLabel, x, y);
}

void show_dictation_card(shell::AppHandle& app, const std::string& text) {
  std::uint64_t sequence = store_text(text);
  auto host = app.try_state<CardWindowHost>();
  if (!host) return;
  if (!host->window_exists(kCardLabel) &&
      !host->create_floating_window(kCardLabel, kCardPage, kCardWidth, kCardHeight))
    return;
  double height = kCardHeight;
  // A window that already exists keeps its present height: 224 physical pixels at scale 2 give
  // 112. The default stands when either reading is missing.
  auto physical = host->inner_height_physical(kCardLabel);
  auto scale = host->scale_factor(kCardLabel);
  if (physical && scale && *scale > 0) height = *physical / *scale;
  place_dictation_card(app, height, true);
  host->show(kCardLabel);
  host->set_always_on_top(kCardLabel, true);
  (void)app.emit_to(kCardLabel, "dictation-card", nlohmann::json({{"text", text}}).dump());
  std::thread(auto_hide_dictation_card, std::weak_ptr<CardWindowHost>(host), sequence).detach();
}

void hide_dictation_card(shell::AppHandle& app) {
  auto host = app.try_state<CardWindowHost>();
  if (host && host->window_exists(kCardLabel)) host->hide(kCardLabel);
}

std::optional<std::string> dictation_card_text() {
  std::lock_guard lock(g_card_mutex);
  if (!g_card) return std::nullopt;
  return g_card->text;
}

void dictation_card_fit(shell::AppHandle& app, double height) {
  // NaN compares false with both limits, so the clamp below would let it through to the window's
  // size and position.
  if (!std::isfinite(height)) return;
  auto host = app.try_state<CardWindowHost>();
  if (!host || !host->window_exists(kCardLabel)) return;
  place_dictation_card(app, std::clamp(height, kMinHeight, kMaxHeight), false);
}

void dictation_card_close(shell::AppHandle& app) { hide_dictation_card(app); }

}  // namespace orvak::dictation_card
