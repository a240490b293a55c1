// The model commands as the front end calls them: through the installed command table, with
// their wire keys, answers and error texts.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/commands_models/models_fixture.h"
#include "tests/support/command_table.h"
#include "tests/support/standin_engine.h"

using namespace orvak::commands::models::test;

namespace {
// The unnamed namespace lets each test file define this name and make the call for itself.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();
}

// Runs one session from first start to the last deletion through the table, so each answer depends
// on the steps before it.
TEST_F(ModelsFixture, TheTableCallsTheModelHandlers) {
  add_worker_model("good");
  add_worker_model("spare");
  start();
  orvak::test::install_command_table(app);
  struct Step {
    const char* command;
    const char* args;
    bool ok;
    // For a failing step this is the bare text; the loop turns it into a JSON string before
    // comparing.
    std::string answer;  // the JSON text, or the error text
  };
  // The order carries the state. "good" must be selected before the status queries can name it,
  // and deleting "spare" leaves it loaded. Deleting "good" then empties the selection and the
  // engine, and the second attempt fails because the model has left the registry.
  const std::vector<Step> steps = {
      {"get_current_model", "{}", true, "\"\""},
      {"get_model_info", R"({"modelId":"no-such-model"})", true, "null"},
      {"is_model_loading", "{}", true, "true"},
      {"get_transcription_model_status", "{}", true, "null"},
      {"set_active_model", R"({"modelId":"no-such-model"})", false, "Model not found: no-such-model"},
      {"set_active_model", R"({"modelId":"good"})", true, "null"},
      {"get_current_model", "{}", true, "\"good\""},
      {"get_transcription_model_status", "{}", true, "\"good\""},
      {"is_model_loading", "{}", true, "false"},
      {"get_model_load_status", "{}", true, R"({"is_loaded":true,"current_model":"good"})"},
      {"cancel_download", R"({"modelId":"good"})", true, "null"},
      {"rescan_local_models", "{}", true, "null"},
      {"delete_model", R"({"modelId":"spare"})", true, "null"},
      {"delete_model", R"({"modelId":"good"})", true, "null"},
      {"get_current_model", "{}", true, "\"\""},
      {"get_model_load_status", "{}", true, R"({"is_loaded":false,"current_model":null})"},
      {"delete_model", R"({"modelId":"good"})", false, "Model not found: good"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args);
    auto r = app.invoke_command(step.command, step.args);
    EXPECT_EQ(r.ok, step.ok);
    // Errors cross the table as JSON too: Model not found: good is expected with quotes around it,
    // while successful answers are compared as written.
    EXPECT_EQ(r.json, step.ok ? step.answer : nlohmann::json(step.answer).dump());
  }
  auto listed = nlohmann::json::parse(app.invoke_command("get_available_models", "{}").json);
  ASSERT_EQ(listed.size(), models->get_available_models().size());
  EXPECT_EQ(listed[0]["id"], models->get_available_models()[0].id);
  // The events were never cleared, so these counts cover the whole session: one cancel, sent
  // although nothing was downloading, one rescan, and two deletions, since the failed third
  // announces nothing.
  EXPECT_EQ(app.events_named("model-download-cancelled").size(), 1u);
  EXPECT_EQ(app.events_named("models-updated").size(), 1u);
  EXPECT_EQ(app.events_named("model-deleted").size(), 2u);
}

// A row with nothing to fetch from is refused by the command itself, with the reason, in its
// answer and in "model-download-failed"; and the list tells a partial download apart.
TEST_F(ModelsFixture, DownloadRefusesARowWithoutASourceAndTheListShowsAPartialDownload) {
  // No transcription manager is started; the commands called here need only the model manager.
  start({}, false);
  orvak::test::install_command_table(app);
  struct Row {
    const char* id;
    mm::ModelSource source;
  };
  // Three ways to have no source: a kind without an address, an empty URL and an empty repository.
  // The filled-in "main" of the last row does not make it downloadable.
  const std::vector<Row> rows = {
      {"on-disk-only", mm::LocalSource{}},
      {"empty-address", mm::UrlSource{"", std::nullopt}},
      {"empty-repository", mm::HuggingFaceSource{"", "main"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    mm::ModelInfo m;
    m.id = row.id;
    m.name = row.id;
    m.filename = std::string(row.id) + ".bin";
    m.source = row.source;
    // The row is put into the registry directly, as no file in the models folder would make a scan
    // find it.
    models->merge_new({{m.id, m}});
    // Keeps the count of exactly one failure event true for each row.
    app.clear_events();
    auto r = app.invoke_command("download_model", nlohmann::json{{"modelId", row.id}}.dump());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, nlohmann::json("No download source for model").dump());
    auto failed = app.events_named("model-download-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(failed[0].payload_json),
              (nlohmann::json{{"model_id", row.id}, {"error", "No download source for model"}}));
    // A refusal must not leave the row marked as downloading.
    EXPECT_FALSE(models->get_model_info(row.id)->is_downloading);
  }

  // What an interrupted transfer of a URL row left: listed as not downloaded, with its bytes.
  mm::ModelInfo url;
  url.id = "half";
  url.name = "half";
  url.filename = "half.bin";
  url.source = mm::UrlSource{"http://127.0.0.1:9/half.bin", std::nullopt};
  models->merge_new({{url.id, url}});
  // The partial file is named after the model's filename plus ".partial", and its 1234 bytes are
  // the partial_size expected below. It must exist before the status update, which takes the
  // figures from disk.
  orvak::test::write_file(models_dir() / "half.bin.partial", std::string(1234, 'x'));
  models->update_download_status();
  auto listed = nlohmann::json::parse(app.invoke_command("get_available_models", "{}").json);
  // Looked up by id because the list also holds the rows merged above; the check that follows
  // keeps the end iterator from being dereferenced.
  auto half = std::find_if(listed.begin(), listed.end(), [](const nlohmann::json& m) { return m["id"] == "half"; });
  ASSERT_NE(half, listed.end());
  EXPECT_EQ((*half)["partial_size"], 1234);
  EXPECT_EQ((*half)["is_downloaded"], false);
  EXPECT_EQ((*half)["is_downloading"], false);
}
