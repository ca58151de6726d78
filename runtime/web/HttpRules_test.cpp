/*
 * Runs the request rules on plain strings, with no server or socket. Rules that can be got wrong
 * in many ways are driven by tables of input and expected result, and SCOPED_TRACE names the row
 * that failed. The loops use EXPECT, so one bad row does not hide the rows after it. A new special
 * case is normally one more row.
 */
#include "runtime/web/HttpRules.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime::web {
namespace {

using Segments = std::optional<std::vector<std::string>>;

// The last row has 17 segments, one above the limit. "/picturesX/" fails because the prefix
// includes its closing slash.
TEST(PathSegments, DecodesAndRefusesEveryWayOut) {
  // The name with "\xC3\x9C" is written as two literals because a hex escape takes all hex digits
  // that follow it and would swallow the "be" of the name.
  struct Case {
    const char* target;
    Segments want;
  } cases[] = {
      {"/pictures/Standard/OK.wmf", std::vector<std::string>{"Standard", "OK.wmf"}},
      {"/pictures/Standard/F%20Help.gif?x=1", std::vector<std::string>{"Standard", "F Help.gif"}},
      {"/pictures/%C3%9Cbersicht.gif", std::vector<std::string>{"\xC3\x9C"
                                                                "bersicht.gif"}},
      {"/pictures/../Runtime.ini", std::nullopt},
      {"/pictures/Standard/../../etc/passwd", std::nullopt},
      {"/pictures/%2e%2e/Runtime.ini", std::nullopt},
      {"/pictures/%2E%2E/Runtime.ini", std::nullopt},
      {"/pictures/.%2e/x", std::nullopt},
      {"/pictures/a%2f..%2fb", std::nullopt},  // an encoded slash never splits a segment
      {"/pictures/a%5c..%5cb", std::nullopt},  // nor an encoded backslash
      {"/pictures/a\\b", std::nullopt},
      {"/pictures/C:x.gif", std::nullopt},
      {"/pictures/a%00.gif", std::nullopt},
      {"/pictures/a%0a.gif", std::nullopt},
      {"/pictures/a%zz.gif", std::nullopt},
      {"/pictures/a%4", std::nullopt},
      {"/pictures//a.gif", std::nullopt},
      {"/pictures/", std::nullopt},
      {"/pictures/./a.gif", std::nullopt},
      {"/picturesX/a.gif", std::nullopt},
      {"/other/a.gif", std::nullopt},
      {"/pictures/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(PathSegments(c.target, "/pictures/"), c.want);
  }
}

// The row with ".evil.example" after the port would pass a comparison by prefix, and the one with
// a closing slash would pass a lenient one. "null" is what browsers send for an origin they do not
// disclose.
TEST(OriginAllowed, OnlyTheServedOriginExactly) {
  struct Case {
    const char* origin;
    const char* host;
    bool tls;
    bool want;
  } cases[] = {
      {"http://127.0.0.1:8480", "127.0.0.1:8480", false, true},
      {"http://LOCALHOST:8480", "localhost:8480", false, true},
      {"https://panel.example:8443", "panel.example:8443", true, true},
      {"http://panel.example:8443", "panel.example:8443", true, false},  // scheme differs
      {"https://127.0.0.1:8480", "127.0.0.1:8480", false, false},
      {"http://127.0.0.1:8481", "127.0.0.1:8480", false, false},  // port differs
      {"http://127.0.0.1", "127.0.0.1:8480", false, false},
      {"http://evil.example", "127.0.0.1:8480", false, false},
      {"http://127.0.0.1:8480.evil.example", "127.0.0.1:8480", false, false},
      {"http://127.0.0.1:8480/", "127.0.0.1:8480", false, false},
      {"null", "127.0.0.1:8480", false, false},
      {"", "127.0.0.1:8480", false, false},
      {"http://127.0.0.1:8480", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " for " + c.host);
    EXPECT_EQ(OriginAllowed(c.origin, c.host, c.tls), c.want);
  }
}

// Several refused rows carry the right port, so there the name alone must fail.
// "127.0.0.1.evil.example" begins like an address but has a part that is no number;
// "localhost:8480x" shows that the port text is compared to its end.
TEST(LoopbackHostAllowed, LoopbackNamesWithTheOwnPortOnly) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"127.0.0.1:8480", true},
      {"localhost:8480", true},
      {"[::1]:8480", true},
      {"127.0.0.1", true},
      {"127.1.2.3:8480", true},
      {"127.0.0.1:8481", false},
      {"evil.example:8480", false},
      {"127.0.0.1.evil.example:8480", false},
      {"127.0.0.256:8480", false},
      {"[::2]:8480", false},
      {"", false},
      {"localhost:8480x", false},
      {"::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(LoopbackHostAllowed(c.host, 8480), c.want);
  }
}

