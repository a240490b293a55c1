// The prompt and list commands, and the commands as the page invokes them by name with JSON.
#include "tests/support/command_table.h"
#include "shortcut/global_shortcut_impl.h"
#include "shortcut/settings_commands.h"
#include "tests/shortcut/fixture.h"
#include "tests/support/private_env.h"
#include "tests/support/private_x_server.h"
#include "tests/support/xtest_keys.h"

#include <X11/keysym.h>

namespace orvak::shortcut::test {
namespace {

using settings::AppSettings;
using settings::Snippet;
using settings::WordReplacement;

// Runs the shortcut settings commands on a test application and checks their answers against the
// stored settings, the log and the events. The list commands are called directly; the next fixture
// sends commands by name with JSON, as a page does; the last one switches between the two keyboard
// back ends and sends real key presses to see that shortcuts still arrive. Most tests change the
// settings first and then act, because the commands work from what is stored at that moment.
class ListCommands : public ShortcutFixture {
protected:
  // Reads the settings anew at every call, so an expectation sees what the last command stored and
  // not an earlier copy.
  AppSettings stored() { return settings::get_settings(app); }
  // Returns the id because the command makes it up itself, and later calls need it to address the
  // prompt.
  std::string add(const std::string& name) { return add_post_process_prompt(app, name, "p " + name)->id; }
};

TEST_F(ListCommands, AddedPromptsGoLastAndKeepTheirTexts) {
  auto added = add_post_process_prompt(app, "", "");
  ASSERT_TRUE(added);
  // The id is generated, so only its form can be checked: the prefix at position 0 and a digit
  // somewhere.
  EXPECT_EQ(added->id.rfind("prompt_", 0), 0u);
  EXPECT_NE(added->id.find_first_of("0123456789"), std::string::npos);
  const auto prompts = stored().post_process_prompts;
  // One prompt exists by default, so the added one makes two and must sit at index 1, even with an
  // empty name and text.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].id, "default_improve_transcriptions");
  EXPECT_EQ(prompts[1], *added);
  // Adding a prompt does not select it; the selection stays unset until a command sets it.
  EXPECT_FALSE(stored().post_process_selected_prompt_id.has_value());
}

TEST_F(ListCommands, PromptUpdateSelectAndDelete) {
  // While a single prompt is stored, the last-prompt refusal comes before the id is looked up, so
  // an unknown id gets this error here. Further down, with two prompts stored, the same kind of
  // call gets the not-found error.
  EXPECT_EQ(delete_post_process_prompt(app, "nothing").error(), "Cannot delete the last prompt");
  const std::string second = add("second");
  EXPECT_EQ(update_post_process_prompt(app, "nope", "n", "p").error(), "Prompt with id 'nope' not found");
  ASSERT_TRUE(update_post_process_prompt(app, second, "renamed", "text"));
  EXPECT_EQ(stored().post_process_prompts[1].name, "renamed");
  EXPECT_EQ(stored().post_process_prompts[1].prompt, "text");
  ASSERT_TRUE(set_post_process_selected_prompt(app, "default_improve_transcriptions"));
  // A refused selection must leave the earlier one in place, which the next check reads back.
  EXPECT_EQ(set_post_process_selected_prompt(app, "nope").error(), "Prompt with id 'nope' not found");
  EXPECT_EQ(stored().post_process_selected_prompt_id, "default_improve_transcriptions");
  EXPECT_EQ(delete_post_process_prompt(app, "nope").error(), "Prompt with id 'nope' not found");
  // Deleting another prompt leaves the selection; deleting the selected one selects the first.
  const std::string third = add("third");
  ASSERT_TRUE(delete_post_process_prompt(app, third));
  EXPECT_EQ(stored().post_process_selected_prompt_id, "default_improve_transcriptions");
  // The list now holds the default prompt and second, as third is gone. Removing the selected
  // default leaves second at the front, so the selection moves to it instead of naming a prompt
  // that no longer exists.
  ASSERT_TRUE(delete_post_process_prompt(app, "default_improve_transcriptions"));
  EXPECT_EQ(stored().post_process_selected_prompt_id, second);
  EXPECT_EQ(stored().post_process_prompts.size(), 1u);
}

TEST_F(ListCommands, PromptsSharingAnIdAreDeletedTogether) {
  // The twins are written straight into the settings, because the add command makes its own ids
  // and could not be told to repeat one.
  change([](AppSettings& s) {
    s.post_process_prompts.push_back({"twin", "a", "1"});
    s.post_process_prompts.push_back({"twin", "b", "2"});
    s.post_process_selected_prompt_id = "twin";
  });
  // An update stops at the first match: index 1 becomes first, while index 2 keeps the name b. The
  // delete below takes every match, so three prompts become one and the selection falls back to
  // the one left.
  ASSERT_TRUE(update_post_process_prompt(app, "twin", "first", "x"));
  EXPECT_EQ(stored().post_process_prompts[1].name, "first");
  EXPECT_EQ(stored().post_process_prompts[2].name, "b");
  ASSERT_TRUE(delete_post_process_prompt(app, "twin"));
  EXPECT_EQ(stored().post_process_prompts.size(), 1u);
  EXPECT_EQ(stored().post_process_selected_prompt_id, "default_improve_transcriptions");
}

TEST_F(ListCommands, CustomWordsAreStoredAsSent) {
  // The repeated word, the empty one and the outer spaces must all survive; unlike the
  // replacements in the next test, this list is not tidied.
  const std::vector<std::string> words{"a", "a", "", " spaced "};
  ASSERT_TRUE(update_custom_words(app, words));
  EXPECT_EQ(stored().custom_words, words);
}

TEST_F(ListCommands, ReplacementsAreNormalisedAndDeduplicated) {
  // The first text of a pair is trimmed and its inner runs of white space become one space; the
  // second is only trimmed, so its double space stays. Hello and HELLO count as the same, and the
  // later one wins at its own position, after hello world. A pair whose first text is blank, a
  // no-break space included, is dropped before lengths are checked, so the 200 characters cause no
  // error. An empty second text is kept.
  ASSERT_TRUE(update_word_replacements(app, {{"  two\t words   spaced ", "  to  this  "},
                                             {"Hello", "1"},
                                             {"hello world", "2"},
                                             {"HELLO", "3"},
                                             {" \u00a0 ", "dropped"},
                                             {"", std::string(200, 'x')},
                                             {"empty", ""}}));
  const std::vector<WordReplacement> expected{{"two words spaced", "to  this"}, {"hello world", "2"}, {"HELLO", "3"},
                                              {"empty", ""}};
  EXPECT_EQ(stored().word_replacements, expected);
}

TEST_F(ListCommands, LimitsCountCharactersAndRefuseTheWholeList) {
  // Eighty of these characters take 160 bytes, so a limit counted in bytes would refuse the entry
  // that has to pass.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";  // two bytes each
  ASSERT_TRUE(update_word_replacements(app, {{eighty, "ok"}}));
  const auto before = stored().word_replacements;
  // The first list breaks the limit in the text to replace, with 80 + 1 characters, and the second
  // in the replacement, with 81. In the first a good entry stands ahead of the bad one, so storing
  // entries one by one would show up as a change from the list saved before.
  for (const auto& list : {std::vector<WordReplacement>{{"fine", "x"}, {eighty + "e", "x"}},
                           std::vector<WordReplacement>{{"fine", std::string(81, 'y')}}}) {
    auto r = update_word_replacements(app, list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Dictionary entries are limited to 80 characters");
    EXPECT_EQ(stored().word_replacements, before);
  }
}

TEST_F(ListCommands, SnippetsTrimDropAndLimit) {
  // The line break and the two spaces of indentation lie inside the text and must be kept, as
  // trimming only touches the ends.
  const std::string expansion = "line one\n  line two";
  // A snippet whose expansion is empty or only white space is dropped before lengths are checked,
  // which is why a trigger of 200 characters passes without an error here. The expansion of 4000
  // characters is the longest one accepted; 4001 is refused below.
  ASSERT_TRUE(update_snippets(app, {{"  sig ", "  " + expansion + "\n"},
                                    {"blank", " \n "},
                                    {std::string(200, 't'), ""},
                                    {"long", std::string(4000, 'e')}}));
  const std::vector<Snippet> expected{{"sig", expansion}, {"long", std::string(4000, 'e')}};
  EXPECT_EQ(stored().snippets, expected);
  EXPECT_EQ(update_snippets(app, {{"x", std::string(4001, 'e')}}).error(), "Snippet text is limited to 4000 characters");
  EXPECT_EQ(update_snippets(app, {{std::string(81, 't'), "e"}}).error(), "Snippet triggers are limited to 80 characters");
  // Neither refusal may replace the stored list, while the empty list sent next is valid and
  // clears it.
  EXPECT_EQ(stored().snippets, expected);
  ASSERT_TRUE(update_snippets(app, {}));
  EXPECT_TRUE(stored().snippets.empty());
}

// The commands as the page calls them.
class InvokedCommands : public ShortcutFixture {
protected:
  void SetUp() override {
    ShortcutFixture::SetUp();
    orvak::test::install_command_table(app);
  }
  shell::CommandResult invoke(const std::string& name, const std::string& args) {
    return app.invoke_command(name, args);
  }
};

TEST_F(InvokedCommands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // the JSON string of the error
  };
  // The expected error is the JSON answer itself, outer quotes included, so the quotes around yes
  // carry backslashes even inside a raw literal. Arguments that are JSON but not an object, such
  // as [1], count as lacking the key; only text that cannot be parsed is reported without naming
  // an argument. The value hold is refused although a valid variant begins with it.
  const Case cases[] = {
      {"change_hold_threshold_ms_setting", R"({"ms":-5})",
       R"("invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid value: integer `-5`, expected u64")"},
      {"change_hold_threshold_ms_setting", R"({"ms":12.5})",
       R"("invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid type: floating point `12.5`, expected u64")"},
      {"change_hold_threshold_ms_setting", R"({})",
       R"("invalid args `ms` for command `change_hold_threshold_ms_setting`: command change_hold_threshold_ms_setting missing required key ms")"},
      {"change_shortcut_activation_setting", R"({"activation":"hold"})",
       R"("invalid args `activation` for command `change_shortcut_activation_setting`: unknown variant `hold`, expected one of `toggle`, `push_to_talk`, `hold_or_toggle`")"},
      {"change_audio_feedback_setting", R"({"enabled":"yes"})",
       R"("invalid args `enabled` for command `change_audio_feedback_setting`: invalid type: string \"yes\", expected a boolean")"},
      {"change_post_process_api_key_setting", R"({"apiKey":"k"})",
       R"("invalid args `providerId` for command `change_post_process_api_key_setting`: command change_post_process_api_key_setting missing required key providerId")"},
      {"update_word_replacements", R"({"replacements":[{"from":"a"}]})",
       R"("invalid args `replacements` for command `update_word_replacements`: missing field `to`")"},
      {"update_custom_words", R"([1])",
       R"("invalid args `words` for command `update_custom_words`: command update_custom_words missing required key words")"},
      {"update_custom_words", R"({"words":["a",2]})",
       R"("invalid args `words` for command `update_custom_words`: invalid type: integer `2`, expected a string")"},
      {"update_custom_words", R"({oops)", R"("invalid args for command `update_custom_words`: the arguments are not JSON")"},
  };
  const auto before = settings::get_settings(app);
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.json, c.error) << c.command << " " << c.args;
  }
  // The calls with -5, 12.5 and hold were refused while their arguments were read, so neither
  // setting may have moved.
  EXPECT_EQ(settings::get_settings(app).hold_threshold_ms, before.hold_threshold_ms);
  EXPECT_EQ(settings::get_settings(app).shortcut_activation, before.shortcut_activation);
}

