/*
 * Shortens subscribed links to a form that can be shown, and runs the calendar fetch through an
 * entry point loaded at run time. A link is split into host and path by rules close to a URL
 * parser's, the path is normalised, and the mask is built from the host and the path's tail; text
 * that does not parse takes a fallback based on its first characters. The list form masks each
 * link first and then numbers those whose masks collide. The fetch half shares nothing with the
 * masking: it packs its arguments and result pointers into one call structure and hands that to
 * the loaded function.
 */
#include "notetaker/calendar/on_demand/fetch_on_demand.h"

#include <algorithm>
#include <cstdint>

#include "program_library/program_library.h"

namespace orvak::notetaker::calendar {

namespace {

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first `units` UTF-16 code units of UTF-8 text, as a page's string slice counts them.
std::string first_utf16_units(std::string_view s, std::size_t units) {
  // `taken` counts UTF-16 units while `i` counts bytes, so the cut falls between whole characters.
  std::size_t taken = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; a stray continuation byte counts as one character
    // of one byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A four-byte sequence is a surrogate pair in UTF-16. With 19 of 20 units taken, such a
    // character is left out whole.
    std::size_t weight = len == 4 ? 2 : 1;
    if (taken + weight > units) break;
    taken += weight;
    // The clamp keeps a sequence cut short at the end of the text from moving `i` past it.
    i = std::min(s.size(), i + len);
  }
  return std::string(s.substr(0, i));
}

bool special_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Empty for schemes without a default port, `file` among them.
std::string_view default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// A path the way a URL parser leaves it: percent-encoded where the path set says, with "."
// and ".." segments resolved.
std::string normal_path(std::string_view raw, bool special) {
  std::string encoded;
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Both variables change: `c` is what the range test reads, `ch` is what gets appended.
    if (special && ch == '\\') ch = '/', c = '/';
    // '%' is not in the set, so escapes already in the link are kept and not encoded twice. A
    // two-byte "é" becomes "%C3%A9".
    if (c < 0x20 || c >= 0x7F || ch == ' ' || ch == '"' || ch == '<' || ch == '>' || ch == '`' || ch == '{' ||
        ch == '}') {
      static constexpr char hex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    } else {
      encoded += ch;
    }
  }
  if (!special) return encoded;
  std::vector<std::string> segments;
  std::size_t start = encoded.empty() || encoded[0] != '/' ? 0 : 1;
  bool trailing = false;
  // `<=` lets a path ending in a slash yield one last empty segment, so "/a/" gives "a" and "" and
  // is rebuilt as "/a/".
  while (start <= encoded.size()) {
    std::size_t slash = encoded.find('/', start);
    std::string seg = encoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string lower;
    for (char c : seg) lower += ascii_lower(c);
    const bool last = slash == std::string::npos;
    if (lower == "." || lower == "%2e") {
      trailing = last;
    } else if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      // ".." at the root has nothing to remove and is dropped. "/a/b/.." leaves "a" with
      // `trailing` set, giving "/a/".
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else {
      segments.push_back(std::move(seg));
      trailing = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& seg : segments) out += "/" + seg;
  if (trailing || out.empty()) out += "/";
  return out;
}

// host (with a port other than the scheme's own) and path of a link, or nothing when a URL
// parser would refuse it.
std::optional<std::pair<std::string, std::string>> host_and_path(std::string_view link) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks inside are dropped.
  while (!link.empty() && static_cast<unsigned char>(link.front()) <= 0x20) link.remove_prefix(1);
  while (!link.empty() && static_cast<unsigned char>(link.back()) <= 0x20) link.remove_suffix(1);
  std::string text;
  for (char c : link) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += ascii_lower(c);
  }
  const bool special = special_scheme(scheme);
  std::string rest = text.substr(colon + 1);
  // Query and fragment go before the host is looked for, so neither can reach the mask.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string authority;
  std::string path;
  if (special) {
    // Special schemes take any number of slashes of either kind before the host, including none.
    std::size_t skip = rest.find_first_not_of("/\\");
    rest = skip == std::string::npos ? std::string() : rest.substr(skip);
    std::size_t end = rest.find_first_of("/\\");
    authority = rest.substr(0, end);
    path = end == std::string::npos ? std::string() : rest.substr(end);
  } else if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    std::size_t end = rest.find('/');
    authority = rest.substr(0, end);
    path = end == std::string::npos ? std::string() : rest.substr(end);
  } else {
    // Without "//" there is no authority: the host is empty and the path keeps its dot segments.
    return std::pair(std::string(), normal_path(rest, false));
  }
  // The last '@' ends the user information, so a password that itself contains '@' is dropped
  // entirely.
  std::size_t at = authority.rfind('@');
  std::string host_port = at == std::string::npos ? authority : authority.substr(at + 1);
  std::string host = host_port;
  std::string port;
  std::size_t port_colon = host_port.rfind(':');
  // A ']' after the last colon means the colon belongs to a bracketed IPv6 address: "[::1]" has no
  // port, "[::1]:8080" has one.
  if (port_colon != std::string::npos && host_port.find(']', port_colon) == std::string::npos) {
    host = host_port.substr(0, port_colon);
    port = host_port.substr(port_colon + 1);
    for (char c : port) {
      if (!is_ascii_digit(c)) return std::nullopt;
    }
    std::size_t nonzero = port.find_first_not_of('0');
    // Leading zeros go, so "00080" compares equal to "80"; all zeros become "0", and an empty port
    // stays empty.
    port = nonzero == std::string::npos ? (port.empty() ? "" : "0") : port.substr(nonzero);
    // The length is tested first, which keeps `std::stoul` within range; 65535 passes and 65536 is
    // refused.
    if (port.size() > 5 || (!port.empty() && std::stoul(port) > 65535)) return std::nullopt;
  }
  if (special) {
    if (host.empty() && scheme != "file") return std::nullopt;
    for (char& c : host) {
      static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
      // A host in brackets is exempt, since its colons and brackets are in the forbidden set.
      if (forbidden.find(c) != std::string_view::npos && !(host.front() == '[' && host.back() == ']')) {
        return std::nullopt;
      }
      c = ascii_lower(c);
    }
    if (port == default_port(scheme)) port.clear();
  }
  std::string shown = port.empty() ? host : host + ":" + port;
  return std::pair(shown, normal_path(path, special));
}

}  // namespace

