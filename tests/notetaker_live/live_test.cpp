// The live transcript: the call model choice, region readiness, passes with a scripted fake
// transcriber into a real notes store, echo removal per pass and at the end, and one meeting
// through a real engine worker on the stand-in engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <condition_variable>
#include <map>

#include "managers/model/model_manager.h"
#include "notetaker/live/call_model.h"
#include "notetaker/live/live_transcript.h"
#include "notetaker/store/note_store.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/standin_engine.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker::live;
using namespace std::chrono_literals;

// The worker test scripts its results, so it needs the stand-in engine.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();
using nlohmann::json;
using orvak::notetaker::store::TranscriptSegment;

namespace orvak::notetaker::store {
void PrintTo(const TranscriptSegment& s, std::ostream* os) {
  *os << "{" << s.speaker << " " << s.start_ms << ".." << s.end_ms << " \"" << s.text << "\"}";
}
}  // namespace orvak::notetaker::store

namespace {

TEST(CallModel, ByMeetingLanguage) {
  struct Case {
    MeetingLanguage language;
    std::vector<std::string> downloaded;
    std::string selected;
    std::string expected;  // a model id or an error text
  };
  const std::string v3 = kMultilingualCallModel, fast = kHinglishFast, accurate = kHinglishAccurate;
  const Case cases[] = {
      {MeetingLanguage::english, {v3}, "dictation-model", v3},
      {MeetingLanguage::french, {v3}, "", v3},
      {MeetingLanguage::english, {}, "dictation-model", "dictation-model"},
      {MeetingLanguage::french, {fast}, "", kNoSpeechModel},
      {MeetingLanguage::hinglish, {fast}, "dictation-model", fast},
      {MeetingLanguage::hinglish, {fast, accurate}, "", accurate},
      {MeetingLanguage::hinglish, {v3}, "dictation-model", kNoHinglishModel},
      {MeetingLanguage::dictation, {v3}, "dictation-model", "dictation-model"},
      {MeetingLanguage::dictation, {v3}, "", kNoSpeechModel},
  };
  for (const auto& c : cases) {
    auto downloaded = [&](const std::string& id) {
      return std::find(c.downloaded.begin(), c.downloaded.end(), id) != c.downloaded.end();
    };
    auto r = choose_call_model(c.language, downloaded, c.selected);
    EXPECT_EQ(r ? *r : r.error(), c.expected) << static_cast<int>(c.language) << " " << c.selected;
  }
}

// 16 kHz audio built from silences and constant-level bursts (each burst is one region), in
// frames of 30 ms.
struct Audio {
  std::vector<float> samples;
  Audio& silence(size_t frames) {
    samples.insert(samples.end(), frames * 480, 0.0f);
    return *this;
  }
  Audio& burst(size_t frames, float level) {
    samples.insert(samples.end(), frames * 480, level);
    return *this;
  }
};

// Transcribes by the loudest sample of the region: the test scripts a text per level
// (percent); "!" + text fails with that text.
struct FakeState {
  std::mutex mutex;
  std::map<int, std::string> texts;
  std::vector<size_t> calls;  // region lengths, in order
  std::optional<std::string> load_error;
  std::vector<std::string> loaded;
  bool hold_load = false;
  std::condition_variable load_released;
};

class FakeTranscriber final : public LiveTranscriber {
public:
  explicit FakeTranscriber(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  Status<> load_model(const std::string& id) override {
    std::unique_lock lock(s_->mutex);
    s_->loaded.push_back(id);
    s_->load_released.wait(lock, [&] { return !s_->hold_load; });
    if (s_->load_error) return fail(*s_->load_error);
    return done;
  }
  Result<std::string> transcribe(std::vector<float> samples) override {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back(samples.size());
    auto it = s_->texts.find(static_cast<int>(std::lround(peak * 100)));
    std::string text = it == s_->texts.end() ? "" : it->second;
    if (!text.empty() && text[0] == '!') return fail(text.substr(1));
    return text;
  }

private:
  std::shared_ptr<FakeState> s_;
};

TranscriptSegment seg(std::string speaker, std::int64_t start, std::int64_t end, std::string text) {
  return {std::move(speaker), start, end, std::move(text)};
}

// A burst of frames [a, b) of a track, as its padded segment times (ms).
TranscriptSegment burst_seg(std::string speaker, size_t a, size_t b, std::string text) {
  const std::int64_t start = static_cast<std::int64_t>(a * 480) - 3200;
  return seg(std::move(speaker), std::max<std::int64_t>(start, 0) / 16, static_cast<std::int64_t>(b * 480 + 3200) / 16,
             std::move(text));
}

// Later passes work on what is left of a track, which no longer starts on a frame boundary:
// a burst's region may then start or end one frame (30 ms) wider.
void expect_near(const std::vector<TranscriptSegment>& got, const std::vector<TranscriptSegment>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].speaker, want[i].speaker) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_NEAR(got[i].start_ms, want[i].start_ms, 30) << i;
    EXPECT_NEAR(got[i].end_ms, want[i].end_ms, 30) << i;
  }
}
std::vector<TranscriptSegment> segments_of(const nlohmann::ordered_json& array) {
  std::vector<TranscriptSegment> out;
  for (const auto& j : array) out.push_back(seg(j["speaker"], j["start_ms"], j["end_ms"], j["text"]));
  return out;
}

