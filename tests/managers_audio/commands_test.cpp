// The front end's audio commands on the real devices of the test PulseAudio daemon.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "audio_toolkit/audio/pulse_devices.h"
#include "fixture.h"
#include "managers/audio/audio_commands.h"
#include "managers/audio/devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

using namespace orvak;
using namespace orvak::managers::audio;

namespace {
using CommandsTest = test::ManagerFixture;

// Looks a device up by the server's exact name, not its description. The result points into
// `list`, so the list must outlive it; nullptr means no entry has that name, which the tests use
// to prove absence as well as presence.
const AudioDevice* find(const std::vector<AudioDevice>& list, const std::string& name) {
  for (const auto& d : list) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// A device of the test daemon loaded with a description of its own, unloaded at the end.
class DescribedDevice {
public:
  // `pactl load-module` prints the new module's index on standard output, and that index is what
  // unloading needs. If the command fails, `index_` stays empty, so `loaded()` is false and the
  // destructor unloads nothing.
  DescribedDevice(const std::string& module, std::vector<std::string> args) {
    std::vector<std::string> argv{"pactl", "load-module", module};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (test::run_program(argv, &out) == 0) index_ = test::trimmed_output(out);
  }
  // Runs also when a failed ASSERT leaves the test early, so the shared daemon does not keep the
  // device.
  ~DescribedDevice() {
    if (!index_.empty()) test::run_program({"pactl", "unload-module", index_});
  }
  bool loaded() const { return !index_.empty(); }

private:
  std::string index_;
};

// The process id keeps test programs that share the daemon apart: kind "mic" in process 4242 gives
// `orvak_test_described_mic_4242`. Two devices of one kind in the same process would get the same
// name.
std::string unique_device_name(const char* kind) {
  return std::string("orvak_test_described_") + kind + "_" + std::to_string(::getpid());
}
}  // namespace

TEST_F(CommandsTest, MicrophoneListStartsWithDefaultAndHoldsThePipeMicrophone) {
  auto list = get_available_microphones();
  ASSERT_TRUE(list) << list.error();
  ASSERT_FALSE(list->empty());
  EXPECT_EQ(list->front(), (AudioDevice{"default", "Default", true, "Default"}));
  const AudioDevice* ours = find(*list, mic.source_name());
  ASSERT_NE(ours, nullptr);
  EXPECT_FALSE(ours->is_default);
  EXPECT_EQ(find(*list, "spk.monitor"), nullptr);  // an output's monitor is no microphone
  EXPECT_EQ(find(*list, "spk"), nullptr);
  // Real devices are numbered from zero after the leading "Default" entry, so list position 1 has
  // index "0" and position 3 has index "2".
  for (size_t i = 1; i < list->size(); ++i) EXPECT_EQ((*list)[i].index, std::to_string(i - 1));

  // Other test programs share the daemon and load and unload microphones, which can move its
  // default: compare only a listing during which the default stayed the same.
  for (int attempt = 0;; ++attempt) {
    // The default is read on both sides of the listing. If the two reads differ, the listing is
    // taken again, up to 20 times; the 21st is compared whatever the reads say, so the loop ends.
    auto before = audio_toolkit::audio::pulse::default_source_name();
    auto raw = list_input_devices();
    auto after = audio_toolkit::audio::pulse::default_source_name();
    ASSERT_TRUE(raw);
    ASSERT_TRUE(before && after);
    if (*before != *after && attempt < 20) continue;
    for (const auto& e : *raw) EXPECT_EQ(e.is_default, e.name == *after) << e.name;
    break;
  }

  // The text is compared whole, so key order and the absence of spaces are part of what is
  // checked.
  std::string json = to_json({{"default", "Default", true, "Default"}});
  EXPECT_EQ(json, R"([{"index":"default","name":"Default","is_default":true,"description":"Default"}])");
}

TEST_F(CommandsTest, OutputListHoldsTheNullSinkAndNoSources) {
  auto list = get_available_output_devices();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->front().name, "Default");
  ASSERT_NE(find(*list, "spk"), nullptr);
  EXPECT_EQ(find(*list, mic.source_name()), nullptr);
}

