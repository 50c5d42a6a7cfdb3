// Sign-in by e-mail code and link code (through the API and the /link page), tokens and favorites,
// on a hand-moved clock.

#include <gtest/gtest.h>

#include <regex>

#include "service/tests/fixture.h"

namespace service {
namespace {

using testing::Service;
// In milliseconds, like Service::now.
constexpr std::int64_t kMinute = 60 * 1000;

std::string request_body(const std::string& email) { return json::Value{{"email", email}}.dump(); }

std::string verify_body(const std::string& email, const std::string& code,
                        const std::string& device = "Linux") {
  return json::Value{{"email", email}, {"code", code}, {"mode", "device"}, {"device_name", device}}
      .dump();
}

// Reads the code from the newest mail, where it must stand alone on a line of six digits. At least
// one mail must have been sent, since back() needs an element. The body is copied to a local
// because the match points into it until the result is returned.
std::string last_code(const Service& s) {
  auto m = s.mailer.messages();
  std::smatch match;
  std::string body = m.back().body;
  EXPECT_TRUE(std::regex_search(body, match, std::regex("\r\n(\\d{6})\r\n")));
  return match[1];
}

http::Headers bearer(const std::string& token) { return {{"authorization", "Bearer " + token}}; }

TEST(SignIn, RoundTripAndLanguage) {
  Service s;
  auto r = s.call("POST", "/v1/account/request-code", request_body(" Ana@Example.org "),
                  {{"x-corvane-locale", "de"}});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, R"({"ok":true})");
  auto m = s.mailer.messages();
  // Stops the test here if no mail was sent, as m[0] would then be out of range.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].to, "ana@example.org");
  EXPECT_EQ(m[0].lang, "de");
  EXPECT_EQ(m[0].subject, "Ihr Corvane-Anmeldecode");

  auto v = s.call("POST", "/v1/account/verify", verify_body("ana@example.org", last_code(s)));
  ASSERT_EQ(v.status, 200);
  auto token = Service::body(v)["token"].get<std::string>();
  EXPECT_EQ(Service::body(v)["email"], "ana@example.org");
  // 256 bits at 6 per character make 42.7, rounded up to 43.
  EXPECT_EQ(token.size(), 43u);  // 32 bytes, base64url without padding
  EXPECT_EQ(Service::body(s.call("GET", "/v1/account/me", "", bearer(token)))["email"],
            "ana@example.org");
  // Single use.
  EXPECT_EQ(
      s.call("POST", "/v1/account/verify", verify_body("ana@example.org", last_code(s))).status,
      401);

  // Logging out revokes the token on the server, so the same token is refused in the next call.
  EXPECT_EQ(s.call("POST", "/v1/account/logout", "", bearer(token)).status, 204);
  auto after = s.call("GET", "/v1/account/me", "", bearer(token));
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(*after.header("WWW-Authenticate"), "Bearer");

