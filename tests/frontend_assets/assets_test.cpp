// The asset table holds exactly the files of the front end's build, each decoding to its own
// bytes under its URL path with its content type, and the real GTK shell serves them to a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/assets.h"
#include "desktop_shell/gtk_app.h"
#include "frontend_assets/assets.h"
#include "frontend_assets/mime.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvak;

namespace {

fs::path dist_dir() { return orvak::test::binary_dir() / "frontend" / "dist"; }

// Keys take the form of the table's paths, with a leading slash and forward slashes, so
// dist/assets/x.css becomes /assets/x.css and the two maps can be compared directly.
std::map<std::string, std::string> files_of_build() {
  std::map<std::string, std::string> files;
  const fs::path dist = dist_dir();
  for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".vite") {
      // Keeps the iterator out of the folder it stands on. This has to come before the ++it that
      // `continue` leads to, which would otherwise step inside.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files["/" + fs::relative(it->path(), dist).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace

TEST(FrontendAssets, TableHoldsEveryFileOfTheBuildAndNothingElse) {
  auto files = files_of_build();
  ASSERT_FALSE(files.empty()) << "no front-end build at " << dist_dir();
  // Table and build could agree and both lack a page, so the pages are also named here.
  for (const char* page : {"/index.html", "/src/overlay/index.html", "/src/notetaker/card.html",
                           "/src/notetaker/panel.html", "/src/notetaker/popup.html", "/src/notetaker/widget.html"})
    EXPECT_TRUE(files.count(page)) << page;

  std::map<std::string, std::string> table;
  std::string previous;
  for (const auto& entry : frontend_assets::entries()) {
    // Strictly less also rules out a path listed twice, which the assignment into `table` below
    // would hide.
    EXPECT_LT(previous, entry.path) << "the index is sorted by path";
    previous = std::string(entry.path);
    auto body = frontend_assets::decode(entry);
    ASSERT_TRUE(body) << body.error();
    // A path of unknown type yields `?`, so a build file whose extension has no content type fails
    // here.
    EXPECT_EQ(entry.mime, frontend_assets::mime_for_path(entry.path).value_or("?")) << entry.path;
    // The stored size may exceed the raw size by at most 15 bytes: 100 raw bytes pass at 115 and
    // fail at 116.
    EXPECT_LT(entry.size, entry.raw_size + 16) << entry.path;
    table[std::string(entry.path)] = *body;
  }
  EXPECT_EQ(table, files);
  EXPECT_EQ(frontend_assets::find("/nope"), nullptr);
  ASSERT_NE(frontend_assets::find("/index.html"), nullptr);

  // What the shell receives is the same, decoded.
  auto context = app::generate_app_context();
  // The loop below walks only the context, so a file missing from it shows up only in this count.
  ASSERT_EQ(context.size(), files.size());
  for (const auto& [path, asset] : context) EXPECT_EQ(asset.body, files[path]) << path;
}

TEST(FrontendAssets, ContentTypeByExtension) {
  // A null type means the path must have none. Only the last extension counts, so main.js.map is
  // not a script, and a name that is nothing but a dot and letters, such as .html, has no type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},     {"/assets/main-1a2b3c4d.js", "text/javascript"},
      {"/assets/x.css", "text/css"},    {"/fonts/Montserrat-Variable.woff2", "font/woff2"},
      {"/a/b.png", "image/png"},        {"/fonts/OFL.txt", "text/plain"},
      {"/assets/main.js.map", nullptr}, {"/manifest.json", nullptr},
      {"/.html", nullptr},              {"/noext", nullptr},
  };
  for (const auto& [path, mime] : cases) {
    auto got = frontend_assets::mime_for_path(path);
    if (mime) {
      EXPECT_EQ(got.value_or("(none)"), mime) << path;
    } else {
      EXPECT_FALSE(got) << path;
    }
  }
}

namespace {

// Fetches every path the test names from the page's own origin and reports what came back.
const char* kProbe = R"HTML(<!doctype html><html><body><script>
(async () => {
  const paths = await orvak.invoke('paths');
  const seen = {};
  for (const path of paths) {
    try {
      // A custom scheme's answer carries its type on the body, not in the headers.
      const body = await (await fetch(path)).blob();
      seen[path] = { type: body.type, length: body.size, head: await body.slice(0, 15).text() };
    } catch (e) {
      seen[path] = { failed: String(e) };
    }
  }
  await orvak.invoke('report', seen);
})();
</script></body></html>)HTML";

}  // namespace

// The probe page asks `paths` what to fetch, fetches it and hands the answers to `report`, which
// quits the shell; only then does run() return and the checks begin.
TEST(FrontendAssets, ShellServesEveryFileUnderItsPathWithItsType) {
  test::TempDir dir;
  auto table = app::generate_app_context();
  // Copied before the probe page is added and the table is moved into the shell, so it holds the
  // expected files alone.
  const auto files = table;
  table["/probe.html"] = {"text/html", kProbe};
  auto created = desktop_shell::GtkApp::create(dir / "data", std::move(table), {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto shell = std::move(created).value();

  nlohmann::json paths = nlohmann::json::array({"/", "/nope"});
  for (const auto& [path, asset] : files) paths.push_back(path);
  std::mutex mu;
  nlohmann::json seen;
  shell->register_command("paths", [&](const std::string&) { return shell::CommandResult::success(paths.dump()); });
  shell->register_command("report", [&](const std::string& args) {
    {
      std::lock_guard lock(mu);
      seen = nlohmann::json::parse(args);
    }
    shell->quit(0);
    return shell::CommandResult::success("null");
  });
  test::GiveUp give_up(*shell, 60);
  int code = shell->run([&] {
    shell::WindowConfig config;
    config.label = "main";
    config.page = "/probe.html";
    config.visible = false;
    // A failed ASSERT leaves only this lambda, not the test; no page would then report, and the
    // run is left to `give_up` to end.
    ASSERT_TRUE(shell->create_window(config));
  });
  ASSERT_EQ(code, 0) << "the probe page did not report back in time";

  std::lock_guard lock(mu);
  // operator[] on a missing key yields null here, so a path without an answer fails the comparison
  // and does not throw.
  EXPECT_EQ(seen["/"]["type"], "text/html");
  // The page keeps the first 15 characters of each body, exactly the length of this opening.
  EXPECT_EQ(seen["/"]["head"], "<!doctype html>");
  EXPECT_EQ(seen["/"]["length"], files.at("/index.html").body.size());
  EXPECT_TRUE(seen["/nope"].contains("failed")) << seen["/nope"];
  for (const auto& [path, asset] : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(seen[path]["type"], asset.mime);
    EXPECT_EQ(seen[path]["length"], asset.body.size());
  }
}
