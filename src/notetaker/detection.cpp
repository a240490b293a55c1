// Call detection: a meeting program, or a browser showing a meeting, that uses the microphone
// for 5 s is a call; it is acted on once, and the detector is armed again only after the
// microphone has been free for a minute.

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "notetaker/automatic.h"
#include "notetaker/detect_sys/detect_sys.h"
#include "notetaker/notetaker.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker {
namespace {

constexpr std::int64_t kConfirmMs = 5'000;
constexpr std::int64_t kRearmMs = 60'000;
// Added to the clock when the popup is made. detect_tick takes the popup down on the first tick at
// or after that time.
constexpr std::int64_t kDetectedPopupLifeMs = 20'000;
// An event counts as current from five minutes before its start, so someone who joins early still
// gets the right event.
constexpr std::int64_t kStartsWithinMs = 300'000;
// Compared with a lower-cased name, so it has to stay in lower case itself.
constexpr std::string_view kWebKitPrefix = "com.apple.webkit.";

// The meeting services' web hosts, each a plain substring of a lower-cased title.
constexpr std::string_view kGoogleMeetHost = "meet.google.com";
constexpr std::string_view kZoomDomain = "zoom.us";
constexpr std::string_view kTeamsBusinessHost = "teams.microsoft.com";
constexpr std::string_view kTeamsConsumerHost = "teams.live.com";
constexpr std::string_view kAroundDomain = "around.co";

// Changes only the bytes A to Z. The bytes of multi-byte UTF-8 characters lie outside that range,
// so they pass through whole and the length stays the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// WebKit's processes have no row in MEETING_APPS, so their prefix is tested first; other names are
// browsers only if their row says so.
bool is_browser(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (starts_with(lower, kWebKitPrefix)) return true;
  auto row = match_meeting_app(name);
  return row && row->is_browser;
}

// The title's words: split at every character that is neither alphanumeric nor ".".
std::vector<std::string> title_words(std::string_view t) {
  std::vector<std::string> words;
  std::string word;
  for (const auto& c : utils::unicode_text::decode_utf8(t)) {
    // Keeping the dot inside a word makes "zoom.us" one word, which does not equal "zoom". That is
    // why browser_rule looks for the domains separately.
    if (c.cp == U'.' || utils::unicode_text::is_alphanumeric(c.cp)) {
      word.append(t.substr(c.offset, c.length));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Finds where the text begins from the distance between the two data pointers, which works because
// the trimmed view points into the same buffer. The trailing space must stay: prefixes such as
// "meet - " end in one.
std::string_view trim_leading_space(std::string_view t) {
  const std::string_view both = utils::trim_unicode_whitespace(t);
  return both.empty() ? both : t.substr(static_cast<std::size_t>(both.data() - t.data()));
}

// Tests run in a fixed order and the first hit names the service. "zoom" and "teams" must be whole
// words, so "Zoomed photo" is no call while "Zoom Meeting" is one.
std::optional<std::string> browser_rule(const std::string& title) {
  const std::string t = utils::unicode_text::to_lower(title);
  const std::string_view s = trim_leading_space(t);
  const std::vector<std::string> words = title_words(t);
  auto has_word = [&](std::string_view w) {
    for (const auto& x : words)
      if (x == w) return true;
    return false;
  };
  // "meet" is an everyday word, so without the host or the full name it counts only at the start
  // of the title and before a separator.
  if (contains(t, kGoogleMeetHost) || contains(t, "google meet") || starts_with(s, "meet - ") ||
      starts_with(s, "meet \u2013 ") || starts_with(s, "meet \u2014 ") || starts_with(s, "meet: "))
    return "Google Meet";
  if (contains(t, kZoomDomain) || has_word("zoom")) return "Zoom";
  if (contains(t, kTeamsBusinessHost) || contains(t, kTeamsConsumerHost) || has_word("teams")) return "Microsoft Teams";
  if (contains(t, "whereby")) return "Whereby";
  // "around" is just as common: it has to be the whole title or stand at the start before " |" or
  // " - ".
  if (contains(t, kAroundDomain) || utils::trim_unicode_whitespace(t) == "around" || starts_with(s, "around |") ||
      starts_with(s, "around - "))
    return "Around";
  if (contains(t, "webex")) return "Webex";
  return std::nullopt;
}

}  // namespace

// The keys must be in lower case, since match_meeting_app lowers the name before it compares. The
// rows are tried from the top and the first match wins.
const std::array<MeetingApp, 19> MEETING_APPS = {{
    {"zoom", "Zoom", false},
    {"ms-teams", "Microsoft Teams", false},
    {"msteams", "Microsoft Teams", false},
    {"teams", "Microsoft Teams", false},
    {"ciscocollabhost", "Webex", false},
    {"webexmta", "Webex", false},
    {"atmgr", "Webex", false},
    {"slack", "Slack", false},
    {"discord", "Discord", false},
    {"whatsapp", "WhatsApp", false},
    {"5319275a.whatsappdesktop", "WhatsApp", false},
    {"chrome", "Chrome", true},
    {"brave", "Brave", true},
    {"msedge", "Edge", true},
    {"firefox", "Firefox", true},
    {"arc", "Arc", true},
    {"thebrowsercompany.arc", "Arc", true},
    // Debian's browsers run as "firefox-esr" and ".../chromium/chromium".
    {"firefox-esr", "Firefox", true},
    {"chromium", "Chrome", true},
}};

// A key matches the whole name, or its beginning when "." or "_" follows. "zoom.exe" and
// "Zoom_helper" give Zoom; "zoomtext" gives nothing. A hyphen is no such boundary, which is why
// "firefox-esr" needs its own row.
std::optional<MeetingApp> match_meeting_app(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const MeetingApp& row : MEETING_APPS) {
    if (lower == row.key) return row;
    if (lower.size() > row.key.size() && starts_with(lower, row.key)) {
      const char next = lower[row.key.size()];
      if (next == '.' || next == '_') return row;
    }
  }
  return std::nullopt;
}

std::optional<std::string> match_browser_call(const std::vector<std::string>& titles) {
  for (const auto& title : titles)
    if (auto service = browser_rule(title)) return service;
  return std::nullopt;
}

// The names are tried in their given order. A meeting program is a call by itself, whereas a
// browser needs a title that names a service. The titles are not tied to one browser, so a title
// from any listed window can supply the service.
std::optional<std::string> find_meeting_call(const std::vector<std::string>& names, const std::vector<std::string>& titles) {
  for (const auto& name : names) {
    auto row = match_meeting_app(name);
    if (row && !row->is_browser) return std::string(row->display_name);
    // Asks is_browser and not the row, because WebKit names have no row.
    if (is_browser(name))
      if (auto service = match_browser_call(titles)) return service;
  }
  return std::nullopt;
}

// Of the events running or about to start, takes the one whose start is nearest to now. At 10:58,
// a meeting from 10:00 to 11:00 is 58 minutes off and one at 11:00 only 2, so the later one wins.
// On a tie the earlier entry in the list stays.
std::optional<calendar::CalendarEvent> calendar_event_now(const Notetaker& notetaker, std::int64_t now_ms) {
  std::optional<calendar::CalendarEvent> best;
  for (const auto& e : notetaker.calendar_events()) {
    if (e.all_day || e.declined) continue;
    if (!(e.start_ms - kStartsWithinMs <= now_ms && now_ms < e.end_ms)) continue;
    if (!best || std::llabs(now_ms - e.start_ms) < std::llabs(now_ms - best->start_ms)) best = e;
  }
  return best;
}

// One step of the detector. True asks for another tick after the usual pause; false says that
// nothing is left to time, so the thread may sleep until the microphone users change.
bool detect_tick(Notetaker& n, DetectState& st, const DetectInputs& in) {
  const std::int64_t now = n.services().wall_clock_ms();
  // Judged and cleared in one hold of the slot: a popup another thread put there meanwhile is
  // never taken away for the old one's time.
  if (n.clear_popup_if([now](const PopupPayload& p) { return p.dismiss_at_ms && now >= *p.dismiss_at_ms; }))
    in.popups.hide_window(n);
  // Only ticks take down a popup that has a dismissal time, so while one is open the ticks have to
  // go on.
  auto timed_popup_open = [&n] {
    auto popup = n.current_popup();
    return popup && popup->dismiss_at_ms.has_value();
  };
  if (!n.settings().detect_calls) {
    st = DetectState{};
    return timed_popup_open();
  }
  if (n.is_recording()) {
    // A recording counts as a call already acted on. When it stops, the same call raises no new
    // popup until the microphone has had its minute of rest.
    st = DetectState{std::nullopt, std::nullopt, true};
    return true;
  }
  if (in.dictation()) return true;
  auto names = in.microphones.list();
  // Without a list the microphone is neither known free nor known busy, so the state stays as it
  // was.
  if (!names) return true;
  std::vector<std::string> titles;
  // Window titles are fetched only when a browser is among the users; for other programs they
  // would decide nothing.
  for (const auto& name : *names)
    if (is_browser(name)) {
      titles = in.titles.list();
      break;
    }
  if (names->empty()) {
    // The confirmation has to start over: two short uses with a gap between them do not add up to
    // five seconds.
    st.call_first_seen_ms.reset();
    if (!st.mic_free_since_ms)
      st.mic_free_since_ms = now;
    else if (st.call_prompted && now - *st.mic_free_since_ms >= kRearmMs)
      st.call_prompted = false;
    // The minute of rest after a call is counted by ticks.
    return st.call_prompted || timed_popup_open();
  }
  // Any use, even by a program that is no meeting, breaks the rest period, so the minute has to be
  // unbroken.
  st.mic_free_since_ms.reset();
  auto call = find_meeting_call(*names, titles);
  if (!call) {
    st.call_first_seen_ms.reset();
    return true;
  }
  if (!st.call_first_seen_ms) {
    st.call_first_seen_ms = now;
    return true;
  }
  // First seen at 10,000 ms, a call is acted on at the first tick from 15,000 ms on, unless it was
  // acted on before.
  if (now - *st.call_first_seen_ms < kConfirmMs || st.call_prompted) return true;

  // Asked again because dictation may have begun since the first check. The time of first sight is
  // kept, so a later tick can act without a new wait.
  if (in.dictation()) {
    st.call_prompted = false;
    return true;
  }
  const NotetakerSettings s = n.settings();
  const std::int64_t now2 = n.services().wall_clock_ms();
  auto event = calendar_event_now(n, now2);
  log::info(kLogTarget, "Notetaker: call detected in {}{}", *call, event ? " (calendar meeting now)" : "");
  if (event) n.mark_reminded(event->id);
  // Set before the start is tried, so a failed start leads to one popup and not to a new attempt
  // at each tick.
  st.call_prompted = true;
  if (s.auto_start && s.consent_acknowledged) {
    if (event) n.mark_auto_started(event->id);
    auto started = n.start_meeting(std::nullopt, event);
    if (started) {
      in.popups.show_started(n, n.services().wall_clock_ms());
      return true;
    }
    log::warn(kLogTarget, "Notetaker: auto-start for a detected call failed: {}", started.error());
  }
  // Reached when automatic start is off, lacks the acknowledged consent, or has failed.
  in.popups.show(n, PopupPayload{PopupKind::detected, event, *call, std::nullopt, now2 + kDetectedPopupLifeMs});
  return true;
}

void start_detect_thread(const std::shared_ptr<Notetaker>& notetaker, PopupWindows popups) {
  auto microphones = notetaker->services().microphone_users;
  auto titles = notetaker->services().window_titles;
  if (!microphones || !titles) return;
  try {
    // A weak reference, as the scheduler's: the thread ends with its notetaker.
    std::thread([weak = std::weak_ptr<Notetaker>(notetaker), microphones, titles, popups = std::move(popups),
                 dictation = dictation_busy(notetaker->app()), wake = notetaker->detect_wake()] {
      // Linux allows 15 characters in a thread name, and this one uses them all; the longer name
      // would be refused.
      pthread_setname_np(pthread_self(), "orvak-notetaker");  // "orvak-notetaker-detect"
      DetectState state;
      const DetectInputs inputs{*microphones, *titles, popups, dictation};
      // With the audio server's reports the thread sleeps while nobody uses a microphone
      // instead of asking the server every few seconds.
      const bool reported = microphones->watch([wake] { wake->notify(); });
      bool after_pause = true;  // the first tick comes after a pause
      for (;;) {
        // The strong reference taken here ends with the if statement, before the sleep, so a
        // pausing thread does not keep the notetaker alive.
        if (after_pause || !reported) {
          std::chrono::milliseconds pause{};
          if (auto n = weak.lock()) pause = n->services().detect_period;
          else return;
          std::this_thread::sleep_for(pause);
        } else if (!wake->wait()) {
          return;
        }
        // Held for this one tick and let go at the end of the round.
        auto n = weak.lock();
        if (!n) return;
        after_pause = detect_tick(*n, state, inputs);
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace orvak::notetaker