TEST(ReadyRegions, FinishedRegionsAreTranscribedAndConsumed) {
  auto state = std::make_shared<FakeState>();
  state->texts = {{50, "  hello there \n"}, {30, " \t"}};
  FakeTranscriber fake(state);
  LiveChannel ch{{}, 0, std::nullopt, "me", std::make_shared<notetaker::capture::LiveBuffer>(), 1600};
  // A burst in frames 32..66 is padded to samples 12160..34880; ready at 31680 + 13280.
  ch.pending = Audio().silence(32).burst(34, 0.5f).samples;
  ch.pending.resize(44959, 0.0f);
  EXPECT_TRUE(transcribe_ready_regions(ch, fake, false).empty());
  EXPECT_EQ(ch.offset, 1600u + 12160);  // drained up to the waiting region's start
  EXPECT_EQ(ch.pending.size(), 44959u - 12160);
  ch.pending = Audio().silence(32).burst(34, 0.5f).samples;
  ch.pending.resize(44960, 0.0f);  // one more sample: ready
  ch.offset = 1600;
  auto got = transcribe_ready_regions(ch, fake, false);
  EXPECT_EQ(got, (std::vector<TranscriptSegment>{seg("me", (1600 + 12160) / 16, (1600 + 34880) / 16, "hello there")}));
  EXPECT_EQ(ch.offset, 1600u + 34880);  // drained to the end of the last region transcribed
  EXPECT_EQ(ch.pending.size(), 44960u - 34880);

  // Silence only keeps the last 13,280 samples; a white-space transcript gives no segment but
  // its audio is consumed.
  ch.pending.assign(5 * 16000, 0.0f);
  const uint64_t before = ch.offset;
  EXPECT_TRUE(transcribe_ready_regions(ch, fake, false).empty());
  EXPECT_EQ(ch.pending.size(), kReadyMargin);
  EXPECT_EQ(ch.offset, before + 5 * 16000 - kReadyMargin);
  ch.pending = Audio().silence(17).burst(17, 0.3f).samples;  // not ready, but final
  EXPECT_TRUE(transcribe_ready_regions(ch, fake, true).empty());
  EXPECT_TRUE(ch.pending.empty());
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->calls.size(), 2u);
}

TEST(ReadyRegions, TracksAtOtherRatesAreResampled) {
  auto live = std::make_shared<notetaker::capture::LiveBuffer>();
  live->enabled = true;
  LiveChannel ch{{}, 0, std::nullopt, "them", live, 0};
  live->append(std::vector<float>(100, 0.5f));
  resample_channel_audio(ch, false);  // no writer yet (rate 0): discarded
  EXPECT_TRUE(ch.pending.empty());
  live->sample_rate = 16000;
  live->append(std::vector<float>(1000, 0.5f));
  resample_channel_audio(ch, false);
  EXPECT_EQ(ch.pending.size(), 1000u);  // as it is
  EXPECT_FALSE(ch.resampler);
  live->sample_rate = 48000;
  live->append(std::vector<float>(48000, 0.5f));
  resample_channel_audio(ch, false);
  EXPECT_EQ(ch.resampler_rate, 48000u);
  EXPECT_EQ((ch.pending.size() - 1000) % 480, 0u);  // whole 30 ms frames only
  live->append(std::vector<float>(4800, 0.5f));
  resample_channel_audio(ch, true);  // the last pass drains the resampler
  EXPECT_EQ(ch.pending.size() - 1000, 17760u);  // 17,600 samples padded to whole frames
}

