// The query commands and set_active_model with the real transcription manager and the
// stand-in engine: loads that succeed, fail, or take long while a second call is refused,
// and the "immediately" branch that loads nothing.

#include "commands/models/selection.h"

#include <future>

#include "tests/commands_models/models_fixture.h"
#include "tests/support/standin_engine.h"

using namespace orvak::commands::models;
using namespace orvak::commands::models::test;
using orvak::settings::ModelUnloadTimeout;
using orvak::test::wait_until;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

// One row of the table below. Rows are filled by position, so the order of the fields is part of
// the table: a field added in the middle shifts the values in every row.
struct SelectionCase {
  std::string name;
  std::string model_id;
  // The settings before the call.
  std::string selected_before;
  bool onboarding_before;
  ModelUnloadTimeout timeout = ModelUnloadTimeout::never;
  // The test takes the loading guard itself before the call, so the refusal can be checked without
  // a second thread or a slow load.
  bool hold_load_flag = false;
  // Outcome: the error text's start (empty: success) and the settings after.
  std::string error_prefix;
  std::string selected_after;
  bool onboarding_after;
  // What the engine holds, which can differ from the selection: in the last row "other" is
  // selected while "good" stays loaded.
  std::optional<std::string> loaded_after;
  // The event types of this row in the order they were sent; an empty list means the call
  // announced nothing.
  std::vector<std::string> state_events;
};

}  // namespace