TEST(HttpRules, CookiesFormsAndQueries) {
  EXPECT_EQ(CookieValue("a=1; tolvaric_session=abc; b=2", "tolvaric_session"), "abc");
  // A cookie whose name merely ends in the wanted one must not be taken for it.
  EXPECT_EQ(CookieValue("xtolvaric_session=abc", "tolvaric_session"), "");
  EXPECT_EQ(CookieValue("", "tolvaric_session"), "");
  auto fields = FormFields("user=anna+b&password=p%26w%3D1&empty=");
  // These two are ASSERTs because the lines below dereference `fields` and index three entries.
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[0], (std::pair<std::string, std::string>{"user", "anna b"}));
  // "%26" and "%3D" become '&' and '=' only after the split, so they neither end the field nor cut
  // its value.
  EXPECT_EQ((*fields)[1], (std::pair<std::string, std::string>{"password", "p&w=1"}));
  EXPECT_EQ((*fields)[2], (std::pair<std::string, std::string>{"empty", ""}));
  // One bad escape refuses the whole body; no partial list comes back.
  EXPECT_FALSE(FormFields("user=%zz"));
  EXPECT_EQ(QueryValue("/api/trend?seconds=60&screen=2", "screen"), "2");
  EXPECT_EQ(QueryValue("/api/trend", "seconds"), std::nullopt);
  // The letter ü is two bytes in UTF-8, C3 and BC, so it gives two escapes. The '+' is encoded
  // too, although PathSegments would leave it alone.
  EXPECT_EQ(EncodeSegment("F Help+ü.gif"), "F%20Help%2B%C3%BC.gif");
  EXPECT_EQ(ContentType("OK.SVG"), "image/svg+xml");
  EXPECT_EQ(ContentType("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentType("noext"), "application/octet-stream");
}

// Covers the two headers that decide how a picture is answered: compressed or not, and with its
// body or with 304.
TEST(HttpRules, CompressionAndValidators) {
  struct Case {
    const char* accept_encoding;
    bool gzip;
  };
  // "gzip;q=0, *" is the row that tells an explicit refusal from a missing entry, which "*" would
  // fill.
  const Case encodings[] = {
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"gzip;q=0", false},
      {"deflate", false},
      {"", false},
      {"*", true},
      {"gzip;q=0, *", false},
      {"x-gzip", false},
  };
  for (const Case& c : encodings) {
    SCOPED_TRACE(c.accept_encoding);
    EXPECT_EQ(AcceptsGzip(c.accept_encoding), c.gzip);
  }
  struct Tag {
    const char* if_none_match;
    bool match;
  };
  // The quotes are part of a tag, so the bare 3f-1a in the last row must not match. The weak form
  // matches the strong one.
  const Tag tags[] = {
      {"\"3f-1a\"", true},  {"W/\"3f-1a\"", true}, {"\"x\", \"3f-1a\"", true}, {"*", true},
      {"\"3f-1b\"", false}, {"", false},           {"3f-1a", false},
  };
  for (const Tag& t : tags) {
    SCOPED_TRACE(t.if_none_match);
    EXPECT_EQ(EtagMatches(t.if_none_match, "\"3f-1a\""), t.match);
  }
}

}  // namespace
}  // namespace tolvaric::runtime::web