TEST_F(InvokedCommands, ValuesAndErrorsReachThePage) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  // The calls run in order on one application, and their effects are read together after the loop.
  // A failure has two forms: most commands answer with ok false and an error string, but
  // change_binding with an unknown id answers with ok true and a record whose success is false.
  // The script path may be left out, and a command without arguments accepts empty text as well as
  // an empty object.
  const Case cases[] = {
      {"change_hold_threshold_ms_setting", R"({"ms":1500})", true, "null"},
      {"change_audio_feedback_volume_setting", R"({"volume":3})", true, "null"},
      {"change_external_script_path_setting", R"({})", true, "null"},
      {"change_post_process_base_url_setting", R"({"providerId":"Custom","baseUrl":"x"})", false,
       R"("Provider 'Custom' not found")"},
      {"get_available_typing_tools", "", true, R"(["auto"])"},
      {"get_keyboard_implementation", "{}", true, R"("tilvo_keys")"},
      {"delete_post_process_prompt", R"({"id":"x"})", false, R"("Cannot delete the last prompt")"},
      {"update_snippets", R"({"snippets":[{"trigger":" hi ","expansion":" there "}]})", true, "null"},
      {"reset_binding", R"({"id":"nope"})", false, R"("Binding with id 'nope' not found")"},
      {"change_binding", R"({"id":"nope","binding":"f1"})", true,
       R"({"success":false,"binding":null,"error":"Binding with id 'nope' not found in defaults"})"},
      {"change_vad_backend_setting", R"({"backend":"silero"})", true, "null"},  // already stored: nothing to do
      {"change_vad_backend_setting", R"({"backend":"earshot"})", false,
       R"("Failed to update VAD backend: the recording manager is not running")"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command;
    EXPECT_EQ(r.json, c.json) << c.command;
  }
  const auto s = settings::get_settings(app);
  EXPECT_EQ(s.hold_threshold_ms, 1500u);
  EXPECT_EQ(s.audio_feedback_volume, 3.0f);
  EXPECT_EQ(s.snippets, (std::vector<Snippet>{{"hi", "there"}}));
  // The change to earshot failed for want of a recording manager, so the value stored earlier must
  // still be there.
  EXPECT_EQ(s.vad_backend, settings::VadBackend::silero);
  auto added = invoke("add_post_process_prompt", R"({"name":"n","prompt":"p"})");
  ASSERT_TRUE(added.ok);
  auto json = nlohmann::json::parse(added.json);
  EXPECT_EQ(json["name"], "n");
  // The generated id cannot be known beforehand, so the answer is compared with the last stored
  // prompt, where additions go.
  EXPECT_EQ(json["id"], settings::get_settings(app).post_process_prompts.back().id);
}

