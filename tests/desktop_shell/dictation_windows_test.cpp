// The dictation's own windows in the real `orvak`: a dictation started from the command line
// maps the recording pill, whose meter, swirl, timer and streamed words follow the real
// microphone and the scripted engine; with no text field in front the dictation card shows the
// text (the first card after start-up included), copies it to the X clipboard and closes. A
// drag of the pill away from its buttons starts the window's move and the docking; a click
// there or a press on a button does neither. The first pill after the start shows even if its page loads late, and
// shows again after its page's web process ended.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/x11/selection_reader.h"
#include "tests/desktop_shell/dictation_desktop.h"
#include "tests/desktop_shell/x11_toplevel.h"
#include "tests/support/x11_text_window.h"
#include "tests/support/xtest_keys.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using nlohmann::json;
using orvak::test::wait_until;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using orvak::test::kCard;
using orvak::test::kFinal;
using orvak::test::kPill;
using DictationWindows = orvak::test::DictationDesktop;

// Every timer text the pill shows, in order, from the start of its document.
constexpr const char* kTimerRecorder = R"JS(
  window.__timers = [];
  window.__levels = [];
  orvak.listen('mic-level', e => window.__levels.push(e.payload));
  new MutationObserver(() => {
    const t = document.querySelector('.pill-timer');
    if (t && window.__timers[window.__timers.length - 1] !== t.textContent) window.__timers.push(t.textContent);
  }).observe(document, { subtree: true, childList: true, characterData: true });
)JS";

