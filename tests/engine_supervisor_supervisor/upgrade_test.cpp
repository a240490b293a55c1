// A package upgrade renames a new program file over the one a running Orvak was started from.
// The running program must still start its engine workers: they are copies of itself, not of
// whatever now lies at its installed path.

#include "audio_toolkit/audio/wav.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/standin_engine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

[[maybe_unused]] const bool kUpgradeStandin = orvak::test::use_standin_engine();

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `program` stopped right after its exec (it is traced until `resume`), with its
// standard output and error in files.
class StoppedChild {
public:
  StoppedChild(const fs::path& program, const std::vector<std::string>& args, const orvak::test::EnvOverrides& env,
               const fs::path& out_dir)
      : out_(out_dir / "stdout"), err_(out_dir / "stderr") {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = orvak::test::child_environment(env);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~StoppedChild() {
    if (pid_ > 0 && !exit_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // True once the child has stopped at its exec (the program file is open and mapped).
  bool wait_stopped() {
    int status = 0;
    bool stopped = orvak::test::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 20s);
    return stopped && WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP;
  }
  bool resume() { return ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) == 0; }
  std::optional<int> wait(std::chrono::milliseconds deadline) {
    exit_ = orvak::test::wait_for_exit(pid_, deadline);
    return exit_;
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
  fs::path out_, err_;
};

TEST(ProgramUpgrade, WorkersStillStartAfterANewProgramFileIsRenamedOverTheRunningOne) {
  orvak::test::TempDir dir;
  const fs::path program = orvak::test::copy_orvak_program(dir.path() / "bin");
  const fs::path models = dir.path() / "data" / "co.kalvorend.orvak" / "models";
  fs::create_directories(models);
  std::ofstream(models / "scripted.bin") << R"({"backend":"stand-in-cpu","runs":[{"text":"after the upgrade"}]})";
  auto wav = orvak::audio_toolkit::audio::save_wav_and_verify(dir.path() / "speech.wav", std::vector<float>(8000, 0.01f));
  ASSERT_TRUE(wav) << wav.error();
  fs::create_directories(dir.path() / "out");

  StoppedChild child(program, {"--transcribe-file", wav->string(), "--model", "scripted"},
                     orvak::test::private_env(dir.path(), {{"DISPLAY", std::nullopt}, {"ORVAK_LOG", std::nullopt}}),
                     dir.path() / "out");
  ASSERT_TRUE(child.wait_stopped());

  // The upgrade: a new file under a temporary name, renamed over the program. Were the worker
  // started from the installed path, it would now run this file and never answer.
  const fs::path incoming = dir.path() / "bin" / "orvak.new";
  std::ofstream(incoming) << "#!/bin/sh\nexit 7\n";
  fs::permissions(incoming, fs::perms::owner_all);
  fs::rename(incoming, program);

  ASSERT_TRUE(child.resume());
  auto code = child.wait(60s);
  ASSERT_TRUE(code.has_value()) << child.err();
  EXPECT_EQ(*code, 0) << child.err();
  EXPECT_NE(child.out().find("text: after the upgrade\n"), std::string::npos) << child.out() << child.err();
}

}  // namespace