class Live : public ::testing::Test {
protected:
  Live() {
    auto opened = notetaker::store::NoteStore::open(dir / "notes.db");
    EXPECT_TRUE(opened) << opened.error();
    store = std::move(opened.value());
    store->with_connection([](utils::sqlite::Connection& db) {
      auto r = db.run("INSERT INTO meetings (id, title, started_at, status) VALUES ('m1', 'Call', 0, 'recording')", {});
      EXPECT_TRUE(r) << r.error();
    });
    me->sample_rate = 16000;
    them->sample_rate = 16000;
  }
  ~Live() override {
    shared->finish = true;
    if (handle) handle->join();
  }

  LiveDeps deps() {
    LiveDeps d{app, [this](MeetingLanguage) { return choose_result; },
               [this]() -> Result<std::unique_ptr<LiveTranscriber>> {
                 return std::unique_ptr<LiveTranscriber>(std::make_unique<FakeTranscriber>(fake));
               },
               store.get()};
    d.check_every = 1ms;
    d.now = [this] {
      ++now_reads;
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_ns.load()));
    };
    return d;
  }
  void start() {
    handle.emplace(LiveHandle::start(deps(), LiveJob{"m1", me, them, shared, MeetingLanguage::english}));
  }
  bool enabled() {
    return orvak::test::wait_until([&] { return me->enabled.load() && them->enabled.load(); });
  }
  void feed(notetaker::capture::LiveBuffer& b, const Audio& a) { b.append(a.samples); }
  // Lets 30 s pass on the live thread's clock. Its passes count from its first reading of the
  // clock, so a pass made before that reading would be lost: wait for it first.
  void pass() {
    (void)orvak::test::wait_until([&] { return now_reads.load() > 0; });
    now_ns += std::chrono::nanoseconds(30s).count();
  }
  bool events(size_t n) {
    return orvak::test::wait_until([&] { return app.events_named(kLiveSegmentEvent).size() >= n; });
  }
  nlohmann::ordered_json event(size_t i) { return nlohmann::ordered_json::parse(app.events_named(kLiveSegmentEvent).at(i).payload_json); }
  std::vector<TranscriptSegment> stored() {
    auto m = store->get_meeting("m1");
    EXPECT_TRUE(m && *m);
    return m && *m ? (*m)->segments : std::vector<TranscriptSegment>{};
  }
  LiveOutcome finish() {
    shared->finish = true;
    auto o = handle->join();
    EXPECT_TRUE(o);
    return o.value_or(LiveOutcome{});
  }

  orvak::test::TempDir dir;
  shell::HeadlessApp app{dir / "data"};
  std::unique_ptr<notetaker::store::NoteStore> store;
  std::shared_ptr<FakeState> fake = std::make_shared<FakeState>();
  std::shared_ptr<notetaker::capture::LiveBuffer> me = std::make_shared<notetaker::capture::LiveBuffer>();
  std::shared_ptr<notetaker::capture::LiveBuffer> them = std::make_shared<notetaker::capture::LiveBuffer>();
  std::shared_ptr<LiveShared> shared = std::make_shared<LiveShared>();
  Result<std::string> choose_result = std::string("call-model");
  std::atomic<std::int64_t> now_ns{1'000'000'000};
  std::atomic<int> now_reads{0};
  std::optional<LiveHandle> handle;
};

