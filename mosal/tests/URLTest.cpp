// URL: splitting into parts, port rules, user information, percent coding and
// rebuilding the text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mosal/URL.h"

using namespace MorvaneLib;

namespace {
std::string str(const char* s) { return s ? std::string(s) : std::string("<null>"); }
}  // namespace

TEST(URL, FullTextGivesAllSixParts) {
  URL u("http://alice:secret@media.example.org:8080/cam/live.jpg");
  EXPECT_EQ(str(u.scheme), "http");
  EXPECT_EQ(str(u.user), "alice");
  EXPECT_EQ(str(u.pass), "secret");
  EXPECT_EQ(str(u.host), "media.example.org");
  EXPECT_EQ(u.port, 8080);
  EXPECT_EQ(str(u.path), "/cam/live.jpg");
  EXPECT_EQ(str(u.toString()), "http://alice:secret@media.example.org:8080/cam/live.jpg");
}

TEST(URL, HostOnlyGetsRootPathAndNoPort) {
  URL u("http://example.org");
  EXPECT_EQ(str(u.host), "example.org");
  EXPECT_EQ(u.port, 0);
  EXPECT_EQ(str(u.path), "/");
  EXPECT_EQ(str(u.user), "<null>");
  EXPECT_EQ(str(u.pass), "<null>");
  EXPECT_EQ(str(u.toString()), "http://example.org/");
}

TEST(URL, PortNeedsDigitsOnlyAndAFittingValue) {
  URL a("http://h:80/x");
  EXPECT_EQ(str(a.host), "h");
  EXPECT_EQ(a.port, 80);

  URL b("http://h:8a/x");
  EXPECT_EQ(str(b.host), "h:8a");
  EXPECT_EQ(b.port, 0);

  URL c("http://h:/x");  // colon without digits
  EXPECT_EQ(str(c.host), "h:");
  EXPECT_EQ(c.port, 0);

  URL d("http://h:99999/x");  // does not fit 16 bits: not a port
  EXPECT_EQ(str(d.host), "h:99999");
  EXPECT_EQ(d.port, 0);

  URL e("http://h:65535");
  EXPECT_EQ(e.port, 65535);
  EXPECT_EQ(str(e.path), "/");

  URL f("http://[::1]:5060/");
  EXPECT_EQ(str(f.host), "[::1]");
  EXPECT_EQ(f.port, 5060);
}

TEST(URL, UserInformationVariants) {
  URL onlyUser("sip://bob@host/");
  EXPECT_EQ(str(onlyUser.user), "bob");
  EXPECT_EQ(str(onlyUser.pass), "<null>");
  EXPECT_EQ(str(onlyUser.toString()), "sip://bob@host/");

  URL lastColon("ftp://a:b:c@host/");  // the last colon separates the password
  EXPECT_EQ(str(lastColon.user), "a:b");
  EXPECT_EQ(str(lastColon.pass), "c");

  URL emptyPass("ftp://a:@host/");
  EXPECT_EQ(str(emptyPass.user), "a");
  EXPECT_EQ(str(emptyPass.pass), "");
  EXPECT_EQ(str(emptyPass.toString()), "ftp://a:@host/");

  // An '@' in the path belongs to the path; host and path survive.
  URL inPath("http://host/people/a@b.org");
  EXPECT_EQ(str(inPath.user), "<null>");
  EXPECT_EQ(str(inPath.host), "host");
  EXPECT_EQ(str(inPath.path), "/people/a@b.org");
}

TEST(URL, SchemeRulesAndOddTexts) {
  URL noScheme("host:80/x");  // read as scheme "host"
  EXPECT_EQ(str(noScheme.scheme), "host");

  URL colonFirst(":x/y");
  EXPECT_EQ(str(colonFirst.scheme), "<null>");

  URL colonInPath("/a:b");
  EXPECT_EQ(str(colonInPath.scheme), "<null>");
  EXPECT_EQ(str(colonInPath.host), "<null>");
  EXPECT_EQ(str(colonInPath.path), "/a:b");

  URL empty("");
  EXPECT_EQ(str(empty.host), "<null>");
  EXPECT_EQ(str(empty.path), "/");
  EXPECT_EQ(str(empty.toString()), "/");

  URL nul(nullptr);
  EXPECT_EQ(str(nul.path), "/");
}

TEST(URL, BackslashesInThePathBecomeSlashes) {
  URL u("http://h/dir\\sub\\file.txt");
  EXPECT_EQ(str(u.path), "/dir/sub/file.txt");
}

TEST(URL, SettersReplacePartsAndToStringRebuilds) {
  URL u("http://h/x");
  ASSERT_EQ(u.setHost("proxy.local"), 0);
  u.port = 40000;
  ASSERT_EQ(u.setUser("me"), 0);
  ASSERT_EQ(u.setPath("/a b"), 0);
  EXPECT_EQ(str(u.toString()), "http://me@proxy.local:40000/a b");
  ASSERT_EQ(u.setPass("pw"), 0);
  ASSERT_EQ(u.setScheme(nullptr), 0);
  EXPECT_EQ(str(u.toString()), "me:pw@proxy.local:40000/a b");
  // Only a password without user is not written.
  ASSERT_EQ(u.setUser(nullptr), 0);
  EXPECT_EQ(str(u.toString()), "proxy.local:40000/a b");
}

TEST(URL, EncodeEscapesEverythingOutsideTheAllowedSet) {
  char out[64];
  EXPECT_STREQ(URL::stringEncode("a b", out), "a%20b");
  EXPECT_STREQ(URL::stringEncode("\xE9", out), "%e9");
  EXPECT_STREQ(URL::stringEncode("100%", out), "100%25");
  EXPECT_STREQ(URL::stringEncode("/p?q=1&r=#x", out), "/p?q=1&r=#x");
  EXPECT_STREQ(URL::stringEncode("\x01\xff", out), "%01%ff");
}

TEST(URL, DecodeTakesEitherCaseAndLeavesBrokenEscapes) {
  char out[64];
  EXPECT_STREQ(URL::stringDecode(out, "%41%2f"), "A/");
  EXPECT_STREQ(URL::stringDecode(out, "%4A%4a"), "JJ");
  EXPECT_STREQ(URL::stringDecode(out, "a+b"), "a+b");
  EXPECT_STREQ(URL::stringDecode(out, "%zz"), "%zz");
  // An escape cut by the end of the text is copied and decoding stops there.
  EXPECT_STREQ(URL::stringDecode(out, "x%"), "x%");
  EXPECT_STREQ(URL::stringDecode(out, "x%4"), "x%4");
}

TEST(URL, EncodeAndDecodePathRoundTrip) {
  URL u("http://h/some dir/\xE9t\xE9%");
  ASSERT_EQ(u.encodePath(), 0);
  EXPECT_EQ(str(u.path), "/some%20dir/%e9t%e9%25");
  ASSERT_EQ(u.decodePath(), 0);
  EXPECT_EQ(str(u.path), "/some dir/\xE9t\xE9%");
}
