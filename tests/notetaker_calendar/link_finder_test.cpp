/*
 * Checks how a join link is picked out of an event's calendar properties. Most tests go through
 * the local helper, which turns raw content lines into properties and runs the whole search, so
 * decoding, source order, link matching and trimming are tested together. The tests on HTML
 * conversion, service paths, URL splitting and the regex wrapper call one step directly, which
 * shows the step at fault when a whole search gives a wrong link. An empty optional stands for "no
 * meeting link", as distinct from a failure.
 */
#include <gtest/gtest.h>

#include "notetaker/calendar/link_finder.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "utils/unicode_text/regex.h"

namespace orvak::notetaker {
namespace {

using testing::props_of;

std::optional<std::string> find(std::initializer_list<std::string_view> lines) {
  return calendar::find_join_url(props_of(lines));
}

TEST(LinkFinder, SourceOrderDecidesNotPosition) {
  // The conference property comes second here and still wins over the description.
  EXPECT_EQ(find({"DESCRIPTION:Join https://zoom.us/j/111", "X-GOOGLE-CONFERENCE:https://meet.google.com/abc-defg-hij"}),
            "https://meet.google.com/abc-defg-hij");
  // Both links are acceptable, so this pair pins LOCATION ahead of DESCRIPTION and not just the
  // rejection of one of them.
  EXPECT_EQ(find({"DESCRIPTION:https://teams.microsoft.com/l/meetup-join/19%3ameeting_x/0",
                  "LOCATION:https://us02web.zoom.us/j/222"}),
            "https://us02web.zoom.us/j/222");
  EXPECT_EQ(find({"URL:https://zoom.us/j/3", "X-ALT-DESC:<a href=\"https://zoom.us/j/4\">x</a>"}),
            "https://zoom.us/j/3");
  // Within one text, the first acceptable link wins; other links are passed over.
  EXPECT_EQ(find({"DESCRIPTION:Docs https://docs.example.com/x then https://zoom.us/j/5 and https://zoom.us/j/6"}),
            "https://zoom.us/j/5");
  // A known host is not enough: zoom.us with a bare "/" has no meeting path, so the search ends
  // with nothing.
  EXPECT_EQ(find({"DESCRIPTION:only https://zoom.us/ and https://example.com"}), std::nullopt);
  EXPECT_EQ(find({"SUMMARY:https://zoom.us/j/7"}), std::nullopt);  // not a source
}

TEST(LinkFinder, EscapesPunctuationAndEntities) {
  // The raw string keeps the backslashes, so they arrive as iCalendar escapes. "\," becomes a
  // comma that sticks to the link and is then trimmed, leaving "pwd=abc".
  EXPECT_EQ(find({R"(DESCRIPTION:Agenda\,\nJoin: https://zoom.us/j/123?pwd=abc\, or dial in\;)"}),
            "https://zoom.us/j/123?pwd=abc");
  EXPECT_EQ(find({"DESCRIPTION:Join at https://zoom.us/j/123."}), "https://zoom.us/j/123");
  // Trimming repeats: the full stop goes first, then the bracket it was hiding.
  EXPECT_EQ(find({"DESCRIPTION:(see https://zoom.us/j/123)."}), "https://zoom.us/j/123");
  // A final slash is part of the path, not punctuation, and must survive trimming.
  EXPECT_EQ(find({"DESCRIPTION:https://zoom.us/my/room/"}), "https://zoom.us/my/room/");
  // "&lt;" decodes to "<", which ends the link.
  EXPECT_EQ(find({"DESCRIPTION:https://zoom.us/j/9&lt;b&gt;bold"}), "https://zoom.us/j/9");
}

TEST(LinkFinder, HrefForms) {
  // The same target in double quotes, in single quotes after another attribute, and unquoted with
  // upper-case names. In each form "&amp;" has to become "&", or the query would be wrong.
  for (std::string_view line :
       {"X-ALT-DESC;FMTTYPE=text/html:<a href=\"https://teams.microsoft.com/l/meetup-join/abc?a=1&amp;b=2\">Join</a>",
        "X-ALT-DESC;FMTTYPE=text/html:<a class=x href='https://teams.microsoft.com/l/meetup-join/abc?a=1&amp;b=2'>Join</a>",
        "X-ALT-DESC;FMTTYPE=text/html:<A HREF=https://teams.microsoft.com/l/meetup-join/abc?a=1&amp;b=2>Join</A>"}) {
    EXPECT_EQ(find({line}), "https://teams.microsoft.com/l/meetup-join/abc?a=1&b=2") << line;
  }
}

TEST(LinkFinder, HtmlToText) {
  EXPECT_EQ(calendar::html_to_text("<p>Hi<br/>there</p>"), " Hi there ");
  // The href value is put into the text between spaces, so a link held only in an attribute can be
  // found by a plain text search.
  EXPECT_EQ(calendar::html_to_text("<a href=\"u\">t</a>"), " u t ");
  // Entities are decoded once: "&amp;lt;" gives "&lt;" and not "<". The two spaces are the literal
  // one and the one from "&nbsp;".
  EXPECT_EQ(calendar::html_to_text("&amp;lt; &nbsp;&quot;&#39;&#x27;&gt;"), "&lt;  \"''>");
  // An encoded tag is decoded after the tag pass and stays.
  EXPECT_EQ(calendar::html_to_text("&lt;b&gt;x"), "<b>x");
  // A "<" followed by a space or a digit opens no tag, so ordinary comparisons keep their text.
  EXPECT_EQ(calendar::html_to_text("a < b and 3<4"), "a < b and 3<4");
}

TEST(LinkFinder, RedirectUnwrapping) {
  // The target is cut at the first plain "&" and then percent-decoded, so %3F and %3D become the
  // "?" and "=" of the inner link while "sa" and "usg" are dropped.
  EXPECT_EQ(find({"DESCRIPTION:https://www.google.com/url?q=https%3A%2F%2Fzoom.us%2Fj%2F123%3Fpwd%3Dx&sa=D&usg=x"}),
            "https://zoom.us/j/123?pwd=x");
  // The target may also sit in "url", after other parameters, unencoded and on the host without
  // "www".
  EXPECT_EQ(find({"DESCRIPTION:https://google.com/url?sa=D&url=https://meet.google.com/abc-defg-hij"}),
            "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(find({"DESCRIPTION:https://www.google.com/url?sa=D&usg=x"}), std::nullopt);
  // Only "/url?" as written; a wrapped link that is not a meeting is not accepted.
  EXPECT_EQ(find({"DESCRIPTION:https://www.google.com/URL?q=https://zoom.us/j/1"}), std::nullopt);
  EXPECT_EQ(find({"DESCRIPTION:https://www.google.com/url?q=https://example.com/j/1"}), std::nullopt);
}

TEST(LinkFinder, ServicePaths) {
  struct Case {
    std::string url;
    bool accepted;
  };
  // Near misses sit beside accepted links: "notzoom.us" merely ends in the same letters where
  // "company.zoom.us" is a subdomain, "/j" lacks a meeting number, and "abc-defg-hijk" has one
  // letter too many for a Meet code. User info and a port do not affect the result.
  const std::vector<Case> cases = {
      {"https://zoom.us/j/123?pwd=abc", true},
      {"https://zoom.us/s/123", false},
      {"https://zoom.us/", false},
      {"https://zoom.us", false},
      {"https://company.zoom.us/my/room", true},
      {"https://zoom.us/J/123", true},
      {"https://zoom.us/j", false},
      {"https://notzoom.us/j/1", false},
      {"https://zoomgov.com/wc/1", true},
      {"zoommtg://zoom.us/join?confno=123", true},
      {"zoommtg:///join?confno=123", false},
      {"zoomus://x/join", true},
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x/0", true},
      {"https://teams.microsoft.com/l/channel/x", false},
      {"https://teams.microsoft.com/meet/1", true},
      {"https://teams.live.com/meet/123", true},
      {"https://teams.live.com/l/meetup-join/1", false},
      {"https://meet.google.com/abc-defg-hij", true},
      {"https://meet.google.com/ABC-DEFG-HIJ?authuser=1", true},
      {"https://meet.google.com/lookup/team-sync", true},
      {"https://meet.google.com/abc-defg-hijk", false},
      {"https://meet.google.com/", false},
      {"https://meet.google.com/new", false},
      {"https://acme.webex.com/meet/jane", true},
      {"https://acme.webex.com/join/abc", true},
      {"https://acme.webex.com/site/j.php?MTID=m1", true},
      {"https://acme.webex.com/webappng/sites/x/dashboard", false},
      {"https://meet.jit.si/", false},
      {"https://meet.jit.si/MyRoom", true},
      {"https://team.whereby.com/x", true},
      {"https://app.slack.com/huddle/T1/C2", true},
      {"https://app.slack.com/client/T1", false},
      {"ftp://zoom.us/j/1", false},
      {"https://user:pw@zoom.us:443/j/1", true},
  };
  for (const auto& c : cases) {
    auto parts = calendar::split_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(calendar::is_meeting_link(parts->scheme, parts->host, parts->rest), c.accepted) << c.url;
  }
}

TEST(LinkFinder, SplitAndTrim) {
  // Scheme and host are lowered for comparison, user and port are dropped, and the rest keeps its
  // case because paths and queries can depend on it.
  auto p = calendar::split_url("HTTPS://User@Host.Example.COM:8443/Path?q=1#f");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "host.example.com");
  EXPECT_EQ(p->rest, "/Path?q=1#f");
  auto q = calendar::split_url("http://host?x");
  ASSERT_TRUE(q);
  // Without a path the rest starts at the query; no "/" is added.
  EXPECT_EQ(q->rest, "?x");
  EXPECT_FALSE(calendar::split_url("mailto:x@example.com"));
  // Trimming works from the end alone, so the brackets inside "(a)b" stay, and text made up of
  // punctuation becomes empty.
  EXPECT_EQ(calendar::trim_url_punctuation("a.,;:!?)]}'\"*"), "a");
  EXPECT_EQ(calendar::trim_url_punctuation("...."), "");
  EXPECT_EQ(calendar::trim_url_punctuation("(a)b"), "(a)b");
}

// A description from anyone who can send an invitation: tens of thousands of unclosed tags,
// broken links and stray quotes. Its search ends (every pattern runs under the match limit)
// and later sources are still read.
TEST(LinkFinder, HostileDescriptionEndsAndLaterSourcesCount) {
  std::string hostile = "DESCRIPTION:";
  for (int i = 0; i < 20'000; ++i) hostile += "<a x<a href=\"https:// zoom.us/j";
  hostile += "&lt;&amp;&";
  auto props = props_of({hostile, "URL:https://zoom.us/j/42"});
  EXPECT_EQ(calendar::find_join_url(props), "https://zoom.us/j/42");
}

TEST(Regex, MatchLimitEndsARunawaySearch) {
  // Nested repeats can split 40 letters in about 2^39 ways, and the final "b" makes each one fail.
  // The limit of 10,000 stops that early; without it this test would appear to hang rather than
  // fail.
  auto limited = utils::unicode_text::Regex::compile("(a+)+$", 10'000);
  ASSERT_TRUE(limited);
  std::string subject(40, 'a');
  subject += "b";
  // Reaching the limit counts as no match, and the loop over matches likewise makes no callback.
  EXPECT_FALSE(limited->matches(subject));
  int matches = 0;
  limited->for_each_match(subject, [&](const utils::unicode_text::RegexMatch&) { ++matches; });
  EXPECT_EQ(matches, 0);
  // Ordinary searches are not affected.
  EXPECT_TRUE(limited->matches("aaa"));
}

}  // namespace
}  // namespace orvak::notetaker