TEST_F(Live, PassesStoreTheWholeTranscriptAndEmitWhatTheyAdded) {
  fake->texts = {{50, "good morning everyone"}, {40, "morning"}, {20, "thanks for joining"}};
  start();
  ASSERT_TRUE(enabled());
  {
    std::lock_guard lock(fake->mutex);
    EXPECT_EQ(fake->loaded, (std::vector<std::string>{"call-model"}));
  }
  feed(*me, Audio().silence(33).burst(33, 0.4f).silence(67));    // "morning"
  feed(*them, Audio().silence(67).burst(33, 0.5f).silence(67));  // at the same time
  pass();
  ASSERT_TRUE(events(1));
  auto e = event(0);
  EXPECT_EQ(e.dump().rfind(R"({"meeting_id":"m1","segments":[{"speaker":"them","start_ms":)", 0), 0u);
  // The me line shares its one word with the them line at the same time: an echo, dropped.
  const auto good_morning = burst_seg("them", 67, 100, "good morning everyone");
  EXPECT_EQ(segments_of(e["segments"]), (std::vector<TranscriptSegment>{good_morning}));
  EXPECT_EQ(stored(), (std::vector<TranscriptSegment>{good_morning}));

  // A pass where only the microphone has something still stores and emits.
  feed(*me, Audio().burst(33, 0.2f).silence(67));
  pass();
  ASSERT_TRUE(events(2));
  const auto thanks = burst_seg("me", 133, 166, "thanks for joining");
  expect_near(segments_of(event(1)["segments"]), {thanks});
  expect_near(stored(), {good_morning, thanks});
  {
    std::lock_guard lock(shared->segments_mutex);
    EXPECT_EQ(shared->segments.size(), 2u);
  }
  // A pass with nothing new neither stores nor emits (checked after the last pass).
  feed(*me, Audio().silence(3));
  pass();
  ASSERT_TRUE(orvak::test::wait_until([&] { return me->take().empty() && now_ns > 0; }));
  auto outcome = finish();
  ASSERT_EQ(outcome.kind, LiveOutcome::Kind::segments);
  EXPECT_EQ(app.events_named(kLiveSegmentEvent).size(), 2u);
  expect_near(outcome.segments, {good_morning, thanks});
}

