#include "single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using orvak::test::ChildProcess;
using orvak::test::TempDir;
using orvak::test::wait_until;
namespace si = orvak::single_instance;

namespace {

// The state letter of a process in /proc (R, S, T for stopped, Z...), or 0 when it is gone.
char process_state(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return 0;
  const auto name_end = line.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
}

// Private folders for the orvak processes of one test.
class TwoInstances : public ::testing::Test {
protected:
  void SetUp() override { env = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", std::nullopt}}); }
  fs::path runtime() const { return dir / "run" / "co.kalvorend.orvak"; }
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args, const orvak::test::EnvOverrides& extra = {}) {
    orvak::test::EnvOverrides with = env;
    for (const auto& [name, value] : extra) with[name] = value;
    return std::make_unique<ChildProcess>(orvak::test::orvak_executable(), args, with, dir.path());
  }
  std::unique_ptr<ChildProcess> start_primary() {
    auto p = launch({});
    EXPECT_TRUE(wait_until([&] { return p->out().find("answers second launches") != std::string::npos; },
                           std::chrono::seconds(60)))
        << p->out() << p->err() << "processes holding the lock:\n" << lock_holders();
    return p;
  }
  // Every process with the instance lock open, a line each: who a launch that found it held met.
  std::string lock_holders() const {
    std::string out;
    const fs::path lock = fs::weakly_canonical(runtime() / si::kLockName);
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      std::error_code fd_ec;
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(fd.path(), link_ec) != lock) continue;
        std::string cmdline;
        std::getline(std::ifstream(proc.path() / "cmdline"), cmdline, '\n');
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        out += "  " + proc.path().filename().string() + ": " + cmdline + "\n";
      }
    }
    return out.empty() ? "  none\n" : out;
  }
  void forward_and_expect(ChildProcess& primary, std::vector<std::string> args, const std::string& line) {
    auto second = launch(args);
    EXPECT_EQ(second->wait(), 0) << second->err();
    EXPECT_TRUE(wait_until([&] { return primary.out().find(line) != std::string::npos; })) << primary.out();
  }
  void stop(ChildProcess& primary) {
    primary.signal(SIGTERM);
    EXPECT_EQ(primary.wait(std::chrono::seconds(60)), 0) << primary.err();
  }

  TempDir dir;
  orvak::test::EnvOverrides env;
};

