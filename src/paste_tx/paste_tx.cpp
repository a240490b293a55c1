/*
 * Pastes text by offering it on the clipboard, sending the paste keys and putting the previous
 * clipboard back once the readers are done. The caller's thread starts a detached worker and waits
 * on a promise until the old contents are saved and the text is published; then it sends the
 * chord. From there both sides meet in a shared PasteTransaction: the owner's hooks record reads
 * and losses in it, and the worker checks it every 25 ms until it can settle. g_current names the
 * published transaction, so that a later paste can settle it first.
 */
#include "paste_tx/paste_tx.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "clipboard/core/input_simulator.h"
#include "clipboard/core/key_chords.h"
#include "clipboard/core/selection_service.h"
#include "log/log.h"

namespace orvak::paste_tx {
namespace {

using clipboard::core::InputSimulatorState;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tilvo_app_lib::paste_tx::x11";
constexpr std::string_view kReadTarget = "tilvo_app_lib::paste_tx";
constexpr auto kTick = 25ms;
constexpr auto kQuiet = 200ms;
// Counted from publication, so reads that keep coming cannot hold the old clipboard back for
// longer than this.
constexpr auto kTimeout = 8s;
constexpr auto kChordFailedTimeout = 500ms;
// The snapshot of the previous clipboard, every selection and target together: an owner that
// stays silent this long loses the targets it has not answered (the caller waits for the
// snapshot), one that keeps sending keeps them up to the whole limit (a large image on a busy
// machine takes longer than the silence).
constexpr auto kSnapshotSilence = 500ms;
constexpr auto kSnapshotLimit = 10s;
// Clipboard managers and history tools that honour this target skip the entry.
constexpr const char* kPrivacyTarget = "x-kde-passwordManagerHint";

// Shared by the caller, the worker and the worker of a later paste. The fields up to `selections`
// are set before the worker starts and only read afterwards, so they need no lock; the others
// belong to the mutex above them.
struct PasteTransaction {
  std::shared_ptr<platform::Selections> owner;
  std::shared_ptr<InputSimulatorState> simulator;
  std::string text;
  bool auto_submit = false;
  bool copy_to_clipboard = false;
  clipboard::core::AutoSubmitKey auto_submit_key = clipboard::core::AutoSubmitKey::enter;
  std::vector<std::string> selections;

  std::mutex main;
  std::vector<Clock::time_point> reads;
  Clock::time_point published_at = Clock::now();
  std::optional<Clock::time_point> chord_sent_at;
  bool chord_failed = false;
  bool ownership_lost = false;
  bool settling = false;
  bool auto_submitted = false;
  bool first_read_logged = false;

  std::mutex snapshot_mutex;
  std::vector<std::pair<std::string, platform::SelectionContents>> snapshot;  // per selection

  std::mutex sequence_mutex;
  std::map<std::string, std::uint64_t> published_sequence;

  // Under `main`: reads after the chord means the newest read is not earlier than the chord.
  bool reads_after_chord() const { return chord_sent_at && !reads.empty() && reads.back() >= *chord_sent_at; }