TEST_F(DictationWindows, TheLivePillFollowsTheDictationAndTheCardShowsItsTextThenCopiesAndCloses) {
  ASSERT_NO_FATAL_FAILURE(start_with(orvak::settings::OverlayStyle::live));
  ASSERT_TRUE(control->init_script(kPill, kTimerRecorder).ok);
  ASSERT_TRUE(control->wait_for_page(kPill));
  EXPECT_FALSE(visible(kPill));
  EXPECT_FALSE(visible(kCard));
  // The desktop is in front: no text field to paste into.
  orvak::test::X11TextWindow desktop;
  desktop.set_desktop_type();
  desktop.activate();

  toggle();
  ASSERT_TRUE(wait_until([&] { return visible(kPill); }, 60s)) << out();
  ASSERT_TRUE(page_true(kPill, "return !!document.querySelector('.pill--card');")) << page(kPill, "return document.body.innerHTML;");
  shot(kPill, "pill-streaming-arming");
  ASSERT_TRUE(page_true(kPill, "return !!document.querySelector('.orvak-ember') && !document.querySelector('.orvak-ember-arming');")) << out();

  mic.play(orvak::test::make_speech("streaming dictation in the pill", mic.rate()));
  // Meter and swirl react to the level once audio flows.
  EXPECT_TRUE(page_true(kPill, R"JS(
    const lit = [...document.querySelectorAll('.orvak-ember-dot')].some(d => getComputedStyle(d).backgroundColor !== 'rgb(58, 42, 34)');
    const swirl = Number(document.querySelector('.orvak-swirl-blades')?.dataset.scale);
    return lit && swirl > 0.94;)JS"))
      << "levels heard: " << page(kPill, "return window.__levels.slice(-20);");
  shot(kPill, "pill-meter-lit");
  EXPECT_TRUE(page_true(kPill, "return (document.querySelector('.stream-text')?.textContent ?? '').includes('Streamed words');"))
      << page(kPill, "return document.body.innerHTML;");
  EXPECT_TRUE(page_true(kPill, "return window.__timers.includes('0:01');", 30s));
  auto timers = page(kPill, "return window.__timers;");
  ASSERT_TRUE(timers.is_array() && !timers.empty()) << timers;
  EXPECT_EQ(timers[0], "0:00") << timers;
  EXPECT_EQ(timers[1], "0:01") << timers;
  shot(kPill, "pill-streamed-words");
  ASSERT_TRUE(mic.wait_played());

  // Finishing from the pill itself.
  ASSERT_TRUE(page(kPill, "document.querySelector('.pill-btn--finish').click(); return true;") == json(true));
  EXPECT_TRUE(wait_until([&] { return !visible(kPill); }, 60s)) << out();

  // The first card after start-up: its event went out as its window was made.
  ASSERT_TRUE(wait_until([&] { return visible(kCard); }, 60s)) << out();
  EXPECT_TRUE(page_true(kCard, "return document.querySelector('.dictation-card__text')?.textContent === " + json(kFinal).dump() + ";"))
      << page(kCard, "return document.body.innerHTML;");
  shot(kCard, "card-first-text");

  // Someone else copies meanwhile; Copy puts the dictation back on the clipboard.
  desktop.own_selection("CLIPBOARD", {{"UTF8_STRING", "UTF8_STRING", "something else"}});
  ASSERT_TRUE(wait_until([] { return orvak::platform::x11::read_selection_text("CLIPBOARD") == "something else"; }));
  ASSERT_TRUE(page(kCard, "document.querySelector('.dictation-card__copy').click(); return true;") == json(true));
  const auto copied_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([] { return orvak::platform::x11::read_selection_text("CLIPBOARD") == kFinal; }, 30s));
  EXPECT_TRUE(page_true(kCard, "return document.querySelector('.dictation-card__copy')?.textContent === 'Copied';", 5s));
  shot(kCard, "card-copied");
  EXPECT_TRUE(wait_until([&] { return !visible(kCard); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - copied_at, 1000ms);
}

// The first dictation right after the start, as a desktop key pressed just after login: the
// pill shows whether or not its page had loaded. When the page's web process ends while the
// pill shows, the page loads again and shows the pill again.
TEST_F(DictationWindows, TheFirstPillAfterTheStartShowsAndAPageThatStoppedTakesItUpAgain) {
  prepare(orvak::settings::OverlayStyle::minimal);
  ASSERT_NO_FATAL_FAILURE(start());
  toggle();
  ASSERT_TRUE(wait_until([&] { return visible(kPill); }, 60s)) << out();
  ASSERT_TRUE(page_true(kPill, "return !!document.querySelector('.pill--compact');")) << out();

  ASSERT_TRUE(control->eval(kPill, "window.__before = true; return true;").ok);
  ASSERT_TRUE(control->end_web_process(kPill).ok);
  ASSERT_TRUE(page_true(kPill, "return !window.__before && !!document.querySelector('.pill--compact');")) << out();
  EXPECT_TRUE(logged("The page of window recording_overlay stopped: its web process was ended by the application; "
                     "loading it again")) << out();

  toggle();
  EXPECT_TRUE(wait_until([&] { return !visible(kPill); }, 90s)) << out();
}

// Pointer presses through the X server: a click on the pill's body moves nothing (a move begun
// by a click would hold the keyboard, and the dictation's text would reach no window); a drag
// from there starts the window's move (the shell's log line) and the docking (a later move of
// the window docks it and the pill hears "overlay-placement"); on the cancel button a press
// does neither and cancels the dictation. The shell itself begins no move once the button is up.
TEST_F(DictationWindows, APressOnThePillStartsTheMoveAndTheDockingAButtonPressNeither) {
  ASSERT_NO_FATAL_FAILURE(start_with(orvak::settings::OverlayStyle::minimal, [](auto& s) { s.app_language = "ar"; }));
  ASSERT_TRUE(control->init_script(kPill, R"JS(
    window.__placements = [];
    window.__ups = 0;
    document.addEventListener('pointerup', () => { window.__ups += 1; }, true);
    orvak.listen('overlay-placement', e => window.__placements.push(e.payload));)JS").ok);
  ASSERT_TRUE(control->wait_for_page(kPill));
  orvak::test::XTestKeys pointer;
  ASSERT_TRUE(pointer.ok());
  int pressed_x = 0, pressed_y = 0;
  auto press_at = [&](const std::string& selector) {
    auto at = page(kPill, "const r = document.querySelector(" + json(selector).dump() + R"JS().getBoundingClientRect();
      return { x: Math.round(window.screenX + r.left + 4), y: Math.round(window.screenY + r.top + r.height / 2) };)JS");
    ASSERT_TRUE(at.is_object()) << selector;
    pressed_x = at["x"].get<int>();
    pressed_y = at["y"].get<int>();
    pointer.pointer_to(pressed_x, pressed_y);
    pointer.button(1, true);
  };
  auto move_pill_by = [&](int dx, int dy) {
    auto rect = control->eval(kPill, "return { x: window.screenX, y: window.screenY };").value;
    // As the user's drag would: the window moves on the X server.
    Display* d = pointer.display();
    const int x = rect["x"].get<int>(), y = rect["y"].get<int>();
    if (Window pill = orvak::test::toplevel_at(d, x, y)) XMoveWindow(d, pill, x + dx, y + dy);
    XSync(d, False);
  };

  toggle();
  ASSERT_TRUE(wait_until([&] { return visible(kPill); }, 60s)) << out();
  ASSERT_TRUE(page_true(kPill, "return !!document.querySelector('.pill--compact');"));
  // Arabic mirrors the pill.
  EXPECT_EQ(page(kPill, "return document.querySelector('.overlay-root').getAttribute('dir');"), "rtl");
  shot(kPill, "pill-compact-rtl");

  const auto drags = [&] {
    size_t n = 0;
    for (size_t at = 0; (at = out().find("starts a move drag", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // With the button up the shell begins no move, whoever asks.
  auto late = control->eval(kPill, R"JS(
    try { await orvak.invoke('shell_window_start_dragging'); return 'moved'; } catch (e) { return String(e); })JS");
  ASSERT_TRUE(late.ok);
  EXPECT_EQ(late.value, "the pointer's button is up: a click does not move a window");

  // A click on the body of the pill (the meter's cell): no move.
  ASSERT_NO_FATAL_FAILURE(press_at(".pill-cell--middle"));
  pointer.button(1, false);
  ASSERT_TRUE(page_true(kPill, "return window.__ups === 1;")) << out();
  // A drag from there: the move starts and the docking follows a move.
  ASSERT_NO_FATAL_FAILURE(press_at(".pill-cell--middle"));
  pointer.pointer_to(pressed_x + 12, pressed_y + 2);
  EXPECT_TRUE(wait_until([&] { return logged("Window recording_overlay starts a move drag"); }, 30s)) << out();
  pointer.button(1, false);
  // The press's two calls take different threads, so the move may come before the back end
  // has marked the drag; a user's drag goes on moving the window, and so does this one, a
  // move at a time, each given the time to settle.
  bool docked = false;
  for (int i = 0; i < 10 && !docked; ++i) {
    move_pill_by(i % 2 == 0 ? 300 : -300, i % 2 == 0 ? -200 : 200);
    docked = page_true(kPill, "return window.__placements.length === 1;", 3s);
  }
  EXPECT_TRUE(docked) << out();
  EXPECT_EQ(drags(), 1u) << "the click started a move";

  // The cancel button: no move, no docking; the dictation ends.
  const size_t drags_before = drags();
  ASSERT_NO_FATAL_FAILURE(press_at(".pill-btn--cancel"));
  pointer.button(1, false);
  EXPECT_TRUE(wait_until([&] { return !visible(kPill); }, 60s)) << out();
  EXPECT_EQ(drags(), drags_before);
  EXPECT_EQ(page(kPill, "return window.__placements.length;"), 1);
}

}  // namespace