TEST_F(TwoInstances, SecondLaunchReachesTheRunningInstance) {
  auto primary = start_primary();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      // The toggle reaches the dictation, which has no model to start with here.
      {{"--toggle-transcription"}, "[tilvo_app_lib::actions][WARN] Not starting recording: no model can transcribe it"},
      {{"--cancel"}, "[tilvo_app_lib::utils][INFO] Operation cancellation completed - returned to idle state"},
      // A launch with nothing to do shows the main window: the desktop tests watch that window.
  };
  for (const auto& c : cases) forward_and_expect(*primary, c.args, c.line);
  // A rejected command line ends before anything is forwarded.
  auto bad = launch({"--cancel", "--cancel"});
  EXPECT_EQ(bad->wait(), 2);
  EXPECT_EQ(fs::file_size(runtime() / "instance.lock"), 0u);
  stop(*primary);
  EXPECT_FALSE(fs::exists(runtime() / si::kSocketName));
  EXPECT_EQ(fs::status(runtime()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TwoInstances, StaleSocketFromACrashedInstanceIsReplaced) {
  auto crashed = start_primary();
  crashed->signal(SIGKILL);
  // Until it has truly ended: an instance that is still going (a busy machine can take long over
  // an end) holds its lock and its socket, and the next launch rightly hands over to it.
  ASSERT_TRUE(crashed->wait(std::chrono::minutes(2)));
  ASSERT_TRUE(fs::exists(runtime() / si::kSocketName));  // left behind
  auto primary = start_primary();
  forward_and_expect(*primary, {"--cancel"}, "Initiating operation cancellation...");
  stop(*primary);
}

// A start begun while the last instance is still ending after a quit: the ending instance tells
// it so, and it waits for the guard and starts. The ending instance is held (stopped) until the
// launch has reached its socket, so that the launch meets it ending on any machine; an instance
// that was already past its guard when it was stopped is let go and the round is made again.
TEST_F(TwoInstances, AStartWhileTheLastOneEndsWaitsForItAndStarts) {
  const fs::path sock = fs::weakly_canonical(runtime()) / si::kSocketName;
  // The listening socket and each connection it has taken but not yet accepted carry its path.
  const std::string sock_path = sock.string();
  const std::string path_column = " " + sock_path;
  auto sockets_at_path = [&] {
    std::ifstream table("/proc/net/unix");
    std::size_t n = 0;
    for (std::string line; std::getline(table, line);)
      if (line.ends_with(path_column)) ++n;
    return n;
  };
  std::unique_ptr<ChildProcess> next;
  for (int round = 0; round < 10 && !next; ++round) {
    auto ending = start_primary();
    ending->signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return ending->out().find("[INFO] Stopping") != std::string::npos; },
                           std::chrono::seconds(60)))
        << ending->out();
    ending->signal(SIGSTOP);
    // A stop takes effect when the kernel next reaches the process, which on a busy machine can
    // be after it has let go of its socket: its sockets are counted once it has stopped.
    ASSERT_TRUE(wait_until([&] { return process_state(ending->pid()) == 'T'; }, std::chrono::seconds(60)));
    if (sockets_at_path() == 1) {
      next = launch({});
      const bool reached = wait_until([&] { return sockets_at_path() >= 2; }, std::chrono::seconds(60));
      ending->signal(SIGCONT);
      ASSERT_TRUE(reached);
    } else {
      ending->signal(SIGCONT);
    }
    EXPECT_EQ(ending->wait(std::chrono::seconds(60)), 0) << ending->err();
  }
  ASSERT_TRUE(next) << "the instance was never caught ending with its guard";
  EXPECT_TRUE(wait_until([&] { return next->out().find("answers second launches") != std::string::npos; },
                         std::chrono::seconds(60)))
      << next->out() << next->err();
  forward_and_expect(*next, {"--cancel"}, "Initiating operation cancellation...");
  stop(*next);
}

// Without a runtime dir the guard lives in the user's own state folder: a folder that another
// account made first at a place anyone may create in decides nothing.
TEST_F(TwoInstances, AFolderAnotherUserMadeFirstDecidesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const fs::path taken = fs::path("/tmp") / ("co.kalvorend.orvak-" + std::to_string(::geteuid()));
  if (fs::exists(taken)) GTEST_SKIP() << taken << " exists already";
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    _exit(::mkdir(taken.c_str(), 0755) == 0 ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "cannot act as nobody here";
  struct Cleanup {
    fs::path path;
    ~Cleanup() { ::rmdir(path.c_str()); }
  } cleanup{taken};
  env["XDG_RUNTIME_DIR"] = std::nullopt;

  auto primary = start_primary();
  EXPECT_EQ(primary->out().find("Single-instance guard unavailable"), std::string::npos) << primary->out();
  forward_and_expect(*primary, {"--toggle-transcription"}, "Not starting recording: no model can transcribe it");
  const fs::path folder = dir / "state" / "co.kalvorend.orvak" / "instance";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  stop(*primary);
}

// With no folder that only this user can change, a launch meant for a running instance says so
// and ends instead of starting a desktop of its own.
TEST_F(TwoInstances, ALaunchForTheRunningInstanceWithoutAPrivateFolderSaysSo) {
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);  // anyone may create in it
  env["XDG_RUNTIME_DIR"] = std::nullopt;
  env["XDG_STATE_HOME"] = (dir / "open").string();
  for (const char* action : {"--toggle-transcription", "--toggle-post-process", "--cancel"}) {
    auto second = launch({action});
    const auto code = second->wait(std::chrono::seconds(60));
    EXPECT_EQ(code, 1) << action << "\n" << second->out() << second->err();
    EXPECT_NE(second->err().find("no folder that only this user can change holds the single-instance guard"),
              std::string::npos)
        << second->err();
    EXPECT_EQ(second->out().find("answers second launches"), std::string::npos) << second->out();
  }
}