// The lists carry the name a person reads beside the server's name, which stays what a
// selection stores: a name stored before still picks the same device.
TEST_F(CommandsTest, DevicesCarryTheirDescriptionAndKeepTheServerNameAsIdentity) {
  const std::string mic_name = unique_device_name("mic"), out_name = unique_device_name("out");
  DescribedDevice described_mic("module-null-source",
                                {"source_name=" + mic_name, "description='Built-in Audio Analog Stereo'"});
  // The single quotes keep a description with spaces together as one value. Here it is a property
  // inside `sink_properties`, itself a module argument, so the whole property needs double quotes
  // around it as well.
  DescribedDevice described_out(
      "module-null-sink", {"sink_name=" + out_name, "sink_properties=\"device.description='Built-in Audio Speakers'\""});
  ASSERT_TRUE(described_mic.loaded() && described_out.loaded());

  auto mics = get_available_microphones();
  ASSERT_TRUE(mics) << mics.error();
  const AudioDevice* m = find(*mics, mic_name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->description, "Built-in Audio Analog Stereo");
  auto outs = get_available_output_devices();
  ASSERT_TRUE(outs) << outs.error();
  const AudioDevice* o = find(*outs, out_name);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->description, "Built-in Audio Speakers");
  // Name, flag and description are searched as one run of text, so a description belonging to
  // another entry cannot satisfy the check.
  EXPECT_NE(to_json(*outs).find(R"("name":")" + out_name + R"(","is_default":false,"description":"Built-in Audio Speakers")"),
            std::string::npos);

  set_selected_output_device(*app, out_name);
  EXPECT_EQ(get_selected_output_device(*app), out_name);
}

TEST_F(CommandsTest, SelectionSettersStoreNamesAndTheDefaultSentinelClears) {
  set_selected_output_device(*app, "spk");
  EXPECT_EQ(get_selected_output_device(*app), "spk");
  // Only the lower-case "default" clears the choice. "Default" is stored like any other name,
  // while "default" leaves the setting without a value, which the getter reports as "default"
  // again.
  set_selected_output_device(*app, "Default");
  EXPECT_EQ(settings::get_settings(*app).selected_output_device, "Default");
  set_selected_output_device(*app, "default");
  EXPECT_EQ(settings::get_settings(*app).selected_output_device, std::nullopt);
  EXPECT_EQ(get_selected_output_device(*app), "default");

  // The setter does not look the device up: a name that no device has is stored as given.
  set_clamshell_microphone(*app, "no-such-device");
  EXPECT_EQ(get_clamshell_microphone(*app), "no-such-device");
  set_clamshell_microphone(*app, "default");
  EXPECT_EQ(get_clamshell_microphone(*app), "default");
  EXPECT_TRUE(app->events_named("settings-changed").empty());
}

TEST_F(CommandsTest, SelectingAMicrophoneWhileTheStreamIsOpenReopensOnIt) {
  auto m = make_manager();
  // Replaces the pipe microphone that the fixture selected, so the later selection is a real
  // change made while the stream is open.
  ASSERT_TRUE(set_selected_microphone(*app, "default"));
  EXPECT_EQ(get_selected_microphone(*app), "default");
  ASSERT_TRUE(m->start_microphone_stream());
  ASSERT_TRUE(set_selected_microphone(*app, mic.source_name()));
  EXPECT_EQ(m->recorder_view().device_name, mic.source_name());
  EXPECT_EQ(get_selected_microphone(*app), mic.source_name());
  m->stop_microphone_stream();
}

TEST_F(CommandsTest, ChannelCommandStoresOnlyAfterSuccess) {
  auto m = make_manager();
  // A running recording makes the manager refuse the channel change. The command puts its own
  // prefix before the manager's message and must leave the stored channel unset.
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  auto st = set_selected_channel(*app, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Failed to update channel selection: Cannot change the input channel while recording");
  EXPECT_EQ(settings::get_settings(*app).selected_channel, std::nullopt);
  // The recording has to end first, or the next change would be refused too. Channel 0 is a real
  // choice, distinct from no value.
  m->cancel_recording();
  ASSERT_TRUE(set_selected_channel(*app, 0));
  EXPECT_EQ(settings::get_settings(*app).selected_channel, 0);
}

TEST_F(CommandsTest, MicrophoneModeCommandStoresAndApplies) {
  auto m = make_manager();
  // The fixture starts with always-on off, so this is a real change: an idle manager opens its
  // stream at once, and turning the mode off closes it at once.
  ASSERT_TRUE(update_microphone_mode(*app, true));
  EXPECT_TRUE(get_microphone_mode(*app));
  EXPECT_TRUE(m->stream_is_open());
  ASSERT_TRUE(update_microphone_mode(*app, false));
  EXPECT_FALSE(m->stream_is_open());
}

TEST_F(CommandsTest, VadBackendCommandStoresAfterTheChange) {
  test::LogCapture logs;
  auto m = make_manager();
  // Creates the recorder without opening the stream, so the change is applied to an existing
  // recorder and the stream must still be closed afterwards.
  ASSERT_TRUE(m->ensure_recorder());
  ASSERT_TRUE(change_vad_backend(*app, settings::VadBackend::silero));
  EXPECT_EQ(settings::get_settings(*app).vad_backend, settings::VadBackend::silero);
  // The frame size shows which detector is in place: 256 samples for the fixture's earshot, 480
  // for Silero.
  EXPECT_EQ(m->recorder_view().vad_frame_size, 480u);
  EXPECT_FALSE(m->stream_is_open());
  EXPECT_TRUE(logs.contains("VAD backend changed to Silero"));
}

TEST_F(CommandsTest, ChannelCountOfDevices) {
  auto ours = get_microphone_channels(mic.source_name());
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(*ours, 1);  // the pipe microphone is mono
  // An unknown device counts as one channel and is not an error.
  auto unknown = get_microphone_channels("no-such-device");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, 1);
  auto def = get_microphone_channels("DEFAULT");
  ASSERT_TRUE(def) << def.error();
  // The default input can differ between machines and move during the run, so only a lower bound
  // holds.
  EXPECT_GE(*def, 1);
}

