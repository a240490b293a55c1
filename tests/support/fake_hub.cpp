/*
 * Starts a Python server as a child process, learns its port from the child's output, and drives
 * it over HTTP. The serve functions turn their arguments into JSON specs posted to a control path,
 * and the request queries fetch the server's log afresh and parse it. The expected bytes of a
 * seeded body are computed here without asking the server, so the generator must agree with the
 * server's.
 */
#include "tests/support/fake_hub.h"

#include <curl/curl.h>

#include <stdexcept>

#include "tests/support/wait.h"

namespace orvak::test {

namespace {

// The length after which a body repeats. It is a prime just below 64 KiB, so data misplaced by a
// power of two does not match by chance: offset 65536 holds pattern byte 15, not byte 0.
constexpr std::uint64_t kPeriod = 65521;

// libcurl may deliver one answer in several pieces, none of them null-terminated, so each is
// appended by length. Returning any other count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A linear congruential generator whose unsigned arithmetic wraps at 32 bits. Bits 16 to 23 become
// the byte, because the lowest bits of such a generator repeat after very few steps. Seed 0 starts
// at x = 12345, steps to 3554416254 and gives 0xDC first.
std::string pattern(std::uint32_t seed) {
  std::string out(kPeriod, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(seed * 2654435761u + 12345u);
  for (std::uint64_t i = 0; i < kPeriod; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

}  // namespace

FakeHub::FakeHub() {
  server_ = std::make_unique<ChildProcess>("/usr/bin/python3", std::vector<std::string>{ORVAK_FAKE_HUB_SCRIPT},
                                           std::map<std::string, std::optional<std::string>>{}, dir_.path());
  // Waits for the whole line, not just some output: a port read before its newline could be cut
  // short, 43127 becoming 431.
  bool up = wait_until([&] { return server_->out().find('\n') != std::string::npos; }, std::chrono::seconds(30));
  std::string out = server_->out();
  if (!up || out.rfind("PORT ", 0) != 0) throw std::runtime_error("the fake hub did not start: " + server_->err());
  port_ = std::stoi(out.substr(5));
}

FakeHub::~FakeHub() { server_->terminate(std::chrono::seconds(2)); }

std::string FakeHub::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Any method other than "POST" is sent as a GET and its body ignored. Only a failed transfer
// throws; an HTTP error status returns its text like any other answer.
std::string FakeHub::control(const std::string& method, const std::string& path, const std::string& body) const {
  CURL* c = curl_easy_init();
  std::string out;
  std::string target = url(path);
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (method == "POST") {
    // libcurl keeps this pointer without copying the data, so body must live until the transfer
    // ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("fake hub control request failed: ") + curl_easy_strerror(rc));
  return out;
}

void FakeHub::serve(const nlohmann::json& spec) { control("POST", "/_control/files", spec.dump()); }

void FakeHub::serve_hub_file(const std::string& repo_id, const std::string& revision, const std::string& file,
                             std::uint64_t size, std::uint32_t seed, const std::string& commit, const std::string& etag,
                             const nlohmann::json& extra) {
  nlohmann::json spec = {{"path", "/" + repo_id + "/resolve/" + revision + "/" + file},
                         {"size", size},
                         {"seed", seed},
                         {"headers",
                          {{"X-Repo-Commit", commit}, {"X-Linked-Etag", "\"" + etag + "\""},
                           {"X-Linked-Size", std::to_string(size)}}}};
  // Keys are replaced whole, not merged deeply: a "headers" entry in extra drops the three hub
  // headers set above.
  for (auto& [k, v] : extra.items()) spec[k] = v;
  serve(spec);
}

void FakeHub::serve_repo_file(const std::string& repo_id, const std::string& revision, const std::string& file,
                              const std::filesystem::path& local, const std::string& commit, bool lfs,
                              const nlohmann::json& extra) {
  nlohmann::json spec = {{"path", resolve_path(repo_id, revision, file)},
                         {"size", 0},
                         {"file", local.string()},
                         {"hub", {{"commit", commit}, {"lfs", lfs}}}};
  if (lfs) spec["redirects"] = 1;  // large files are answered from a content host
  // Applied last, so extra can also override the redirect count that lfs sets.
  for (auto& [k, v] : extra.items()) spec[k] = v;
  serve(spec);
}

void FakeHub::serve_repo_body(const std::string& repo_id, const std::string& revision, const std::string& file,
                              std::uint64_t size, std::uint32_t seed, const std::string& commit, bool lfs,
                              const nlohmann::json& extra) {
  nlohmann::json spec = {{"path", resolve_path(repo_id, revision, file)},
                         {"size", size},
                         {"seed", seed},
                         {"hub", {{"commit", commit}, {"lfs", lfs}}}};
  if (lfs) spec["redirects"] = 1;
  for (auto& [k, v] : extra.items()) spec[k] = v;
  serve(spec);
}

std::vector<HubRequest> FakeHub::requests() const {
  auto j = nlohmann::json::parse(control("GET", "/_control/log"));
  std::vector<HubRequest> out;
  for (const auto& r : j["requests"]) {
    HubRequest h;
    h.method = r["method"].get<std::string>();
    h.path = r["path"].get<std::string>();
    h.hop = r["hop"].get<int>();
    // A null in the log leaves the optional empty, which keeps a header that was not sent distinct
    // from an empty one.
    if (!r["range"].is_null()) h.range = r["range"].get<std::string>();
    if (!r["authorization"].is_null()) h.authorization = r["authorization"].get<std::string>();
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<HubRequest> FakeHub::gets(const std::string& path) const {
  std::vector<HubRequest> out;
  for (auto& r : requests())
    if (r.method == "GET" && r.path == path) out.push_back(r);
  return out;
}

int FakeHub::peak_in_flight() const {
  return nlohmann::json::parse(control("GET", "/_control/log"))["peak_in_flight"].get<int>();
}

void FakeHub::release(const std::string& path) { control("POST", "/_control/release", nlohmann::json{{"path", path}}.dump()); }

void FakeHub::reset_log() { control("POST", "/_control/reset_log"); }

// Whole patterns, then a cut one: a size of 70000 takes 65521 bytes and then the first 4479 again.
// Size 0 gives an empty string.
std::string FakeHub::body(std::uint64_t size, std::uint32_t seed) {
  std::string pat = pattern(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) out.append(pat, 0, std::min<std::uint64_t>(kPeriod, size - out.size()));
  return out;
}

}  // namespace orvak::test