// Whatever the place where launches first look for the guard holds (a stale file, a link to
// one, a launch whose environment lacks the desktop's runtime dir or points the state folder at
// another account's folder), a second launch never becomes a desktop on the same data folder:
// it reaches the running one, or says why not and ends.
TEST_F(TwoInstances, NoPlaceALaunchLooksInStartsASecondDesktop) {
  const bool root = ::geteuid() == 0;
  fs::create_directories(dir / "foreign");
  if (root) {
    ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
  }
  const fs::path state_guard = dir / "state" / "co.kalvorend.orvak" / "instance";
  struct Case {
    const char* name;
    std::function<void()> prepare;          // before the desktop starts
    orvak::test::EnvOverrides desktop_env;  // the desktop's own differences
    orvak::test::EnvOverrides launch_env;   // the launches' differences
    bool reachable;                         // false: the launches say why not
  };
  const std::vector<Case> cases = {
      {"a file at the runtime folder's place", [&] { std::ofstream(runtime()) << "stale"; }, {}, {}, true},
      {"a link to a file there",
       [&] {
         std::ofstream(dir / "stale") << "stale";
         fs::create_symlink(dir / "stale", runtime());
       },
       {}, {}, true},
      {"a launch without the runtime dir", [] {}, {}, {{"XDG_RUNTIME_DIR", std::nullopt}}, true},
      {"a launch whose state folder is another account's", [] {}, {},
       {{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_STATE_HOME", (dir / "foreign").string()}}, true},
      {"a file at the state folder's place without a runtime dir",
       [&] {
         fs::create_directories(state_guard.parent_path());
         std::ofstream(state_guard) << "stale";
       },
       {{"XDG_RUNTIME_DIR", std::nullopt}}, {{"XDG_RUNTIME_DIR", std::nullopt}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!root && c.name == cases[3].name) continue;  // making another account's folder needs root
    std::error_code ec;
    fs::remove_all(runtime(), ec);
    fs::remove_all(dir / "state", ec);
    fs::remove(dir / "stale", ec);
    c.prepare();
    auto primary = launch({}, c.desktop_env);
    ASSERT_TRUE(wait_until([&] { return primary->out().find("answers second launches") != std::string::npos; },
                           std::chrono::seconds(60)))
        << primary->out() << primary->err();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--toggle-transcription"}, std::vector<std::string>{"--cancel"},
          std::vector<std::string>{}}) {
      auto second = launch(args, c.launch_env);
      const auto code = second->wait(std::chrono::seconds(60));
      EXPECT_EQ(code, c.reachable ? 0 : 1) << second->out() << second->err();
      EXPECT_EQ(second->out().find("answers second launches"), std::string::npos) << second->out();
      if (!c.reachable) {
        EXPECT_NE(second->err().find("takes no second launches"), std::string::npos) << second->err();
      }
    }
    if (c.reachable) {
      EXPECT_TRUE(wait_until([&] { return primary->out().find("Initiating operation cancellation") != std::string::npos; }))
          << primary->out();
    }
    stop(*primary);
  }
}

int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(TwoInstances, HostilePeersAreDroppedWithoutHarm) {
  auto primary = start_primary();
  fs::path sock = runtime() / si::kSocketName;

  // A peer that stalls after connecting, and one that sends garbage.
  int stalled = connect_to(sock);
  ASSERT_GE(stalled, 0);
  int garbage = connect_to(sock);
  ASSERT_GE(garbage, 0);
  const char junk[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_GT(::send(garbage, junk, sizeof(junk), MSG_NOSIGNAL), 0);
  // A frame that claims to be far larger than allowed.
  int huge = connect_to(sock);
  std::string header = si::encode({{"orvak"}, "/"}).substr(0, 4) + std::string("\xff\xff\xff\x7f", 4);
  ASSERT_GT(::send(huge, header.data(), header.size(), MSG_NOSIGNAL), 0);

  EXPECT_TRUE(wait_until([&] {
    auto out = primary->out();
    std::size_t n = 0;
    for (auto at = out.find("Dropped a malformed"); at != std::string::npos; at = out.find("Dropped a malformed", at + 1)) ++n;
    return n >= 3;
  })) << primary->out();
  ::close(stalled);
  ::close(garbage);
  ::close(huge);

  // Another user's process is refused even though it reached the socket.
  if (::geteuid() == 0) {
    const fs::perms dir_perms = fs::status(dir.path()).permissions(), run_perms = fs::status(dir / "run").permissions();
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "run", fs::perms::all);
    fs::permissions(runtime(), fs::perms::all);
    fs::permissions(sock, fs::perms::all);
    pid_t child = ::fork();
    if (child == 0) {
      if (::setuid(65534) != 0) _exit(3);
      int fd = connect_to(sock);
      if (fd < 0) _exit(4);
      std::string wire = si::encode({{"orvak", "--cancel"}, "/"});
      ssize_t ignored = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
      (void)ignored;
      char ack;
      _exit(::recv(fd, &ack, 1, 0) == 1 ? 5 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(wait_until([&] { return primary->out().find("from another user") != std::string::npos; }));
    EXPECT_EQ(primary->out().find("cancellation"), std::string::npos);
    // Folders others may change are not trusted with the guard: they are ours alone again.
    fs::permissions(runtime(), fs::perms::owner_all);
    fs::permissions(dir / "run", run_perms);
    fs::permissions(dir.path(), dir_perms);
  }

  // The instance still serves a real second launch.
  forward_and_expect(*primary, {"--toggle-post-process"}, "Not starting recording: no model can transcribe it");
  stop(*primary);
}

TEST(WireFormat, RoundTripAndBounds) {
  si::Forwarded m{{"/usr/bin/orvak", "--cancel", std::string("\xff\0x", 3)}, "/home/u"};
  std::string wire = si::encode(m);
  auto back = si::decode_payload(std::string_view(wire).substr(8));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, m.args);
  EXPECT_EQ(back->cwd, m.cwd);
  EXPECT_FALSE(si::decode_payload(std::string_view(wire).substr(8, wire.size() - 9)));  // cut short
  EXPECT_FALSE(si::decode_payload(""));
  EXPECT_FALSE(si::decode_payload(std::string(wire.substr(8)) + "x"));                  // trailing bytes
}

TEST(RuntimeFolder, RefusesAFolderThatIsNotOurs) {
  TempDir dir;
  fs::create_symlink("/tmp", dir / "link");
  si::Options options;
  options.runtime_folder = dir / "link";
  auto r = si::start([](si::Forwarded) {}, {{"orvak"}, "/"}, options);
  EXPECT_EQ(r.role, si::Role::failed);
  EXPECT_NE(r.error.find("not a folder owned by this user"), std::string::npos) << r.error;
}

// The guard's folder by the environment: the runtime dir when only this user can change it,
// else the user's state folder, else none.
TEST(RuntimeFolder, DefaultIsAFolderOnlyThisUserCanChange) {
  TempDir dir;
  for (const char* name : {"run", "open-run", "state", "open", "home"}) fs::create_directories(dir / name);
  fs::permissions(dir / "run", fs::perms::owner_all);
  fs::permissions(dir / "open-run", fs::perms::all);
  fs::permissions(dir / "open", fs::perms::all);
  struct Case {
    const char* name;
    std::optional<std::string> runtime, state, home;
    std::optional<fs::path> folder;  // none: no safe place
  };
  const std::string d = dir.path().string();
  const std::vector<Case> cases = {
      {"runtime dir", d + "/run", d + "/state", d + "/home", dir / "run" / "co.kalvorend.orvak"},
      {"no runtime dir", std::nullopt, d + "/state", d + "/home", dir / "state" / "co.kalvorend.orvak" / "instance"},
      {"relative runtime dir", "run", d + "/state", d + "/home", dir / "state" / "co.kalvorend.orvak" / "instance"},
      {"runtime dir others may change", d + "/open-run", d + "/state", d + "/home",
       dir / "state" / "co.kalvorend.orvak" / "instance"},
      {"state under home", std::nullopt, std::nullopt, d + "/home",
       dir / "home" / ".local" / "state" / "co.kalvorend.orvak" / "instance"},
      {"state others may change", std::nullopt, d + "/open", d + "/home", std::nullopt},
      {"nothing of ours", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    orvak::test::ScopedEnv scoped({{"XDG_RUNTIME_DIR", c.runtime}, {"XDG_STATE_HOME", c.state}, {"HOME", c.home}});
    auto folder = si::default_runtime_folder();
    if (!c.folder) {
      EXPECT_FALSE(folder) << c.name << ": " << folder->string();
      continue;
    }
    ASSERT_TRUE(folder) << c.name << ": " << folder.error();
    EXPECT_EQ(*folder, *c.folder) << c.name;
  }
  // The guard makes the missing folders, each for this user alone.
  orvak::test::ScopedEnv scoped({{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}, {"HOME", d + "/home"}});
  auto primary = si::start([](si::Forwarded) {}, {{"a"}, "/"});
  ASSERT_EQ(primary.role, si::Role::primary) << primary.error;
  for (fs::path p = dir / "home" / ".local" / "state" / "co.kalvorend.orvak" / "instance"; p != dir / "home"; p = p.parent_path())
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
}

// An instance killed while a child it had just forked still held its lock and listening socket
// (a web process or the engine worker between fork and exec): the next start meets a lock that is
// held and a socket that takes connections but never answers. It waits for the child to let go
// and becomes the primary.
TEST(RuntimeFolder, AKilledInstancesGuardHeldByItsChildIsWaitedForAndTaken) {
  TempDir dir;
  si::Options options;
  options.runtime_folder = dir / "rt";
  options.forward_timeout = std::chrono::milliseconds(200);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t killed = ::fork();
  if (killed == 0) {
    auto primary = si::start([](si::Forwarded) {}, {{"killed"}, "/"}, options);
    if (primary.role != si::Role::primary) _exit(3);
    if (::fork() == 0) {
      // The child: holds what it inherited until a launch is waiting on the socket, then
      // closes it all at once by ending, as an exec would.
      const int listen_fd = [] {
        for (int fd = 3; fd < 1024; ++fd) {
          int accepting = 0;
          socklen_t len = sizeof(accepting);
          if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting) return fd;
        }
        return -1;
      }();
      const char one = 1;
      if (::write(ready[1], &one, 1) != 1) _exit(4);
      pollfd p{listen_fd, POLLIN, 0};
      ::poll(&p, 1, 120'000);
      _exit(0);
    }
    for (;;) ::pause();  // killed here
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ::kill(killed, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);

  auto next = si::start([](si::Forwarded) {}, {{"next"}, "/"}, options);
  EXPECT_EQ(next.role, si::Role::primary) << next.error;
}

TEST(RuntimeFolder, HeldLockWithoutAnswerIsUnanswered) {
  TempDir dir;
  fs::create_directories(dir / "rt");
  int fd = ::open((dir / "rt" / si::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  si::Options options;
  options.runtime_folder = dir / "rt";
  options.forward_timeout = std::chrono::milliseconds(100);
  auto r = si::start([](si::Forwarded) {}, {{"orvak", "--cancel"}, "/"}, options);
  EXPECT_EQ(r.role, si::Role::unanswered);
  ::close(fd);
}

TEST(RuntimeFolder, InProcessGuardDeliversAndFallsBackWhenNobodyAnswers) {
  TempDir dir;
  si::Options options;
  options.runtime_folder = dir / "rt";
  options.forward_timeout = std::chrono::milliseconds(200);
  std::mutex m;
  std::vector<si::Forwarded> got;
  auto primary = si::start([&](si::Forwarded f) { std::lock_guard l(m); got.push_back(f); }, {{"a"}, "/"}, options);
  ASSERT_EQ(primary.role, si::Role::primary) << primary.error;
  auto second = si::start([](si::Forwarded) {}, {{"orvak", "--cancel"}, "/work"}, options);
  EXPECT_EQ(second.role, si::Role::forwarded) << second.error;
  {
    std::lock_guard l(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"orvak", "--cancel"}));
    EXPECT_EQ(got[0].cwd, "/work");
  }
  primary.guard.reset();
  auto next = si::start([](si::Forwarded) {}, {{"a"}, "/"}, options);
  EXPECT_EQ(next.role, si::Role::primary);
}

// The launch that has not started anything yet hands over only when an instance holds the
// guard, and creates nothing otherwise.
TEST(RuntimeFolder, ForwardIfRunningHandsOverOnlyToAHeldGuard) {
  TempDir dir;
  si::Options options;
  options.runtime_folder = dir / "rt";
  options.forward_timeout = std::chrono::milliseconds(200);
  const si::Forwarded self{{"orvak", "--toggle-transcription"}, "/work"};
  EXPECT_FALSE(si::forward_if_running(self, options));  // no folder: nothing made
  EXPECT_FALSE(fs::exists(dir / "rt"));
  fs::create_directories(dir / "rt");
  fs::permissions(dir / "rt", fs::perms::owner_all);
  EXPECT_FALSE(si::forward_if_running(self, options));  // no lock file
  {
    std::mutex m;
    std::vector<si::Forwarded> got;
    auto primary = si::start([&](si::Forwarded f) { std::lock_guard l(m); got.push_back(f); }, {{"a"}, "/"}, options);
    ASSERT_EQ(primary.role, si::Role::primary) << primary.error;
    auto handed = si::forward_if_running(self, options);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->role, si::Role::forwarded) << handed->error;
    std::lock_guard l(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, self.args);
    EXPECT_EQ(got[0].cwd, "/work");
  }
  EXPECT_FALSE(si::forward_if_running(self, options));  // the lock is free again
  auto next = si::start([](si::Forwarded) {}, {{"a"}, "/"}, options);
  EXPECT_EQ(next.role, si::Role::primary) << next.error;  // the check held no lock behind it
  next.guard.reset();
  int fd = ::open((dir / "rt" / si::kLockName).c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // held, but nobody listens
  auto unanswered = si::forward_if_running(self, options);
  ASSERT_TRUE(unanswered);
  EXPECT_EQ(unanswered->role, si::Role::unanswered);
  ::close(fd);
  fs::permissions(dir / "rt", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(si::forward_if_running(self, options));  // a folder others may enter is not trusted
}

// Two claims on one data folder: the second hands its command line to the holder through the
// guard the holder recorded, wherever that guard lives; once the holder lets go, the folder can
// be claimed again.
TEST(DataFolder, ASecondClaimReachesTheHolderThroughItsRecord) {
  TempDir dir;
  si::Options options;
  options.runtime_folder = dir / "rt";
  options.forward_timeout = std::chrono::milliseconds(2000);
  std::mutex m;
  std::vector<si::Forwarded> got;
  auto guard = si::start([&](si::Forwarded f) { std::lock_guard l(m); got.push_back(f); }, {{"a"}, "/"}, options);
  ASSERT_EQ(guard.role, si::Role::primary) << guard.error;
  auto first = si::claim_data_folder(dir / "data", {{"a"}, "/"});
  ASSERT_EQ(first.role, si::Role::primary) << first.error;
  first.lock->record_guard(guard.guard->folder());

  const si::Forwarded self{{"orvak", "--cancel"}, "/work"};
  auto second = si::claim_data_folder(dir / "data", self);
  EXPECT_EQ(second.role, si::Role::forwarded) << second.error;
  EXPECT_FALSE(second.lock);
  {
    std::lock_guard l(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, self.args);
  }
  // A holder without a guard is named, not waited for.
  first.lock->record_guard(std::nullopt);
  auto refused = si::forward_to_data_folder_holder(dir / "data", self);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->role, si::Role::unanswered);
  EXPECT_NE(refused->error.find("takes no second launches"), std::string::npos) << refused->error;

  first.lock.reset();
  EXPECT_FALSE(si::forward_to_data_folder_holder(dir / "data", self));
  auto again = si::claim_data_folder(dir / "data", self);
  EXPECT_EQ(again.role, si::Role::primary) << again.error;
}

}  // namespace
