// Live streaming through the real worker: preview events in the order the engine produced
// them, the final text at the stop, and every way the stream falls back to one pass.

#include "managers/transcription/stream_events.h"
#include "tests/managers_transcription/fixture.h"
#include "tests/support/standin_engine.h"

namespace orvak::managers::transcription::test {
namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using namespace std::chrono_literals;

// Builds the scripted answer to one block. committed_changed is set in every such answer, while
// tests that want an update without text write their own.
json feed(const std::string& committed, const std::string& tentative) {
  return {{"committed", committed}, {"tentative", tentative}, {"committed_changed", true}};
}

// A model script that can stream, with the given stream section. A test adds only what matters to
// it, such as the feeds, the final text or a failing status.
json streaming_model(json stream) {
  return {{"capabilities", {{"languages", {"en"}}, {"supports_streaming", true}}}, {"stream", std::move(stream)}};
}

// Adds to the manager fixture the two things these tests repeat: reading the preview events back
// and feeding audio in step with them.
class StreamFixture : public ManagerFixture {
protected:
  // Returns the raw payloads in the order they were emitted, so that a comparison covers the order
  // of the events and their exact JSON.
  std::vector<std::string> text_events() const {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("stream-text-event")) out.push_back(e.payload_json);
    return out;
  }
  // Feeds one block and waits for the preview it produces.
  void feed_and_wait(TranscriptionManager& m, std::size_t expected_events) {
    m.push_stream_samples(audio(1600));
    ASSERT_TRUE(orvak::test::wait_until([&] { return text_events().size() >= expected_events; }, 20s));
  }
};

TEST_F(StreamFixture, PreviewEventsInOrderThenTheFinalText) {
  // The final text has two spaces before "again" where the last preview has one, so the checks
  // below can tell the finished text from both the preview and the raw answer.
  add_worker_model("live", streaming_model({{"feeds", {feed("Hello", " wor"), feed("Hello world", ","),
                                                       feed("Hello world, again", "")}},
                                            {"finalize", {{"full", "Hello world,  again"}}}}));
  auto& m = start();
  ASSERT_TRUE(m.load_model("live"));
  m.start_stream();
  ASSERT_TRUE(orvak::test::wait_until([&] { return m.live_stream_active(); }, 20s));
  // Waiting for one preview before sending the next block pairs each scripted feed with its own
  // event.
  for (std::size_t i = 1; i <= 3; ++i) feed_and_wait(m, i);
  auto finish = m.finish_stream();
  ASSERT_EQ(finish.kind, StreamFinish::Kind::Text) << finish.text;
  EXPECT_EQ(finish.text, "Hello world, again");  // after the text pipeline
  EXPECT_EQ(text_events(), (std::vector<std::string>{R"({"committed":"Hello","tentative":" wor"})",
                                                     R"({"committed":"Hello world","tentative":","})",
                                                     R"({"committed":"Hello world, again","tentative":""})"}));
  // The stream may still be winding down when finish_stream() returns, so its end is waited for
  // and not checked at once.
  ASSERT_TRUE(orvak::test::wait_until([&] { return !m.live_stream_active(); }));
  EXPECT_EQ(logs_.count("Live streaming transcription started (model 'live', backend '"), 1);
  // The 19 characters are those of the raw final text with its two spaces. The text returned to
  // the caller has 18.
  EXPECT_EQ(logs_.count("3 frames fed, 3 updates emitted, 19 chars"), 1);
  // The stream slot is free again for the next dictation.
  m.start_stream();
  // The refusal message would appear here if the finished stream still held the slot.
  EXPECT_EQ(logs_.count("start_stream called while a stream worker is already active"), 0);
  m.stop_stream();
}

TEST_F(StreamFixture, UpdatesWithoutTextEmitNothing) {
  add_worker_model("quiet", streaming_model({{"feeds", {{{"committed_changed", false}}}},
                                             {"finalize", {{"full", "only at the end"}}}}));
  auto& m = start();
  ASSERT_TRUE(m.load_model("quiet"));
  m.start_stream();
  // The updates these blocks cause carry no text, so they must not reach the front end as empty
  // previews that would wipe what is shown.
  for (int i = 0; i < 3; ++i) m.push_stream_samples(audio(800));
  auto finish = m.finish_stream();
  ASSERT_EQ(finish.kind, StreamFinish::Kind::Text);
  EXPECT_EQ(finish.text, "only at the end");
  EXPECT_TRUE(text_events().empty());
}

