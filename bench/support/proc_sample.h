#pragma once
// What /proc says about a running process and its threads, for the benchmarks that watch the
// desktop application: its CPU, its context switches (wake-ups) per thread, its memory.

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace orvak::bench {

struct ProcSample {
  double cpu_seconds = 0;
  std::map<std::string, long long> switches_by_thread;
  // The voluntary part: the thread slept and something woke it. The rest are preemptions,
  // which follow the machine's load rather than the program.
  std::map<std::string, long long> voluntary_by_thread;
  std::map<std::string, double> cpu_by_thread;  // seconds, by "name (tid)"
  long long rss_kib = 0;
  long long rss_anon_kib = 0;  // the heap and the other private pages: what a leak grows
  int threads = 0;
};

// A "Name:   123 kB" field of a /proc status file; 0 when it is missing.
inline long long status_field(const std::filesystem::path& status, const std::string& name) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    const char* p = line.c_str() + name.size() + 1;
    while (*p == ' ' || *p == '\t') ++p;
    long long value = 0;
    std::from_chars(p, line.c_str() + line.size(), value);
    return value;
  }
  return 0;
}

// The CPU (user + system) in the text of a /proc stat file: a process's, its threads included
// and the children it waited for excluded, or one thread's from its task folder.
inline double cpu_seconds_in(const std::string& text) {
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) std::from_chars(f.data(), f.data() + f.size(), utime);
    if (i == 15) {
      std::from_chars(f.data(), f.data() + f.size(), stime);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline std::string read_stat(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline double cpu_seconds_of(const std::filesystem::path& stat) { return cpu_seconds_in(read_stat(stat)); }

inline double cpu_seconds(pid_t pid) { return cpu_seconds_of(std::filesystem::path("/proc") / std::to_string(pid) / "stat"); }

inline ProcSample sample(pid_t pid) {
  namespace fs = std::filesystem;
  ProcSample s;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  s.cpu_seconds = cpu_seconds(pid);
  s.rss_kib = status_field(proc / "status", "VmRSS");
  s.rss_anon_kib = status_field(proc / "status", "RssAnon");
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const long long voluntary = status_field(task.path() / "status", "voluntary_ctxt_switches");
    const long long n = voluntary + status_field(task.path() / "status", "nonvoluntary_ctxt_switches");
    const std::string thread = name + " (" + task.path().filename().string() + ")";
    s.switches_by_thread[thread] = n;
    s.voluntary_by_thread[thread] = voluntary;
    s.cpu_by_thread[thread] = cpu_seconds_of(task.path() / "stat");
    ++s.threads;
  }
  return s;
}

// The CPU of each process whose parent is `pid` (for the desktop: the web engine's processes
// and the engine worker), by "name (pid)".
inline std::map<std::string, double> children_cpu(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_stat(entry.path() / "stat");
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) continue;
    // After the name: the state, then the parent's pid.
    long long parent = 0;
    const char* p = text.c_str() + close + 4;
    std::from_chars(p, text.c_str() + text.size(), parent);
    if (parent != pid) continue;
    out[text.substr(open + 1, close - open - 1) + " (" + id + ")"] = cpu_seconds_in(text);
  }
  return out;
}

}  // namespace orvak::bench