// Switching back ends on the test X server, with real key presses reaching the coordinator.
class ImplementationSwitch : public ShortcutFixture {
protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
  // without working key events.
  void SetUp() override {
    ShortcutFixture::SetUp();
    ASSERT_TRUE(keys.ok());
  }
  // The service is stopped before the base fixture takes down the application it was created for.
  // Tests that never start the service pass through here too.
  void TearDown() override {
    stop_service<GlobalShortcutService>(app);
    ShortcutFixture::TearDown();
  }
  // Sends one Ctrl+Space and returns how many inputs arrived since the call began: 2 stands for
  // one press and one release. The earlier total is subtracted, so a test can call this again
  // after switching back. When too few inputs arrive, the wait runs out and the smaller number
  // comes back for the caller's check to report.
  size_t presses_after_chord() {
    const size_t before = coordinator.snapshot().size();
    keys.press(XK_Control_L);
    keys.tap(XK_space);
    keys.release(XK_Control_L);
    orvak::test::wait_until([&] { return coordinator.snapshot().size() >= before + 2; });
    return coordinator.snapshot().size() - before;
  }
  // The answer as the page gets it: the record's JSON, or the error text.
  std::string switch_to(const std::string& implementation) {
    auto r = change_keyboard_implementation_setting(app, implementation);
    return r ? r->to_json() : r.error();
  }
  // Whether the global-shortcut service holds this key.
  bool grabbed(const char* key_text) {
    // Without a service, or with a text it cannot parse, the answer is false. A false result
    // therefore does not show by itself that a service is running and has let the key go.
    auto service = app.try_state<GlobalShortcutService>();
    if (!service) return false;
    auto parsed = service->parse(key_text);
    return parsed && service->is_registered(*parsed);
  }
  // Puts the window label in front of the payload. The expected texts start at the payload's
  // brace, so they match only events whose window label is empty.
  std::vector<std::string> settings_events() {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("settings-changed")) out.push_back(e.window_label + e.payload_json);
    return out;
  }
  orvak::test::XTestKeys keys;
};