TEST_F(Live, AShortMeetingHasOnlyTheLastPassWhichDropsLateEchoes) {
  fake->texts = {{50, "see you next week"}, {40, "see you next week"}, {30, "bye"}};
  start();
  ASSERT_TRUE(enabled());
  feed(*me, Audio().silence(33).burst(33, 0.4f).silence(33).burst(17, 0.3f).silence(33));
  feed(*them, Audio().silence(40).burst(33, 0.5f).silence(33));
  auto outcome = finish();
  ASSERT_EQ(outcome.kind, LiveOutcome::Kind::segments);
  EXPECT_TRUE(app.events_named(kLiveSegmentEvent).empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(outcome.segments, (std::vector<TranscriptSegment>{burst_seg("them", 40, 73, "see you next week"),
                                                              burst_seg("me", 99, 116, "bye")}));
}

TEST_F(Live, AnEchoOfALaterThemLineSurvivesThePassesButNotTheEnd) {
  fake->texts = {{40, "sounds good to me"}, {50, "sounds good to me then"}};
  start();
  ASSERT_TRUE(enabled());
  feed(*me, Audio().silence(33).burst(33, 0.4f).silence(67));
  pass();
  ASSERT_TRUE(events(1));
  feed(*them, Audio().silence(33).burst(33, 0.5f).silence(67));  // the same moment, a pass later
  pass();
  ASSERT_TRUE(events(2));
  EXPECT_EQ(stored().size(), 2u);
  auto outcome = finish();
  EXPECT_EQ(outcome.segments, (std::vector<TranscriptSegment>{burst_seg("them", 33, 66, "sounds good to me then")}));
}

TEST_F(Live, AFailedRegionIsLoggedConsumedAndNotTriedAgain) {
  orvak::test::LogCapture logs;
  fake->texts = {{50, "!engine busy"}, {40, "ok"}};
  start();
  ASSERT_TRUE(enabled());
  feed(*me, Audio().silence(33).burst(33, 0.5f).silence(33).burst(33, 0.4f).silence(67));
  pass();
  ASSERT_TRUE(events(1));
  EXPECT_EQ(event(0)["segments"].size(), 1u);
  EXPECT_EQ(logs.count("Notetaker live: a me chunk failed: engine busy"), 1);
  auto outcome = finish();
  EXPECT_EQ(outcome.segments.size(), 1u);
  std::lock_guard lock(fake->mutex);
  EXPECT_EQ(fake->calls.size(), 2u);
}

TEST_F(Live, FinishDuringTheLoadRunsTheLastPassAtOnce) {
  fake->texts = {{50, "hello"}};
  fake->hold_load = true;
  start();
  ASSERT_TRUE(enabled());
  feed(*them, Audio().silence(33).burst(17, 0.5f).silence(33));
  shared->finish = true;
  {
    std::lock_guard lock(fake->mutex);
    fake->hold_load = false;
  }
  fake->load_released.notify_all();
  auto outcome = finish();
  EXPECT_EQ(outcome.segments, (std::vector<TranscriptSegment>{burst_seg("them", 33, 50, "hello")}));
}

TEST_F(Live, ALoadFailureDisablesAndEmptiesTheBuffers) {
  orvak::test::LogCapture logs;
  fake->load_error = "Model not downloaded";
  fake->hold_load = true;
  start();
  ASSERT_TRUE(enabled());
  feed(*me, Audio().silence(33));
  {
    std::lock_guard lock(fake->mutex);
    fake->hold_load = false;
  }
  fake->load_released.notify_all();
  auto outcome = finish();
  EXPECT_EQ(outcome.kind, LiveOutcome::Kind::error);
  EXPECT_EQ(outcome.error, "Model not downloaded");
  EXPECT_FALSE(me->enabled.load());
  EXPECT_TRUE(me->take().empty());
  EXPECT_TRUE(logs.contains("Notetaker live: could not load call-model: Model not downloaded"));
}

TEST_F(Live, NoCallModelEndsBeforeTheBuffersAreEnabled) {
  choose_result = fail(kNoSpeechModel);
  start();
  auto outcome = finish();
  EXPECT_EQ(outcome.kind, LiveOutcome::Kind::error);
  EXPECT_EQ(outcome.error, kNoSpeechModel);
  EXPECT_FALSE(me->enabled.load());
  std::lock_guard lock(fake->mutex);
  EXPECT_TRUE(fake->loaded.empty());
}

// One meeting through a real worker process on the stand-in engine, whose scripted model
// answers with the number of samples it was given.
TEST(LiveWorker, RegionsReachTheEngineWorker) {
  orvak::test::TempDir dir;
  orvak::test::ScopedEnv env{orvak::test::EnvOverrides{{"HOME", (dir / "home").string()},
                                                       {"HF_HOME", (dir / "hf").string()},
                                                       {"XDG_CACHE_HOME", (dir / "cache").string()}}};
  shell::HeadlessApp app{dir / "data"};
  orvak::test::write_file(dir / "data" / "models" / "scripted.bin", json{{"runs", {{{"echo", "audio"}}}}}.dump());
  auto created = managers::model::ModelManager::create(app);
  ASSERT_TRUE(created.manager) << created.error;
  auto models = created.manager;
  LiveDeps deps{app, [](MeetingLanguage) -> Result<std::string> { return std::string("scripted"); },
                [&]() { return make_manager_transcriber(app, models, engine_supervisor::supervisor::WorkerLaunch{orvak::test::orvak_executable(), {}, std::nullopt}); },
                nullptr};
  auto me = std::make_shared<notetaker::capture::LiveBuffer>();
  auto them = std::make_shared<notetaker::capture::LiveBuffer>();
  me->sample_rate = 16000;
  them->sample_rate = 16000;
  auto shared = std::make_shared<LiveShared>();
  auto handle = LiveHandle::start(deps, LiveJob{"m1", me, them, shared, MeetingLanguage::dictation});
  ASSERT_TRUE(orvak::test::wait_until([&] { return me->enabled.load(); }, 30s));
  me->append(Audio().silence(33).burst(34, 0.25f).silence(33).samples);
  shared->finish = true;
  auto outcome = handle.join();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, LiveOutcome::Kind::segments) << outcome->error;
  ASSERT_EQ(outcome->segments.size(), 1u);
  EXPECT_EQ(outcome->segments[0].speaker, "me");
  EXPECT_EQ(outcome->segments[0].text.rfind("samples=22720 ", 0), 0u) << outcome->segments[0].text;
}

}  // namespace