  // True only while every published selection still carries the generation our own write gave it.
  // With nothing published it is false, so a restore cannot overwrite a clipboard the transaction
  // never took.
  bool clipboard_unchanged() {
    std::lock_guard lock(sequence_mutex);
    for (const auto& [selection, generation] : published_sequence)
      if (owner->generation(selection) != generation) return false;
    return !published_sequence.empty();
  }
};

std::mutex g_current_mutex;
std::shared_ptr<PasteTransaction> g_current;

// The extra target is offered while the paste runs. The transcript left for the user at the end
// goes without it, so that history tools may keep it.
platform::SelectionContents offered_text(const std::string& text, bool private_entry) {
  auto contents = platform::text_contents(text);
  if (private_entry) contents.push_back({kPrivacyTarget, "text/plain", 8, "secret"});
  return contents;
}

void record_read(PasteTransaction& tx, std::string_view target) {
  if (target == kPrivacyTarget) return;  // a clipboard manager asking whether to keep it
  auto now = Clock::now();
  std::lock_guard lock(tx.main);
  tx.reads.push_back(now);
  if (!tx.first_read_logged && tx.chord_sent_at && now >= *tx.chord_sent_at) {
    tx.first_read_logged = true;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *tx.chord_sent_at).count();
    log::info(kReadTarget, "[reliable-paste] clipboard read {}ms after chord", ms);
  }
}

// The hooks hold the transaction weakly: it holds the selection owner, which keeps the hooks, and
// a strong pointer would close a cycle. A hook that fires after the transaction is gone does
// nothing.
platform::SelectionHooks hooks_for(const std::shared_ptr<PasteTransaction>& tx) {
  std::weak_ptr<PasteTransaction> weak = tx;
  platform::SelectionHooks hooks;
  hooks.on_read = [weak](std::string_view target) {
    if (auto tx = weak.lock()) record_read(*tx, target);
  };
  hooks.on_lost = [weak] {
    if (auto tx = weak.lock()) {
      std::lock_guard lock(tx->main);
      tx->ownership_lost = true;
    }
  };
  return hooks;
}

// Both the worker and a superseding paste may get here, so the flag is tested and set under the
// lock and the key goes out at most once. It is set before the input state is asked for: a busy
// simulator means the submit is dropped, not tried again.
void maybe_auto_submit(PasteTransaction& tx) {
  {
    std::lock_guard lock(tx.main);
    if (tx.auto_submitted) return;
    tx.auto_submitted = true;
  }
  if (!tx.simulator) return;
  auto held = tx.simulator->try_acquire();
  if (!held) {
    log::warn(kTarget, "[reliable-paste] skipping auto-submit: input state busy");
    return;
  }
  (void)clipboard::core::send_auto_submit_key(**held, tx.auto_submit_key);
}

// The caller holds the writes mutex. A selection that was empty before the paste is cleared, not
// owned with nothing; one that fails is passed over so that the rest still come back.
void restore_clipboard_snapshot(PasteTransaction& tx) {
  std::vector<std::pair<std::string, platform::SelectionContents>> snapshot;
  {
    std::lock_guard lock(tx.snapshot_mutex);
    snapshot = tx.snapshot;
  }
  for (auto& [selection, contents] : snapshot) {
    if (contents.empty())
      (void)tx.owner->clear(selection);
    else
      (void)tx.owner->own(selection, std::move(contents));
  }
  log::info(kTarget, "[reliable-paste] restored previous clipboard");
}

void finish_transaction_clipboard(PasteTransaction& tx) {
  if (!tx.copy_to_clipboard) {
    restore_clipboard_snapshot(tx);
    return;
  }
  for (const auto& selection : tx.selections) {
    if (!tx.owner->own(selection, offered_text(tx.text, false))) {
      log::warn(kTarget, "[reliable-paste] could not open clipboard to leave transcript");
      return;
    }
  }
  log::info(kTarget, "[reliable-paste] left transcript on clipboard as plain text");
}

// Settles the transaction. No transaction lock is held while the clipboard changes hands:
// replacing our own contents reports the loss to this very transaction.
void settle(const std::shared_ptr<PasteTransaction>& tx) {
  bool lost, chord_failed, read_after_chord;
  {
    std::lock_guard lock(tx->main);
    lost = tx->ownership_lost;
    chord_failed = tx->chord_failed;
    read_after_chord = tx->reads_after_chord();
  }
  if (lost) {
    log::info(kTarget, "[reliable-paste] settling: clipboard ownership lost");
    if (tx->auto_submit && read_after_chord) maybe_auto_submit(*tx);
  } else if (read_after_chord) {
    log::info(kTarget, "[reliable-paste] settling: reads went quiet");
    if (tx->auto_submit) maybe_auto_submit(*tx);
  } else if (chord_failed) {
    log::info(kTarget, "[reliable-paste] settling: chord injection failed, restoring quickly");
  } else {
    log::info(kTarget, "[reliable-paste] settling: no read within timeout, restoring anyway");
  }
  bool finished = false;
  {
    std::lock_guard writes(clipboard::core::clipboard_writes_mutex());
    // Check and restore share the writes mutex, so no writer that takes it can slip in between.
    // The generations are compared as well as the loss flag, since a change may have come after
    // the flag was copied.
    if (!lost && tx->clipboard_unchanged()) {
      finish_transaction_clipboard(*tx);
      finished = true;
    }
  }
  if (!finished) log::info(kTarget, "[reliable-paste] clipboard changed externally; leaving it untouched");
  std::lock_guard lock(g_current_mutex);
  // A newer paste may already have put its own transaction here; that one must stay.
  if (g_current == tx) g_current.reset();
}

// One timer tick; true once the transaction has settled.
bool tick(const std::shared_ptr<PasteTransaction>& tx) {
  auto now = Clock::now();
  {
    std::lock_guard lock(tx->main);
    if (!tx->settling) {
      // With the chord at 0 ms and reads at 40 and 90 ms, this holds from 290 ms, and the first
      // tick from then on settles. A further read at 280 ms moves that to 480 ms.
      bool quiet = tx->reads_after_chord() && now - tx->reads.back() >= kQuiet;
      bool timed_out = now - tx->published_at >= kTimeout ||
                       (tx->chord_failed && now - tx->published_at >= kChordFailedTimeout);
      if (!tx->ownership_lost && !quiet && !timed_out) return false;
      tx->settling = true;
    }
  }
  settle(tx);
  return true;
}

// A new transaction first settles the one still waiting, so that its submit and its restore
// happen before the new snapshot is taken.
void supersede_current() {
  std::shared_ptr<PasteTransaction> previous;
  {
    std::lock_guard lock(g_current_mutex);
    previous = std::move(g_current);
    g_current.reset();
  }
  if (!previous) return;
  bool read_after_chord;
  {
    std::lock_guard lock(previous->main);
    // The old worker is still ticking. Its next tick goes straight to settle, where the submit
    // flag and the changed generations keep it from doing the same work twice, and its thread
    // ends.
    previous->settling = true;
    read_after_chord = previous->reads_after_chord();
  }
  if (previous->auto_submit && read_after_chord) maybe_auto_submit(*previous);
  std::lock_guard writes(clipboard::core::clipboard_writes_mutex());
  if (previous->clipboard_unchanged()) finish_transaction_clipboard(*previous);
}

// The previous contents of every selection the paste takes. What the owner did not answer in
// time is left out of the restore, with a warning (target names only: they hold no content).
Result<std::vector<std::pair<std::string, platform::SelectionContents>>> take_snapshot(const PasteTransaction& tx) {
  platform::ReadOptions options;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kSnapshotLimit);
  options.silence = std::chrono::duration_cast<std::chrono::milliseconds>(kSnapshotSilence);
  auto reads = tx.owner->read(tx.selections, options);
  if (!reads) return fail("Could not read the clipboard: " + reads.error());
  std::vector<std::pair<std::string, platform::SelectionContents>> snapshot;
  for (auto& read : *reads) {
    if (!read.unanswered.empty()) {
      std::string targets;
      for (const auto& target : read.unanswered) targets += (targets.empty() ? "" : ", ") + target;
      log::warn(kTarget, "[reliable-paste] the {} owner did not answer within {} ms for {}; restoring without it",
                read.selection, std::chrono::milliseconds(kSnapshotSilence).count(), targets);
    }
    snapshot.emplace_back(read.selection, std::move(read.contents));
  }
  return snapshot;
}