TEST_F(ImplementationSwitch, InitializeStartsTheSelectedBackEndOnce) {
  // The choice has to be stored before initialize_shortcuts reads it; only the chosen back end is
  // started, so no state of the keyboard hook may appear.
  change([](AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  initialize_shortcuts(app);
  ASSERT_TRUE(app.try_state<GlobalShortcutService>());
  EXPECT_TRUE(app.try_state<ShortcutsInitialized>());
  EXPECT_FALSE(app.try_state<tilvo_keys::TilvoKeysState>());
  EXPECT_EQ(presses_after_chord(), 2u);
  initialize_shortcuts(app);  // a second call does nothing: the shortcut is not taken twice
  // Taking Ctrl+Space a second time would be refused with this text, so its absence shows that the
  // second call stopped before registering anything.
  EXPECT_FALSE(logs.contains("is already in use"));
  EXPECT_EQ(logs.count("Shortcuts already initialized"), 1);
  EXPECT_EQ(logs.count("Shortcuts initialized successfully"), 1);
}

// The command and the back end's start each log the record they read, at debug level.
TEST_F(ImplementationSwitch, EveryShortcutStartLogsTheSettingsItRead) {
  // Counts over the whole log so far, not since a given moment, so the total of 2 below also
  // requires that the change made beforehand logs no such record at debug level.
  const auto loaded = [&] {
    int n = 0;
    for (const auto& r : logs.of("tilvo_app_lib::settings"))
      if (r.message.starts_with("Loaded settings: ") && r.level == orvak::log::Level::debug) ++n;
    return n;
  };
  change([](AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  initialize_shortcuts(app);
  EXPECT_EQ(loaded(), 2);  // the command, then the global-shortcut start
}

TEST_F(ImplementationSwitch, SwitchResetsWhatTheNewBackEndCannotTakeAndMovesTheGrabs) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  // A modifier-only key works on the hook but not as a global shortcut; with post-processing
  // on, its binding is checked and registered too.
  change([](AppSettings& s) {
    s.post_process_enabled = true;
    s.bindings["transcribe_with_post_process"].current_binding = "ctrl+shift";
  });
  // ctrl+shift has no main key, which a global shortcut needs, so that binding goes back to its
  // default, ctrl+shift+space, and its id is listed. The key of transcribe is valid in both back
  // ends and is left alone.
  EXPECT_EQ(switch_to("global_shortcut"), R"({"success":true,"reset_bindings":["transcribe_with_post_process"]})");
  const auto s = settings::get_settings(app);
  EXPECT_EQ(s.keyboard_implementation, settings::KeyboardImplementation::global_shortcut);
  EXPECT_EQ(s.bindings.at("transcribe_with_post_process").current_binding, "ctrl+shift+space");
  EXPECT_TRUE(logs.contains("Switching keyboard implementation from TilvoKeys to GlobalShortcut"));
  EXPECT_TRUE(logs.contains("Shortcut 'transcribe_with_post_process' (ctrl+shift) is invalid for GlobalShortcut: "));
  EXPECT_TRUE(logs.contains("Keyboard implementation switched to GlobalShortcut"));
  EXPECT_EQ(settings_events(), (std::vector<std::string>{
                                   R"({"setting":"keyboard_implementation","value":"global_shortcut",)"
                                   R"("reset_bindings":["transcribe_with_post_process"]})"}));
  EXPECT_TRUE(grabbed("ctrl+space"));
  EXPECT_TRUE(grabbed("ctrl+shift+space"));
  EXPECT_FALSE(grabbed("escape"));  // the cancel binding is held only during a dictation
  EXPECT_EQ(presses_after_chord(), 2u);
  // And back: the hook is running already, so the bindings go to it directly, with the event.
  app.clear_events();
  // Nothing is reset on the way back, since ctrl+space and ctrl+shift+space both suit the hook.
  EXPECT_EQ(switch_to("tilvo_keys"), R"({"success":true,"reset_bindings":[]})");
  // The old grab has to be gone, or one chord could reach the coordinator through both back ends.
  EXPECT_FALSE(grabbed("ctrl+space"));
  EXPECT_EQ(settings_events(),
            (std::vector<std::string>{R"({"setting":"keyboard_implementation","value":"tilvo_keys","reset_bindings":[]})"}));
  EXPECT_EQ(presses_after_chord(), 2u);
}

TEST_F(ImplementationSwitch, WithPostProcessingOffItsBindingIsNeitherCheckedNorRegistered) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  // This is the key that was reset in the test above, but post-processing stays off here, so it
  // must remain stored although the global shortcuts could not take it.
  change([](AppSettings& s) { s.bindings["transcribe_with_post_process"].current_binding = "ctrl+shift"; });
  EXPECT_EQ(switch_to("global_shortcut"), R"({"success":true,"reset_bindings":[]})");
  EXPECT_EQ(settings::get_settings(app).bindings.at("transcribe_with_post_process").current_binding, "ctrl+shift");
  EXPECT_FALSE(logs.contains("is invalid for"));
  EXPECT_TRUE(grabbed("ctrl+space"));
  // A reset would have brought back this default key and grabbed it.
  EXPECT_FALSE(grabbed("ctrl+shift+space"));
  EXPECT_EQ(settings_events(),
            (std::vector<std::string>{R"({"setting":"keyboard_implementation","value":"global_shortcut","reset_bindings":[]})"}));
}

TEST_F(ImplementationSwitch, TheImplementationInUseAnswersAtOnce) {
  const auto before = settings::get_settings(app);
  // The hook is what the fresh settings already select, so the request changes nothing: it is
  // answered with success before any back end is started or any binding touched.
  EXPECT_EQ(switch_to("tilvo_keys"), R"({"success":true,"reset_bindings":[]})");
  EXPECT_FALSE(logs.contains("Switching keyboard implementation"));
  EXPECT_FALSE(logs.contains("during switch"));
  EXPECT_FALSE(app.try_state<tilvo_keys::TilvoKeysState>());  // nothing was started either
  // Any text but the two names means the global shortcuts, after a warning naming it.
  change([](AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  // The names must match exactly. With its capitals this text is not tilvo_keys, so it is read as
  // global_shortcut, which is the stored choice, and again nothing is switched or started.
  EXPECT_EQ(switch_to("Tilvo_Keys"), R"({"success":true,"reset_bindings":[]})");
  EXPECT_TRUE(logs.contains("Invalid keyboard implementation 'Tilvo_Keys', defaulting to global_shortcut"));
  EXPECT_FALSE(logs.contains("Switching keyboard implementation"));
  EXPECT_FALSE(app.try_state<GlobalShortcutService>());
  EXPECT_TRUE(settings_events().empty());
  auto after = settings::get_settings(app);
  // The test changed this one field itself, so it is put back before whole records are compared;
  // any other difference would come from the two calls.
  after.keyboard_implementation = before.keyboard_implementation;
  EXPECT_EQ(after, before);
}

TEST_F(ImplementationSwitch, AnUnknownTextSwitchesToTheGlobalShortcutsAndTheEventCarriesItAsSent) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  // The stored setting and the event differ here: the settings get global_shortcut, while the
  // event repeats GLOBAL. A listener that knows only the two names would not recognise the event's
  // value.
  EXPECT_EQ(switch_to("GLOBAL"), R"({"success":true,"reset_bindings":[]})");
  EXPECT_EQ(settings::get_settings(app).keyboard_implementation, settings::KeyboardImplementation::global_shortcut);
  EXPECT_EQ(settings_events(),
            (std::vector<std::string>{R"({"setting":"keyboard_implementation","value":"GLOBAL","reset_bindings":[]})"}));
  EXPECT_EQ(presses_after_chord(), 2u);
}

TEST_F(ImplementationSwitch, AFirstKeyboardHookStartRegistersEverythingItselfWithoutAnEvent) {
  change([](AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  initialize_shortcuts(app);
  ASSERT_TRUE(grabbed("ctrl+space"));
  // The hook has not run in this test, so the switch has to start it, and that start registers the
  // bindings. The switch ends there, without the event and the closing log line that appear when
  // the hook was already running.
  EXPECT_EQ(switch_to("tilvo_keys"), R"({"success":true,"reset_bindings":[]})");
  EXPECT_TRUE(app.try_state<tilvo_keys::TilvoKeysState>());
  EXPECT_FALSE(grabbed("ctrl+space"));
  EXPECT_EQ(settings::get_settings(app).keyboard_implementation, settings::KeyboardImplementation::tilvo_keys);
  EXPECT_TRUE(settings_events().empty());
  EXPECT_TRUE(logs.contains("Switching keyboard implementation from GlobalShortcut to TilvoKeys"));
  EXPECT_FALSE(logs.contains("Keyboard implementation switched"));
  EXPECT_EQ(presses_after_chord(), 2u);
}

TEST_F(ImplementationSwitch, AKeyboardHookThatCannotStartRevertsToTheGlobalShortcuts) {
  change([](AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  initialize_shortcuts(app);
  std::string answer;
  {
    // The hook opens a display of its own when it starts; this one answers nobody.
    orvak::test::PrivateXServer gone(dir.path());
    // The server is never started, so its name leads to a display where nobody answers. The
    // running service and the key sender connected before this point and keep their connections,
    // which lets the revert take the keys again.
    orvak::test::ScopedEnv display(orvak::test::EnvOverrides{{"DISPLAY", gone.name()}});
    answer = switch_to("tilvo_keys");
  }
  // A search backwards from position 0 can only match at the start, so this is a prefix test. The
  // reason in the middle of the text is left open, and the next check looks for the sentence about
  // the revert.
  EXPECT_EQ(answer.rfind("Failed to initialize TilvoKeys: Failed to create HotkeyManager: ", 0), 0u) << answer;
  EXPECT_NE(answer.find(". Reverted to the global-shortcut implementation."), std::string::npos) << answer;
  EXPECT_EQ(settings::get_settings(app).keyboard_implementation, settings::KeyboardImplementation::global_shortcut);
  EXPECT_FALSE(app.try_state<tilvo_keys::TilvoKeysState>());
  EXPECT_TRUE(grabbed("ctrl+space"));  // let go for the switch, taken again by the revert
  // The selection ends where it began, so listeners are told nothing.
  EXPECT_TRUE(settings_events().empty());
  EXPECT_EQ(presses_after_chord(), 2u);
}

TEST_F(ImplementationSwitch, AGlobalShortcutServiceThatCannotStartKeepsTheKeyboardHook) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  std::string answer, display_name;
  {
    orvak::test::PrivateXServer gone(dir.path());
    // The name is copied out because the expected answer needs it after the server object has gone
    // with its block.
    display_name = gone.name();
    orvak::test::ScopedEnv display(orvak::test::EnvOverrides{{"DISPLAY", gone.name()}});
    answer = switch_to("global_shortcut");
  }
  // In this direction the answer says that nothing was changed, where the test above reports a
  // revert: the hook stays selected and no half-started service is left in the application.
  EXPECT_EQ(answer, "Failed to start the global-shortcut service: Cannot open X display " + display_name +
                        ". The keyboard implementation was not changed.");
  EXPECT_EQ(settings::get_settings(app).keyboard_implementation, settings::KeyboardImplementation::tilvo_keys);
  EXPECT_FALSE(app.try_state<GlobalShortcutService>());
  EXPECT_FALSE(logs.contains("during switch"));
  EXPECT_TRUE(settings_events().empty());
  EXPECT_EQ(presses_after_chord(), 2u);  // the hook kept its bindings
}

TEST_F(ImplementationSwitch, BindingsTheOldBackEndCannotReleaseAreWarnedAndTheSwitchGoesOn) {
  // The hook is selected but was never started: it holds nothing to let go of.
  EXPECT_EQ(switch_to("global_shortcut"), R"({"success":true,"reset_bindings":[]})");
  // The binding for post-processing is named in a warning although post-processing is off: letting
  // go covers it regardless, while registering skips it. The cancel binding is left out of the
  // release altogether.
  EXPECT_TRUE(logs.contains("Failed to unregister shortcut 'transcribe' during switch: TilvoKeysState not initialized"));
  EXPECT_TRUE(logs.contains(
      "Failed to unregister shortcut 'transcribe_with_post_process' during switch: TilvoKeysState not initialized"));
  EXPECT_FALSE(logs.contains("'cancel' during switch"));
  EXPECT_TRUE(grabbed("ctrl+space"));
  // A failed release is only a warning, so the switch still counts as done and sends its event
  // once.
  EXPECT_EQ(settings_events().size(), 1u);
}

}  // namespace
}  // namespace orvak::shortcut::test
