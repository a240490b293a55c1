// Portable mode as a user meets it: the program started from a folder with the "portable"
// marker beside it answers from its "Data" folder, and the log level it is given filters its
// real log file there; the same program elsewhere answers the per-user folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::commands::general::test {
namespace {

namespace fs = std::filesystem;

// The probe program placed in `folder` (hard-linked when the file system allows, so that it
// runs under that path: the detection looks beside the running program).
fs::path place_probe(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path placed = folder / "portable_probe";
  std::error_code ec;
  fs::create_hard_link(ORVAK_PORTABLE_PROBE, placed, ec);
  if (ec) fs::copy_file(ORVAK_PORTABLE_PROBE, placed, ec);
  EXPECT_FALSE(ec) << ec.message();
  return placed;
}

struct ProbeRun {
  nlohmann::json answers;
  std::string log_file;
};

ProbeRun run_probe(const orvak::test::TempDir& dir, const fs::path& program, const std::string& level) {
  orvak::test::ChildProcess probe(program, {level}, orvak::test::private_env(dir.path()), dir.path());
  auto code = probe.wait();
  EXPECT_EQ(code, 0) << probe.err();
  ProbeRun run;
  run.answers = nlohmann::json::parse(probe.out(), nullptr, false);
  EXPECT_FALSE(run.answers.is_discarded()) << probe.out();
  if (run.answers.is_object())
    run.log_file = orvak::test::read_file(fs::path(run.answers.value("log_dir", "")) / "orvak.log");
  return run;
}

nlohmann::json stored_settings(const fs::path& data_dir) {
  return nlohmann::json::parse(orvak::test::read_file(data_dir / "settings_store.json"), nullptr, false)["settings"];
}

TEST(PortableMode, AnswersFromTheDataFolderBesideTheProgram) {
  orvak::test::TempDir dir;
  const fs::path bin = dir / "Orvak";
  const fs::path program = place_probe(bin);
  orvak::test::write_file(bin / "portable", "Orvak Portable Mode");

  auto run = run_probe(dir, program, "warn");
  EXPECT_EQ(run.answers["is_portable"], true);
  EXPECT_EQ(run.answers["app_dir"], (bin / "Data").string());
  EXPECT_EQ(run.answers["log_dir"], (bin / "Data" / "logs").string());
  // The level applies to the log file from the change on.
  EXPECT_NE(run.log_file.find("debug record before the change"), std::string::npos) << run.log_file;
  EXPECT_EQ(run.log_file.find("debug record after the change"), std::string::npos) << run.log_file;
  EXPECT_NE(run.log_file.find("warn record after the change"), std::string::npos) << run.log_file;
  EXPECT_EQ(stored_settings(bin / "Data")["log_level"], "warn");
  EXPECT_FALSE(fs::exists(dir / "data" / "co.kalvorend.orvak"));  // nothing went to the per-user folders
}

TEST(PortableMode, WithoutTheMarkerThePerUserFoldersAnswer) {
  orvak::test::TempDir dir;
  const fs::path program = place_probe(dir / "installed");
  orvak::test::write_file(dir / "installed" / "portable", "not the marker text");

  auto run = run_probe(dir, program, "error");
  EXPECT_EQ(run.answers["is_portable"], false);
  EXPECT_EQ(run.answers["app_dir"], (dir / "data" / "co.kalvorend.orvak").string());
  EXPECT_EQ(run.answers["log_dir"], (dir / "state" / "co.kalvorend.orvak" / "logs").string());
  EXPECT_EQ(run.log_file.find("warn record after the change"), std::string::npos) << run.log_file;
  EXPECT_EQ(stored_settings(dir / "data" / "co.kalvorend.orvak")["log_level"], "error");
  EXPECT_FALSE(fs::exists(dir / "installed" / "Data"));
}

}  // namespace
}  // namespace orvak::commands::general::test