std::string mask_calendar_link(std::string_view link) {
  auto parts = host_and_path(link);
  if (!parts) return first_utf16_units(link, 20) + std::string(kMask);
  // Trailing slashes are removed so that the tail shows characters of the last segment.
  // "/a/token123.ics" ends as "23.ics"; a bare "/" leaves no tail.
  std::string path = parts->second;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The encoded path is ASCII: its last six bytes are its last six characters.
  std::string tail = path.size() > 6 ? path.substr(path.size() - 6) : path;
  return parts->first + "/" + std::string(kMask) + tail;
}

std::vector<std::string> mask_calendar_links(const std::vector<std::string>& links, std::string_view numbered) {
  // Replaces the first occurrence only; a template without the placeholder is left as it is.
  auto put = [](std::string& text, std::string_view placeholder, const std::string& value) {
    if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  };
  std::vector<std::string> masks;
  for (const std::string& link : links) masks.push_back(mask_calendar_link(link));
  // Numbering writes to a copy, because the counting below must keep comparing the plain masks.
  std::vector<std::string> out = masks;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    // Masks A, B, A become "A (link 1)", "B", "A (link 3)" with the default template: the number
    // is the place in the whole list, not among the duplicates.
    if (std::count(masks.begin(), masks.end(), masks[i]) < 2) continue;
    out[i] = std::string(numbered);
    put(out[i], "{{link}}", masks[i]);
    put(out[i], "{{number}}", std::to_string(i + 1));
  }
  return out;
}

Result<FetchedFeeds> fetch_calendar_feeds_on_demand(const std::vector<std::string>& urls, int64_t from_ms,
                                                    int64_t to_ms, const FetchOptions& options) {
  // Opened once: a library that could not be opened is not tried again by this process.
  static const Result<FetchEntry> entry = program_library::entry<FetchEntry>("calendar", kFetchEntryName);
  if (!entry) return fail("cannot load the calendar library: " + entry.error());
  FetchedFeeds fetched;
  // The structure holds addresses of the arguments and of the local `fetched`, so they are valid
  // only until this function returns.
  FetchCall call{&urls, from_ms, to_ms, &options, &fetched.events, &log::enabled, &log::write, &fetched.failures};
  (*entry)(call);
  return fetched;
}

// Per-link failures are dropped here; a caller that needs them uses the feeds form.
Result<std::vector<CalendarEvent>> fetch_calendar_on_demand(const std::vector<std::string>& urls, int64_t from_ms,
                                                            int64_t to_ms, const FetchOptions& options) {
  auto fetched = fetch_calendar_feeds_on_demand(urls, from_ms, to_ms, options);
  if (!fetched) return fail(fetched.error());
  return std::move(fetched->events);
}

}  // namespace orvak::notetaker::calendar