TEST_F(StreamFixture, InProcessModelFallsBackToOnePass) {
  add_parakeet();
  auto& m = start();
  ASSERT_TRUE(m.load_model(kParakeetId));
  m.start_stream();
  // Samples may be pushed although this model cannot stream. They lead to no text, and NoText
  // tells the caller to transcribe the recording in one pass.
  m.push_stream_samples(audio(1600));
  EXPECT_EQ(m.finish_stream().kind, StreamFinish::Kind::NoText);
  // Polled, so the check does not depend on the message being written before finish_stream()
  // returns.
  EXPECT_TRUE(orvak::test::wait_until([&] {
    return logs_.count("Live preview: model 'parakeet-tdt-0.6b-v2' is not a loaded murmex-core model; streaming is "
                       "unavailable, using batch transcription") == 1;
  }));
  EXPECT_FALSE(m.live_stream_active());
}

TEST_F(StreamFixture, ModelThatDoesNotStreamFallsBack) {
  add_worker_model("batch-only", {{"capabilities", {{"supports_streaming", false}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model("batch-only"));
  m.start_stream();
  EXPECT_EQ(m.finish_stream().kind, StreamFinish::Kind::NoText);
  EXPECT_EQ(logs_.count("Live preview: model 'batch-only' arch='standin' variant='scripted' supports_streaming=false"), 1);
}

TEST_F(StreamFixture, RefusedBeginDiscardsSamplesAndFallsBack) {
  add_worker_model("refuses", streaming_model({{"begin_status", 5}}));
  auto& m = start();
  ASSERT_TRUE(m.load_model("refuses"));
  m.start_stream();
  // Waits until the refusal has happened, so that the block below arrives after it and not before.
  ASSERT_TRUE(orvak::test::wait_until([&] { return logs_.count("Failed to begin stream: ") == 1; }, 20s));
  m.push_stream_samples(audio(1600));  // still accepted and discarded
  EXPECT_EQ(m.finish_stream().kind, StreamFinish::Kind::NoText);
  EXPECT_FALSE(m.live_stream_active());
}

TEST_F(StreamFixture, StopAbandonsTheStreamAndAFinishFindsNothing) {
  add_worker_model("live", streaming_model({{"feeds", {feed("a", "b")}}}));
  auto& m = start();
  ASSERT_TRUE(m.load_model("live"));
  m.start_stream();
  ASSERT_TRUE(orvak::test::wait_until([&] { return m.live_stream_active(); }, 20s));
  feed_and_wait(m, 1);
  m.stop_stream();
  // Checked without waiting: stop_stream() returns only once the stream is no longer live.
  EXPECT_FALSE(m.live_stream_active());
  EXPECT_EQ(m.finish_stream().kind, StreamFinish::Kind::NoText);
}

TEST_F(StreamFixture, SecondStartWhileTheFirstWorkerRunsGetsNoPreview) {
  add_worker_model("live", streaming_model({{"feeds", {feed("a", "b")}}}));
  auto& m = start();
  ASSERT_TRUE(m.load_model("live"));
  m.start_stream();
  m.start_stream();
  // The second call is turned away with a message while the first stream keeps the slot, and one
  // stop_stream() is enough to end it.
  EXPECT_EQ(logs_.count("start_stream called while a stream worker is already active"), 1);
  m.stop_stream();
}

TEST_F(StreamFixture, FinalizeWithoutAnAnswerFallsBack) {
  add_worker_model("fails", streaming_model({{"feeds", {feed("a", "b")}}, {"finalize", {{"status", 3}}}}));
  auto& m = start();
  ASSERT_TRUE(m.load_model("fails"));
  m.start_stream();
  feed_and_wait(m, 1);
  // A preview was already shown, but its text is not passed off as the final one. Without an
  // answer to the finalize request the caller gets NoText.
  EXPECT_EQ(m.finish_stream().kind, StreamFinish::Kind::NoText);
  EXPECT_EQ(logs_.count("0 chars"), 1);
}

TEST_F(StreamFixture, BlocksRecordedWhileTheModelLoadsAreFedOnceItIsLoaded) {
  add_worker_model("live", streaming_model({{"feeds", {{{"committed_changed", false}}}},
                                            {"finalize", {{"full", "late but whole"}}}}));
  auto& m = start();
  {
    // Holding the guard makes the stream start while a load is in progress, so the four blocks are
    // pushed before there is a model to take them.
    auto guard = m.begin_loading();
    m.start_stream();
    for (int i = 0; i < 4; ++i) m.push_stream_samples(audio(400));
    ASSERT_TRUE(m.load_model("live"));
  }
  auto finish = m.finish_stream();
  ASSERT_EQ(finish.kind, StreamFinish::Kind::Text);
  EXPECT_EQ(finish.text, "late but whole");
  // The count matches the four pushes, so no block was lost or merged during the wait.
  EXPECT_EQ(logs_.count("4 frames fed"), 1);
}

TEST_F(StreamFixture, PhaseEvents) {
  emit_stream_phase(app_, StreamWorkKind::Transcribing);
  emit_stream_phase(app_, StreamWorkKind::Polishing);
  auto events = app_.events_named("stream-phase-event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload_json, R"({"phase":"working","kind":"transcribing"})");
  EXPECT_EQ(events[1].payload_json, R"({"phase":"working","kind":"polishing"})");
}

// Makes one engine update with a fixed latency of 10 ms and revision 7, which the statistics
// checks below rely on. Without a text the update carries only those numbers, and with one the
// full text is the committed part followed by the tentative part.
engine_supervisor::supervisor::StreamEvent update(std::optional<std::pair<std::string, std::string>> text) {
  engine_supervisor::supervisor::StreamEvent e;
  if (text) e.text = engine_supervisor::protocol::StreamText{text->first + text->second, text->first, text->second};
  e.latency = 10ms;
  e.update.revision = 7;
  return e;
}

TEST_F(StreamFixture, LiveTextCallbackConvertsChineseOnceDetectedAndPacesItsPerformanceLine) {
  // Moved by hand and captured by reference in state.now, so the callback sees each step at once
  // and the five-second spacing can be tested without waiting.
  auto clock = std::chrono::steady_clock::time_point{} + 1h;
  LiveTextState state;
  state.app = &app_;
  state.languages = {"zh", "en"};
  state.stats = std::make_shared<SharedPreviewStats>();
  // Starts the spacing now, so the first performance line is due 5 s from here.
  state.stats->stats.last_perf_log = clock;
  state.chinese_script = settings::ChineseScript::simplified;
  state.detect = true;
  state.now = [&] { return clock; };

  // At 4.9 s the update is counted, but the performance line is not yet due.
  clock += 4900ms;
  emit_stream_text(state, update(std::nullopt));  // no text: statistics only
  EXPECT_TRUE(text_events().empty());
  EXPECT_EQ(state.stats->stats.revision, 7);
  EXPECT_EQ(logs_.count("Live preview perf: "), 0);

  clock += 100ms;  // 5.0 s after the start
  // The text is still sent as a preview, only too short to tell the variant from, so the decision
  // stays open for a later update.
  emit_stream_text(state, update(std::make_pair("中文", "測")));  // 3 characters: not examined
  EXPECT_FALSE(state.variant.has_value());
  EXPECT_EQ(logs_.count("Live preview perf: "), 1);

  const std::string traditional = "這是一個關於語言識別的簡單測試，我們希望它能夠識別出中文。";
  // This text is long enough to be examined, and the conversion already applies to the update that
  // settled the variant.
  emit_stream_text(state, update(std::make_pair(traditional, "")));
  ASSERT_TRUE(state.variant.has_value());
  EXPECT_EQ(*state.variant, chinese_script::ChineseVariant::Mandarin);
  auto last = json::parse(text_events().back());
  EXPECT_NE(last["committed"].get<std::string>(), traditional);  // converted to the simplified script
  EXPECT_NE(last["committed"].get<std::string>().find("这是一个"), std::string::npos);

  // Only 4 s have passed since the line written at 5.0 s, so no second one may appear.
  clock += 4s;
  // These two characters would be too few to examine by themselves. They are converted because the
  // variant was kept in the state.
  emit_stream_text(state, update(std::make_pair("這是", "")));  // the variant stays for the stream
  EXPECT_EQ(json::parse(text_events().back())["committed"], "这是");
  EXPECT_EQ(logs_.count("Live preview perf: "), 1);  // the next line waits another 5 s
  // Four updates were sent and three of them had text, so the one without it is not counted as
  // emitted.
  EXPECT_EQ(state.stats->stats.updates_emitted, 3u);
  // Compute time adds up over the four updates at 10 ms each, including the one without text.
  EXPECT_EQ(state.stats->stats.compute, 40ms);
}

TEST_F(StreamFixture, AsTranscribedNeverConverts) {
  // The script and the detection flag keep their defaults, so even a text long enough to be
  // examined must leave the variant unset and pass through unchanged.
  LiveTextState state;
  state.app = &app_;
  state.stats = std::make_shared<SharedPreviewStats>();
  emit_stream_text(state, update(std::make_pair("這是一個關於語言識別的簡單測試", "")));
  EXPECT_FALSE(state.variant.has_value());
  EXPECT_EQ(json::parse(text_events().back())["committed"], "這是一個關於語言識別的簡單測試");
}

}  // namespace
}  // namespace orvak::managers::transcription::test
