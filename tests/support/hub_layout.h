#pragma once
// Builds a shared Hugging Face cache in a test folder in the hub client's layout: file
// contents in blobs/, refs/<revision> holding the commit id, and snapshots/<commit>/<file>
// as relative links into blobs/.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/gguf_writer.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {

class HubLayout {
public:
  explicit HubLayout(std::filesystem::path hub) : hub_(std::move(hub)) { std::filesystem::create_directories(hub_); }

  std::filesystem::path repo_dir(const std::string& repo_id) const {
    std::string name = "models--";
    for (char c : repo_id) name += (c == '/') ? std::string("--") : std::string(1, c);
    return hub_ / name;
  }

  void ref(const std::string& repo_id, const std::string& revision, const std::string& content) const {
    write_file(repo_dir(repo_id) / "refs" / revision, content);
  }

  // Puts `bytes` into blobs/ and links snapshots/<commit>/<file> to it.
  std::filesystem::path file(const std::string& repo_id, const std::string& commit, const std::string& file,
                             const std::string& bytes) const {
    auto repo = repo_dir(repo_id);
    std::string blob = "blob" + std::to_string(counter_++);
    write_file(repo / "blobs" / blob, bytes);
    auto link = repo / "snapshots" / commit / file;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::path target = "../../blobs/" + blob;
    if (file.find('/') != std::string::npos) target = "../" + target.string();
    std::filesystem::create_symlink(target, link);
    return link;
  }

  void dangling(const std::string& repo_id, const std::string& commit, const std::string& file) const {
    auto link = repo_dir(repo_id) / "snapshots" / commit / file;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink("../../blobs/missing", link);
  }

  const std::filesystem::path& hub() const { return hub_; }

private:
  std::filesystem::path hub_;
  mutable int counter_ = 0;
};

inline std::string speech_gguf(const std::string& arch, const std::string& name = "") {
  GgufWriter w;
  w.str("general.architecture", arch);
  if (!name.empty()) w.str("general.name", name);
  w.strings("general.languages", {"en", "de"}).boolean("stt.capability.streaming", true);
  return w.bytes();
}

// Gives the test its own HOME and HF_HOME, so nothing touches the real user's folders.
class IsolatedHome {
public:
  IsolatedHome() { std::filesystem::create_directories(dir_ / "home"); }
  std::filesystem::path hub() const { return dir_ / "hf" / "hub"; }
  const TempDir& dir() const { return dir_; }

private:
  TempDir dir_;
  ScopedEnv env_{EnvOverrides{{"HOME", (dir_ / "home").string()}, {"HF_HOME", (dir_ / "hf").string()}}};
};

}  // namespace orvak::test