void run_paste_transaction(std::shared_ptr<PasteTransaction> tx, std::promise<Status<>> report) {
  pthread_setname_np(pthread_self(), "orvak-paste-tx");
  supersede_current();

  // Held from the snapshot until every selection is published: a write in between by another
  // holder of this mutex would be missing from the snapshot and lost on restore. supersede_current
  // takes the same mutex itself and therefore runs before this line.
  std::unique_lock writes(clipboard::core::clipboard_writes_mutex());
  auto snapshot = take_snapshot(*tx);
  if (!snapshot) {
    report.set_value(fail(snapshot.error()));
    return;
  }
  {
    std::lock_guard lock(tx->snapshot_mutex);
    tx->snapshot = std::move(snapshot).value();
  }

  for (const auto& selection : tx->selections) {
    auto generation = tx->owner->own(selection, offered_text(tx->text, true), hooks_for(tx));
    if (!generation) {
      // An earlier selection in the list may already carry our text, so all of them are put back.
      restore_clipboard_snapshot(*tx);
      report.set_value(fail("Could not take the clipboard: " + generation.error()));
      return;
    }
    std::lock_guard lock(tx->sequence_mutex);
    tx->published_sequence[selection] = *generation;
  }
  writes.unlock();
  {
    std::lock_guard lock(tx->main);
    // The timeouts start here and not at construction, so that a slow snapshot of up to 10 s does
    // not use them up.
    tx->published_at = Clock::now();
  }
  {
    std::lock_guard lock(g_current_mutex);
    g_current = tx;
  }
  // Last of the setup steps: the caller sends the chord as soon as this arrives, and by then the
  // text is offered and a later paste can find the transaction.
  report.set_value(done);

  auto next = Clock::now() + kTick;
  for (;;) {
    std::this_thread::sleep_until(next);
    next += kTick;
    if (tick(tx)) break;
  }
}

}  // namespace

