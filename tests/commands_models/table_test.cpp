// The model commands as the front end calls them: through the installed command table, with
// their wire keys, answers and error texts.

#include <nlohmann/json.hpp>

#include "tests/commands_models/models_fixture.h"
#include "tests/support/command_table.h"
#include "tests/support/standin_engine.h"

using namespace orvak::commands::models::test;

namespace {
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();
}

TEST_F(ModelsFixture, TheTableCallsTheModelHandlers) {
  add_worker_model("good");
  add_worker_model("spare");
  start();
  orvak::test::install_command_table(app);
  struct Step {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;  // the JSON text, or the error text
  };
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
    EXPECT_EQ(r.json, step.ok ? step.answer : nlohmann::json(step.answer).dump());
  }
  auto listed = nlohmann::json::parse(app.invoke_command("get_available_models", "{}").json);
  ASSERT_EQ(listed.size(), models->get_available_models().size());
  EXPECT_EQ(listed[0]["id"], models->get_available_models()[0].id);
  EXPECT_EQ(app.events_named("model-download-cancelled").size(), 1u);
  EXPECT_EQ(app.events_named("models-updated").size(), 1u);
  EXPECT_EQ(app.events_named("model-deleted").size(), 2u);
}
