/*
 * Searches an event's properties for a meeting link by turning each value into plain text and
 * testing the URLs found there. find_join_url drives the search; test_candidate trims a URL,
 * splits it and replaces a search redirect by its target, and is_meeting_link then judges scheme,
 * host and path. The string helpers keep no state, and the compiled patterns are shared by all
 * calls.
 */
#include "notetaker/calendar/link_finder.h"

#include <array>

#include "notetaker/calendar/ascii.h"
#include "utils/unicode_text/regex.h"
#include "utils/utf8.h"

namespace orvak::notetaker::calendar {

namespace {

// Descriptions come from anyone who can send an invitation: no match may run away.
constexpr uint32_t kMatchLimit = 1'000'000;

struct Patterns {
  // A letter must follow the "<" or "</", so "3 < 4" in a description stays text.
  utils::unicode_text::Regex html_tag = compile(R"re((?s)</?[a-zA-Z][a-zA-Z0-9]*(?:\s[^>]*)?/?>)re");
  // The three groups stand for a double-quoted, a single-quoted and a bare value; a match sets one
  // of them, and html_to_text looks for the one that is set.
  utils::unicode_text::Regex href = compile(R"re((?is)\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re");
  // The match ends at white space, quotes, angle brackets and backslashes but runs through full
  // stops and round brackets, which is why trim_url_punctuation has to follow.
  utils::unicode_text::Regex link = compile(R"re((?i)\b(?:https?|zoommtg|zoomus)://[^\s<>"'`\\]+)re");
  // The code must end at "/", "?", "#" or the end of the text: "/abc-defg-hij" fits and
  // "/abc-defg-hijk" does not.
  utils::unicode_text::Regex meet_path = compile(R"re((?i)^/(?:[a-z]{3}-[a-z]{4}-[a-z]{3}|lookup/[^/?#]+)(?:[/?#]|$))re");

  static utils::unicode_text::Regex compile(std::string_view pattern) { return *utils::unicode_text::Regex::compile(pattern, kMatchLimit); }
};

// The patterns are compiled once, on first use; C++ makes the setup of a local static thread-safe.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The order is the priority: a link in an earlier property wins over one in DESCRIPTION, wherever
// the two stand in the event.
constexpr std::array<std::string_view, 7> kSources = {
    "X-GOOGLE-CONFERENCE", "X-MICROSOFT-SKYPETEAMSMEETINGURL", "X-MICROSOFT-ONLINEMEETINGEXTERNALLINK",
    "LOCATION",            "DESCRIPTION",                      "URL",
    "X-ALT-DESC",
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The character before the suffix must be a dot, so "us.zoom.us" is on "zoom.us" but "notzoom.us"
// is not. The size test keeps that index in range.
bool on_domain(const std::string& host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && ends_with(host, domain) && host[host.size() - domain.size() - 1] == '.';
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Makes one pass and does not search the inserted text again. The searched text must not be empty,
// or the loop would not advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = s.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  for (; at != std::string::npos; at = s.find(from, last)) {
    out.append(s, last, at - last);
    out.append(to);
    last = at + from.size();
  }
  out.append(s, last);
  s = std::move(out);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes are collected first and read as UTF-8 at the end, because one character can span several
// escapes. "a%2Bb+c" becomes "a+b c".
std::string percent_decode(std::string_view v) {
  std::string bytes;
  bytes.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // Both hex digits must exist; an incomplete or invalid escape is copied as it stands.
    if (c == '%' && i + 2 < v.size()) {
      int hi = hex_value(v[i + 1]);
      int lo = hex_value(v[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  return utils::utf8::lossy(bytes);
}

// A Google search redirect ("/url?q=<link>&sa=D") carries the real link in its query.
bool unwrap_redirect_link(std::string& candidate, UrlParts& parts) {
  // True means go on with the candidate, which is unchanged unless a target was found; false means
  // the redirect's target is not a URL and the candidate is dropped.
  if (parts.host != "google.com" && parts.host != "www.google.com") return true;
  if (parts.rest.size() <= 4 || !starts_with(parts.rest, "/url?")) return true;
  std::string_view query = std::string_view(parts.rest).substr(parts.rest.find('?') + 1);
  std::size_t start = 0;
  // start may equal the query's length after a trailing "&"; substr accepts that and gives an
  // empty piece.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    std::optional<std::string_view> value;
    if (piece.size() >= 2 && starts_with(piece, "q=")) value = piece.substr(2);
    else if (piece.size() >= 2 && starts_with(piece, "url=")) value = piece.substr(4);
    if (value) {
      // Candidate and parts change together, so the target is both what gets judged and what gets
      // returned. Only one redirect is unwrapped.
      candidate = trim_url_punctuation(percent_decode(*value));
      auto inner = split_url(candidate);
      if (!inner) return false;
      parts = std::move(*inner);
      return true;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return true;
}

std::optional<std::string> test_candidate(std::string_view match) {
  std::string candidate = trim_url_punctuation(match);
  auto parts = split_url(candidate);
  if (!parts) return std::nullopt;
  if (!unwrap_redirect_link(candidate, *parts)) return std::nullopt;
  if (!is_meeting_link(parts->scheme, parts->host, parts->rest)) return std::nullopt;
  return candidate;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::string(text.substr(0, sep));
  for (char& c : parts.scheme) c = ::orvak::notetaker::calendar::ascii::lower(c);
  std::string_view after = text.substr(sep + 3);
  std::size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  // The last "@" ends the user information, so a name in front of it is not mistaken for the host.
  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  host = host.substr(0, host.find(':'));
  parts.host = std::string(host);
  for (char& c : parts.host) c = ::orvak::notetaker::calendar::ascii::lower(c);
  if (end != std::string_view::npos) parts.rest = std::string(after.substr(end));
  return parts;
}

std::string trim_url_punctuation(std::string_view text) {
  static constexpr std::string_view trailing = ".,;:!?)]}'\"*";
  while (!text.empty() && trailing.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return std::string(text);
}

// Tags go before entities are decoded, so an escaped "&lt;b&gt;" ends up as the text "<b>" and is
// not removed as a tag.
std::string html_to_text(std::string_view text) {
  const Patterns& p = patterns();
  std::string out;
  if (text.find('<') != std::string_view::npos) {
    out = p.html_tag.replace_all_with(text, [&](const utils::unicode_text::RegexMatch& tag) {
      std::string replacement = " ";
      bool found = false;
      p.href.for_each_match(tag.whole(), [&](const utils::unicode_text::RegexMatch& h) {
        if (found) return;
        found = true;
        for (std::size_t g = 1; g <= 3; ++g) {
          if (h.groups.size() > g && h.groups[g]) {
            replacement.append(h.group(g));
            break;
          }
        }
        replacement.push_back(' ');
      });
      return replacement;
    });
  } else {
    out = std::string(text);
  }
  if (out.find('&') == std::string::npos) return out;
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&amp;", "&"},
  };
  // "&amp;" comes last in the table so that a text is decoded only once: "&amp;lt;" becomes
  // "&lt;", not "<".
  for (const auto& [entity, replacement] : entities) replace_all(out, entity, replacement);
  return out;
}

// Scheme and host must already be lower-case, as split_url delivers them; the path is lowered here
// on a copy.
bool is_meeting_link(const std::string& scheme, const std::string& host, const std::string& rest_as_written) {
  if (scheme == "zoommtg" || scheme == "zoomus") return !host.empty();
  if (scheme != "http" && scheme != "https") return false;
  std::string rest = rest_as_written;
  for (char& c : rest) c = ::orvak::notetaker::calendar::ascii::lower(c);
  if (on_domain(host, "zoom.us") || on_domain(host, "zoomgov.com")) {
    return starts_with(rest, "/j/") || starts_with(rest, "/my/") || starts_with(rest, "/wc/");
  }
  if (host == "teams.live.com") return starts_with(rest, "/meet/");
  if (host == "teams.microsoft.com") return starts_with(rest, "/l/meetup-join/") || starts_with(rest, "/meet/");
  if (host == "meet.google.com") return patterns().meet_path.matches(rest_as_written);
  if (on_domain(host, "webex.com")) {
    // These markers may stand anywhere in the path, since a site name can come before them.
    return rest.find("/meet/") != std::string::npos || rest.find("/join/") != std::string::npos ||
           rest.find("/j.php") != std::string::npos;
  }
  // A bare "/" is the service's front page, so at least one character must follow it.
  if (on_domain(host, "whereby.com")) return rest.size() > 1;
  if (host == "meet.jit.si") return rest.size() > 1;
  if (host == "app.slack.com") return starts_with(rest, "/huddle/");
  return false;
}

std::optional<std::string> find_join_url(const std::vector<IcsProperty>& properties) {
  const Patterns& p = patterns();
  for (std::string_view source : kSources) {
    for (const IcsProperty& prop : properties) {
      if (prop.name != source) continue;
      // iCalendar escapes are undone before the HTML is read, because they wrap the whole value.
      std::string text = html_to_text(unescape_text(prop.value));
      if (text.find("://") == std::string::npos) continue;
      std::optional<std::string> found;
      p.link.for_each_match(text, [&](const utils::unicode_text::RegexMatch& m) {
        // A rejected link does not end the search; the first accepted one stays and later matches
        // are passed over.
        if (!found) found = test_candidate(m.whole());
      });
      if (found) return found;
    }
  }
  return std::nullopt;
}

}  // namespace orvak::notetaker::calendar