TEST_F(ModelsFixture, SetActiveModelTable) {
  add_worker_model("good");
  add_worker_model("other");
  // The scripted load result makes every load of this model fail, while its file still counts as a
  // downloaded model.
  add_worker_model("broken", {{"load", {{"status", 3}}}});
  start();
  // The rows share one transcription manager, so their order matters. The first loads "good", the
  // failed load of "broken" leaves nothing loaded, and the next four rows therefore expect no
  // loaded model. The seventh loads "good" again only so that the eighth can show it surviving an
  // "immediately" selection.
  const std::vector<SelectionCase> cases = {
      {"a load that succeeds", "good", "", false, ModelUnloadTimeout::never, false, "", "good", true, "good",
       {"loading_started", "loading_completed"}},
      {"a load that fails puts the selection back", "broken", "good", false, ModelUnloadTimeout::min5, false,
       "Failed to load model broken: ", "good", false, std::nullopt, {"loading_started", "loading_failed"}},
      {"unknown id", "nope", "good", true, ModelUnloadTimeout::never, false, "Model not found: nope", "good", true,
       std::nullopt, {}},
      {"listed but not downloaded", "small", "", false, ModelUnloadTimeout::never, false, "Model not downloaded: small", "",
       false, std::nullopt, {}},
      {"another load holds the flag", "good", "other", false, ModelUnloadTimeout::never, true,
       "Model load already in progress", "other", false, std::nullopt, {}},
      {"immediately: stored, announced, nothing loaded", "other", "", false, ModelUnloadTimeout::immediately, false, "",
       "other", true, std::nullopt, {"selection_changed"}},
      {"a load that succeeds again", "good", "", false, ModelUnloadTimeout::never, false, "", "good", true,
       "good", {"loading_started", "loading_completed"}},
      {"immediately keeps the loaded model loaded", "other", "good", true, ModelUnloadTimeout::immediately, false, "", "other", true,
       "good", {"selection_changed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the settings are put back for each row; the loaded model carries over from the row
    // before.
    change_settings([&](orvak::settings::AppSettings& s) {
      s.selected_model = c.selected_before;
      s.onboarding_completed = c.onboarding_before;
      s.model_unload_timeout = c.timeout;
    });
    // Without clearing both records, a row would also see the events and log lines of earlier
    // rows, and the two "immediately" rows could pass on an old message.
    app.clear_events();
    logs.clear();
    using Held = std::optional<orvak::managers::transcription::LoadingGuard>;
    // An empty optional stands for not holding the flag. In the row that holds it, the guard must
    // live across the call and be released before is_loading() is checked below.
    Held held = c.hold_load_flag ? transcription->try_begin_loading() : Held();
    auto st = set_active_model(app, c.model_id);
    held.reset();
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      // A fatal check leaves the whole test, so the rows after a call that wrongly succeeds are
      // not run.
      ASSERT_FALSE(st);
      // rfind with position 0 matches only at the very start, so the text after the prefix may
      // vary with the engine's message.
      EXPECT_EQ(st.error().rfind(c.error_prefix, 0), 0u) << st.error();
    }
    auto s = stored();
    EXPECT_EQ(s.selected_model, c.selected_after);
    EXPECT_EQ(s.onboarding_completed, c.onboarding_after);
    EXPECT_EQ(s.model_unload_timeout, c.timeout);
    EXPECT_EQ(transcription->current_model_id(), c.loaded_after);
    EXPECT_EQ(model_state_types(), c.state_events);
    EXPECT_FALSE(transcription->is_loading());  // a dictation would not wait
    if (c.state_events == std::vector<std::string>{"selection_changed"}) {
      auto e = nlohmann::json::parse(app.events_named("model-state-changed")[0].payload_json);
      EXPECT_EQ(e, (nlohmann::json{{"event_type", "selection_changed"}, {"model_id", c.model_id},
                                   {"model_name", models->get_model_info(c.model_id)->name}, {"error", nullptr}}));
      EXPECT_TRUE(logs.contains("Model selection changed to " + c.model_id +
                                " (not loading — unload set to Immediately)."));
    }
    // The prefix keeps out the refusals, which send no event: back() on their empty list would be
    // undefined.
    if (!st && c.error_prefix.rfind("Failed to load", 0) == 0) {
      auto failed = nlohmann::json::parse(app.events_named("model-state-changed").back().payload_json);
      EXPECT_EQ(failed["error"], st.error());  // the load's text, unchanged
    }
  }
}

// Guards the way a failed load undoes its selection: it may put back its own fields only. The
// limit goes from 5 to 42 during the load, and restoring a full copy of the earlier settings would
// bring back the 5.
TEST_F(ModelsFixture, FailedLoadKeepsWhatOthersChangedMeanwhile) {
  add_worker_model("broken", {{"load", {{"status", 3}}}});
  start();
  change_settings([](orvak::settings::AppSettings& s) { s.history_limit = 5; });
  // Another writer changes a setting while the load runs.
  app.listen("model-state-changed", [this](const std::string& payload) {
    // The listener also hears "loading_failed". Writing on that event too could set 42 after the
    // selection was put back and so hide a lost change.
    if (payload.find("loading_started") != std::string::npos)
      change_settings([](orvak::settings::AppSettings& s) { s.history_limit = 42; });
  });
  ASSERT_FALSE(set_active_model(app, "broken"));
  auto s = stored();
  EXPECT_EQ(s.history_limit, 42u);
  EXPECT_EQ(s.selected_model, "");
  EXPECT_FALSE(s.onboarding_completed);
}

TEST_F(ModelsFixture, ASecondSelectionIsRefusedWhileALongLoadRuns) {
  add_worker_model("slow", {{"load", {{"delay_ms", 3000}}}});
  add_worker_model("good");
  start();
  // The explicit launch policy gives the call its own thread; a deferred one would not start until
  // get(). If an assertion ends the test early, the future's destructor still waits for the load,
  // so the thread does not outlive the fixture.
  auto first = std::async(std::launch::async, [&] { return set_active_model(app, "slow"); });
  // The first event shows that the load has begun, and the scripted delay of 3000 ms leaves time
  // for the second call to meet it.
  ASSERT_TRUE(wait_until([&] { return !app.events_named("model-state-changed").empty(); }));
  ASSERT_TRUE(transcription->is_loading());
  auto second = set_active_model(app, "good");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Model load already in progress");
  EXPECT_EQ(stored().selected_model, "slow");  // the first call's choice, stored before its load
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(transcription->current_model_id(), "slow");
  // Once the first has returned, the next selection runs normally.
  EXPECT_TRUE(set_active_model(app, "good"));
  EXPECT_EQ(transcription->current_model_id(), "good");
  EXPECT_EQ(stored().selected_model, "good");
}

TEST_F(ModelsFixture, QueriesAnswerFromTheirOwners) {
  add_worker_model("good");
  start();
  EXPECT_EQ(get_current_model(app), "");  // first start: the empty text, not null
  EXPECT_FALSE(get_model_info(*models, "no-such-model"));
  EXPECT_EQ(get_model_info(*models, "good")->name, models->get_model_info("good")->name);
  auto listed = get_available_models(*models);
  ASSERT_EQ(listed.size(), models->get_available_models().size());
  // Compared index by index, so the command must keep the manager's order as well as its entries.
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].id, models->get_available_models()[i].id);
  EXPECT_EQ(get_transcription_model_status(*transcription), std::nullopt);
  // Despite its name, the query answers whether no model is loaded: true here with nothing under
  // way, false once "good" is in the engine.
  EXPECT_TRUE(is_model_loading(*transcription));
  {
    // A load in progress does not count: only whether a model is loaded.
    auto held = transcription->try_begin_loading();
    EXPECT_TRUE(is_model_loading(*transcription));
  }
  // The guard from the block above has been released by now; still held, it would have this call
  // refused as already in progress.
  ASSERT_TRUE(set_active_model(app, "good"));
  EXPECT_EQ(get_current_model(app), "good");
  EXPECT_EQ(get_transcription_model_status(*transcription), "good");
  EXPECT_FALSE(is_model_loading(*transcription));
  {
    // The opposite case: with a model loaded, a held loading flag does not turn the answer to
    // true.
    auto held = transcription->try_begin_loading();
    EXPECT_FALSE(is_model_loading(*transcription));
  }
}