TEST_F(CommandsTest, CustomSoundsAreFoundInTheDataFolder) {
  auto none = check_custom_sounds(*app);
  EXPECT_FALSE(none.start);
  EXPECT_FALSE(none.stop);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // check. One byte that is no WAV data is enough: the check does not look at the content.
  std::ofstream(app->app_data_dir() / "custom_stop.wav") << "x";
  auto stop_only = check_custom_sounds(*app);
  EXPECT_FALSE(stop_only.start);
  EXPECT_TRUE(stop_only.stop);
  // Only a regular file is a custom sound: a folder or a FIFO of that name cannot be played.
  std::filesystem::create_directories(app->app_data_dir() / "custom_start.wav");
  EXPECT_FALSE(check_custom_sounds(*app).start);
  std::filesystem::remove(app->app_data_dir() / "custom_start.wav");
  // Asserted because without the FIFO the next check would pass merely for want of a file.
  ASSERT_EQ(::mkfifo((app->app_data_dir() / "custom_start.wav").c_str(), 0600), 0);
  EXPECT_FALSE(check_custom_sounds(*app).start);
  // The FIFO must go before the file is written: opening it for writing would block, as nothing
  // reads from it.
  std::filesystem::remove(app->app_data_dir() / "custom_start.wav");
  std::ofstream(app->app_data_dir() / "custom_start.wav") << "x";
  EXPECT_TRUE(check_custom_sounds(*app).start);
}

TEST_F(CommandsTest, UnknownTestSoundIsLoggedAndNothingPlays) {
  test::LogCapture logs;
  // Sound names are matched with case, so "Start" is as unknown as the empty name, and each call
  // logs one line.
  play_test_sound(*app, "Start");
  play_test_sound(*app, "");
  EXPECT_EQ(logs.count("Unknown sound type: "), 2);
}

TEST_F(CommandsTest, IsRecordingFollowsTheManager) {
  // With no manager registered yet the answer is false, the same as for an idle one.
  EXPECT_FALSE(is_recording(*app));
  auto m = make_manager();
  EXPECT_FALSE(is_recording(*app));
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  EXPECT_TRUE(is_recording(*app));
  m->cancel_recording();
  EXPECT_FALSE(is_recording(*app));
}

TEST(Permission, ValuesAndTheirFold) {
  using P = PermissionAccess;
  EXPECT_EQ(parse_permission_value("ALLOW"), P::allowed);
  EXPECT_EQ(parse_permission_value("deny"), P::denied);
  // Case is ignored but spaces are not trimmed, so "Allow " is unknown, as are an empty, a missing
  // and an unrelated value.
  for (auto v : {std::optional<std::string>("Allow "), std::optional<std::string>(""),
                 std::optional<std::string>(" Allow"), std::optional<std::string>("1"), std::optional<std::string>()}) {
    EXPECT_EQ(parse_permission_value(v), P::unknown);
  }
  struct Case {
    P device, app, desktop, overall;
  };
  // In these rows a known device value decides alone: allowed stays allowed even when the app
  // value is denied. With the device unknown, a denied app gives denied, but an allowed app still
  // gives unknown. The desktop value changes none of the results.
  for (Case c : {Case{P::allowed, P::allowed, P::allowed, P::allowed}, Case{P::denied, P::unknown, P::allowed, P::denied},
                 Case{P::allowed, P::denied, P::allowed, P::allowed}, Case{P::allowed, P::allowed, P::unknown, P::allowed},
                 Case{P::unknown, P::allowed, P::unknown, P::unknown}, Case{P::unknown, P::denied, P::unknown, P::denied}}) {
    EXPECT_EQ(fold_permission(c.device, c.app, c.desktop), c.overall);
  }
  auto s = get_microphone_permission_status();
  EXPECT_EQ(s.to_json(),
            R"({"supported":true,"overall_access":"allowed","device_access":"allowed","app_access":"allowed","desktop_app_access":"allowed"})");
}