Status<> try_reliable_paste(shell::AppHandle& app, std::string text, clipboard::core::PasteMethod method,
                            const clipboard::core::PasteSettings& settings) {
  auto state = app.try_state<InputSimulatorState>();
  if (!state) return fail(std::string(clipboard::core::kSimulatorNotInitialized));
  // Held until this function returns, so nothing else that needs the input state comes between
  // publishing and the chord. Taken before the clipboard is touched: a failure here leaves nothing
  // to undo.
  auto simulator = state->acquire();
  if (!simulator) return fail(simulator.error());

  auto owner = clipboard::core::selection_owner(app);
  if (!owner) return fail(owner.error());

  auto tx = std::make_shared<PasteTransaction>();
  tx->owner = *owner;
  tx->simulator = state;
  tx->text = std::move(text);
  tx->auto_submit = settings.auto_submit;
  tx->copy_to_clipboard = settings.clipboard_handling == clipboard::core::ClipboardHandling::copy_to_clipboard;
  tx->auto_submit_key = settings.auto_submit_key;
  tx->selections = clipboard::core::selections_for(method);

  std::promise<Status<>> promise;
  auto report = promise.get_future();
  try {
    std::thread(run_paste_transaction, tx, std::move(promise)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("reliable paste worker could not start: ") + e.what());
  }
  Status<> published = fail("reliable paste worker died before publishing");
  try {
    published = report.get();
  } catch (const std::future_error&) {
  }
  if (!published) return published;

  log::info(kTarget, "[reliable-paste] published transcript (delayed render)");
  {
    std::lock_guard lock(tx->main);
    // Stamped before the keys go out: an application may read the clipboard before
    // send_paste_chord returns, and that read has to count.
    tx->chord_sent_at = Clock::now();
  }
  if (auto chord = clipboard::core::send_paste_chord(**simulator, method); !chord) {
    {
      std::lock_guard lock(tx->main);
      tx->chord_failed = true;
    }
    log::error(kTarget, "[reliable-paste] failed to send paste chord: {}", chord.error());
  } else {
    log::info(kTarget, "[reliable-paste] paste chord sent ({})", clipboard::core::paste_method_log_name(method));
  }
  return done;
}

}  // namespace orvak::paste_tx