  // An unknown language gets English.
  s.now += 2 * kMinute;
  // The clock moved on first because a second request for the same address within a minute is
  // refused; the last mail would then still be the German one.
  s.call("POST", "/v1/account/request-code", request_body("ana@example.org"),
         {{"x-corvane-locale", "xx"}});
  EXPECT_EQ(s.mailer.messages().back().lang, "en");
}

TEST(SignIn, RefusesMalformedRequests) {
  Service s;
  // In order: no at sign, line breaks that would add a mail command, a quoted local part, a second
  // recipient after a comma, and a blank inside the address.
  for (const char* email :
       {"no-at-sign", "a@b.c\r\nRCPT TO:<evil@x.y>", "\"q\"@b.c", "a@b.c,evil@x.y", "a b@c.d"}) {
    auto r = s.call("POST", "/v1/account/request-code", request_body(email));
    EXPECT_EQ(r.status, 400) << email;
    EXPECT_EQ(Service::body(r)["error"], "invalid_email");
  }
  EXPECT_TRUE(s.mailer.messages().empty());  // none of them reached the mailer
  EXPECT_EQ(s.call("POST", "/v1/account/request-code", "not json").status, 400);

  // A real code is fetched so that the cases with a bad device name or mode fail for that reason
  // and not for a wrong code.
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  std::string code = last_code(s);
  // The code must be six digits, the device name 1 to 64 characters without control characters,
  // and the mode one the endpoint accepts.
  struct Case {
    std::string body;
  } cases[] = {
      {verify_body("a@b.c", "12345")},
      {verify_body("a@b.c", "12345a")},
      {verify_body("a@b.c", code, "")},
      {verify_body("a@b.c", code, std::string(65, 'x'))},
      {verify_body("a@b.c", code, "bad\nname")},
      {json::Value{{"email", "a@b.c"}, {"code", code}, {"mode", "web"}, {"device_name", "x"}}
           .dump()},
  };
  // Malformed input gets 400, not the 401 of a wrong code, and does not use the code up: the last
  // call of this test still signs in with it.
  for (const auto& c : cases)
    EXPECT_EQ(s.call("POST", "/v1/account/verify", c.body).status, 400) << c.body;
  // 64 characters, not bytes.
  std::string wide;
  // Each "é" takes two bytes in UTF-8, so this name has 64 characters but 128 bytes and must pass,
  // while 65 plain letters failed above.
  for (int i = 0; i < 64; ++i) wide += "é";
  EXPECT_EQ(s.call("POST", "/v1/account/verify", verify_body("a@b.c", code, wide)).status, 200);
}

TEST(SignIn, CodeExpiresLocksAndIsReplaced) {
  Service s;
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  std::string code = last_code(s);
  s.now += 10 * kMinute;  // exactly ten minutes: expired
  auto expired = s.call("POST", "/v1/account/verify", verify_body("a@b.c", code));
  EXPECT_EQ(expired.status, 401);
  // The error names an invalid code and does not say that it was once right.
  EXPECT_EQ(Service::body(expired)["error"], "invalid_code");

  // Ten minutes have passed, so the one-minute limit on the address allows a new code.
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  code = last_code(s);
  // Picks a code sure to be wrong: "000000", or "111111" in the rare case that the real one is all
  // zeros.
  std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(s.call("POST", "/v1/account/verify", verify_body("a@b.c", wrong)).status, 401);
  // Locked after five wrong tries: the right code no longer works.
  EXPECT_EQ(s.call("POST", "/v1/account/verify", verify_body("a@b.c", code)).status, 401);

  // Moves past the one-minute limit. The new code starts with a fresh count of tries, so the lock
  // above does not carry over to it.
  s.now += 2 * kMinute;
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  std::string old_code = last_code(s);
  s.now += 2 * kMinute;
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  std::string new_code = last_code(s);
  // Two random codes can be equal, and then the old one would rightly be accepted. When they
  // differ, this failed try counts against the new code but leaves it far from the lock at five.
  if (old_code != new_code) {
    EXPECT_EQ(s.call("POST", "/v1/account/verify", verify_body("a@b.c", old_code)).status, 401);
  }
  EXPECT_EQ(s.call("POST", "/v1/account/verify", verify_body("a@b.c", new_code)).status, 200);
}

TEST(SignIn, RateLimits) {
  Service s;
  EXPECT_EQ(s.call("POST", "/v1/account/request-code", request_body("a@b.c")).status, 202);
  s.now += 59 * 1000;
  auto again = s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  EXPECT_EQ(again.status, 429);
  // The address has a window of 60 seconds, 59 of them gone, which leaves 1.
  EXPECT_EQ(*again.header("Retry-After"), "1");
  // At exactly 60 seconds the window has ended and the next request opens a new one.
  s.now += 1000;
  EXPECT_EQ(s.call("POST", "/v1/account/request-code", request_body("a@b.c")).status, 202);

  // 20 per client address an hour (three asked above, refused ones count), whatever the addresses.
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(
        s.call("POST", "/v1/account/request-code", request_body("u" + std::to_string(i) + "@b.c"))
            .status,
        202);
  EXPECT_EQ(s.call("POST", "/v1/account/request-code", request_body("z@b.c")).status, 429);
  // The same e-mail address passes from another client address, so the refusal above did not start
  // its one-minute window.
  EXPECT_EQ(
      s.call("POST", "/v1/account/request-code", request_body("z@b.c"), {}, "192.0.2.2").status,
      202);
  // The hourly window began with the first request of the test, so an hour from here is past its
  // end.
  s.now += 3600 * 1000;
  EXPECT_EQ(s.call("POST", "/v1/account/request-code", request_body("y@b.c")).status, 202);
}

TEST(LinkCode, SingleUseAndUpperCased) {
  Service s;
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  auto token = Service::body(s.call("POST", "/v1/account/verify",
                                    verify_body("a@b.c", last_code(s))))["token"]
                   .get<std::string>();
  // Making a link code needs a signed-in device; there is no bearer token here.
  EXPECT_EQ(s.call("POST", "/v1/account/link-code").status, 401);
  auto lc = Service::body(s.call("POST", "/v1/account/link-code", "", bearer(token)));
  std::string code = lc["code"];
  // In seconds, the ten minutes tried at the end of this test.
  EXPECT_EQ(lc["expires_in"], 600);
  ASSERT_EQ(code.size(), 8u);
  // The alphabet leaves out I, O, 0 and 1, which are easily mistaken for each other when a code is
  // typed by hand.
  EXPECT_TRUE(std::regex_match(code, std::regex("[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{8}")));
  std::string lower = code;
  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
  auto body = [](const std::string& c) {
    return json::Value{{"code", c}, {"device_name", "Mac"}}.dump();
  };
  // The lower-case spelling is redeemed first. The original spelling then fails below, which shows
  // that both stand for one code and that it works once.
  auto linked = s.call("POST", "/v1/account/link", body(lower));
  ASSERT_EQ(linked.status, 200);
  EXPECT_EQ(Service::body(linked)["email"], "a@b.c");
  EXPECT_EQ(s.call("POST", "/v1/account/link", body(code)).status, 401);
  // A code of the wrong length is a malformed request (400), unlike a well-formed one that is
  // unknown or used (401).
  EXPECT_EQ(s.call("POST", "/v1/account/link", body("short")).status, 400);

  auto lc2 = Service::body(s.call("POST", "/v1/account/link-code", "", bearer(token)))["code"]
                 .get<std::string>();
  // The limit is exclusive, as for mailed codes: at exactly ten minutes the link code is dead.
  s.now += 10 * kMinute;
  EXPECT_EQ(s.call("POST", "/v1/account/link", body(lc2)).status, 401);
}

// The /link page's form posts, as a browser sends them.
http::Response post_form(Service& s, const std::string& body) {
  // The content type matters: without it the page answers 415, as the last check of the LinkPage
  // test shows.
  return s.call("POST", "/link", body, {{"content-type", "application/x-www-form-urlencoded"}});
}

// Gives the eight-character code shown on the page, or an empty string when there is none, so a
// test can also check that a page shows no code.
std::string shown_link_code(const http::Response& r) {
  std::smatch match;
  return std::regex_search(r.body, match, std::regex(R"(id="link-code">([A-Z0-9]{8})<)"))
             ? std::string(match[1])
             : std::string();
}

TEST(LinkPage, MailCodeThenLinkCodeUnderTheAccountRules) {
  Service s;
  auto start = s.call("GET", "/link");
  EXPECT_EQ(start.status, 200);
  // The policy allows inline styles and posting the form to the page's own origin; scripts and
  // other loads fall under 'none'.
  EXPECT_EQ(*start.header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  EXPECT_EQ(*start.header("Content-Type"), "text/html; charset=utf-8");

  auto sent = post_form(s, "step=email&email=+Ana%40Example.org+");
  EXPECT_EQ(sent.status, 200);
  ASSERT_EQ(s.mailer.messages().size(), 1u);
  EXPECT_EQ(s.mailer.messages()[0].to, "ana@example.org");
  // The next form carries the normalised address, so the code step looks up the one the code was
  // stored under.
  EXPECT_NE(sent.body.find(R"(name="email" value="ana@example.org")"), std::string::npos);
  // The per-address window of the API holds here too.
  auto again = post_form(s, "step=email&email=ana%40example.org");
  EXPECT_EQ(again.status, 429);
  // The clock has not moved since the first mail, so the whole minute remains.
  EXPECT_EQ(*again.header("Retry-After"), "60");

  // The e-mail code expires after ten minutes, as in the app.
  std::string code = last_code(s);
  s.now += 10 * kMinute;
  auto late = post_form(s, "step=code&email=ana%40example.org&code=" + code);
  EXPECT_EQ(late.status, 401);
  // A refused sign-in must not show a link code.
  EXPECT_EQ(shown_link_code(late), "");

  // The ten minutes that expired the old code also ended the address's one-minute window, so a new
  // mail goes out.
  post_form(s, "step=email&email=ana%40example.org");
  auto shown = post_form(s, "step=code&email=ana%40example.org&code=" + last_code(s));
  ASSERT_EQ(shown.status, 200);
  // The page holds a live code, which must not stay in a browser or proxy cache.
  EXPECT_EQ(*shown.header("Cache-Control"), "no-store");
  std::string link = shown_link_code(shown);
  ASSERT_EQ(link.size(), 8u);
  // The fixture starts at 08:00 and the test added ten minutes; ten more of validity give 08:20.
  EXPECT_NE(shown.body.find("expires at 08:20 UTC (10 minutes)"), std::string::npos);  // now 08:10
  // The code shown by the page is redeemed through the API, so both work on the same stored codes.
  auto linked = s.call("POST", "/v1/account/link",
                       json::Value{{"code", link}, {"device_name", "Linux"}}.dump());
  ASSERT_EQ(linked.status, 200);
  EXPECT_EQ(Service::body(linked)["email"], "ana@example.org");

  // An unknown step and a broken percent escape are both 400; a JSON body without the form content
  // type is 415.
  EXPECT_EQ(post_form(s, "step=mail&email=ana%40example.org").status, 400);
  EXPECT_EQ(post_form(s, "step=code&email=ana%40example.org&code=%zz").status, 400);
  EXPECT_EQ(s.call("POST", "/link", R"({"step":"email"})").status, 415);
}

TEST(Favorites, OrderDeletionAndRules) {
  Service s;
  EXPECT_EQ(s.call("GET", "/v1/favorites").status, 401);
  // An unknown token gets the same answer as a missing one.
  EXPECT_EQ(s.call("GET", "/v1/favorites", "", bearer("made-up")).status, 401);
  s.call("POST", "/v1/account/request-code", request_body("a@b.c"));
  auto token = Service::body(s.call("POST", "/v1/account/verify",
                                    verify_body("a@b.c", last_code(s))))["token"]
                   .get<std::string>();
  auto put = [&](const std::string& body) {
    return s.call("PUT", "/v1/favorites", body, bearer(token)).status;
  };
  EXPECT_EQ(put(R"({"id":"cv:b","deleted":false})"), 204);
  EXPECT_EQ(put(R"({"id":"duskline:ultimo-tren","deleted":false})"), 204);
  // Quotes in an id must be stored as plain text; the list below has to give them back unchanged.
  EXPECT_EQ(put(R"({"id":"x' OR '1'='1","deleted":false})"), 204);
  EXPECT_EQ(put(R"({"id":"cv:b","deleted":true})"), 204);
  EXPECT_EQ(put(R"({"id":"cv:b","deleted":false})"), 204);  // back in its first place
  auto list = Service::body(s.call("GET", "/v1/favorites", "", bearer(token)));
  // Comparing the dumped text checks order and fields together. "cv:b" was deleted and added
  // again, yet stays first, so the order follows the first adding.
  EXPECT_EQ(list.dump(),
            R"({"items":[{"id":"cv:b"},{"id":"duskline:ultimo-tren"},{"id":"x' OR '1'='1"}]})");
  // Empty id, a string for the flag, a control character (the JSON parser decodes the escape),
  // missing id, a number as id, and an array in place of the object.
  for (const char* bad : {R"({"id":"","deleted":false})", R"({"id":"a","deleted":"no"})",
                          R"({"id":"a\u0001","deleted":true})", R"({"deleted":true})",
                          R"({"id":5,"deleted":true})", "[]"})
    EXPECT_EQ(put(bad), 400) << bad;
  // The longest id allowed is 256 characters; one more is refused.
  EXPECT_EQ(put(json::Value{{"id", std::string(257, 'a')}, {"deleted", false}}.dump()), 400);
  EXPECT_EQ(put(json::Value{{"id", std::string(256, 'a')}, {"deleted", false}}.dump()), 204);
}

}  // namespace
}  // namespace service
