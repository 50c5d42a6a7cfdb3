// The small rules the handlers rest on: byte ranges, query decoding, addresses, file names,
// remote media hosts, internal addresses and search folding.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "common/text/unicode.h"
#include "service/api/reply.h"
#include "service/http/upstream.h"
#include "service/mail/mailer.h"

namespace service {
namespace {

// Checks pure rules by feeding literal inputs to the service's functions and comparing the
// answers, with no server or network. Most tests loop over accepted and refused inputs and print
// the input on failure, so a new edge case is usually one more entry. The tests share no state and
// can run in any order.
TEST(Range, Table) {
  using K = api::RangeChoice::Kind;
  // Both ends of a range count, so 0-9 is 10 bytes, and an end past the file is cut: 50-500 of 100
  // gives bytes 50 to 99, length 50. A suffix longer than the file gives all of it, yet still as
  // Partial. A number too big for 64 bits is treated as malformed and gives the whole file.
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t offset, length;
  } cases[] = {
      {nullptr, 100, K::Whole, 0, 100},
      {"bytes=0-9", 100, K::Partial, 0, 10},
      {"bytes=90-", 100, K::Partial, 90, 10},
      {"bytes=-10", 100, K::Partial, 90, 10},
      {"bytes=-500", 100, K::Partial, 0, 100},
      {"bytes=50-500", 100, K::Partial, 50, 50},
      {"bytes=99-99", 100, K::Partial, 99, 1},
      {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=200-300", 100, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, K::Whole, 0, 100},  // several ranges: the whole file
      {"bytes=9-1", 100, K::Whole, 0, 100},      // malformed
      {"bytes=a-b", 100, K::Whole, 0, 100},
      {"items=0-1", 100, K::Whole, 0, 100},
      {"bytes=", 100, K::Whole, 0, 100},
      {"bytes=-", 100, K::Whole, 0, 100},
      {"bytes=99999999999999999999-", 100, K::Whole, 0, 100},
  };
  for (const auto& c : cases) {
    // A std::string cannot be built from a null pointer, so the missing header gets an empty label
    // here and is passed on as null below.
    std::string h = c.header ? c.header : "";
    auto r = api::choose_range(c.header ? &h : nullptr, c.size);
    EXPECT_EQ(r.kind, c.kind) << h;
    // Offset and length are not compared for Unsatisfiable; the zeros in those rows are fillers.
    if (r.kind == K::Partial || r.kind == K::Whole) {
      EXPECT_EQ(r.offset, c.offset) << h;
      EXPECT_EQ(r.length, c.length) << h;
    }
  }
}

TEST(Query, DecodesPathAndParameters) {
  http::Request req;
  ASSERT_TRUE(http::split_target("/v1/catalog?q=caf%C3%A9+noir&kind=Video&empty=&flag", req));
  EXPECT_EQ(req.path, "/v1/catalog");
  // The two escapes C3 A9 are one letter in UTF-8, and in a query '+' means a space.
  EXPECT_EQ(*req.param("q"), "café noir");
  EXPECT_EQ(*req.param("kind"), "Video");
  EXPECT_EQ(*req.param("empty"), "");
  // A name without '=' counts as present with an empty value, just like "empty=".
  EXPECT_EQ(*req.param("flag"), "");
  ASSERT_TRUE(http::split_target("/dl/duskline/a%2Fb+c", req));
  EXPECT_EQ(req.path, "/dl/duskline/a/b+c");  // '+' is a plus in paths
  // The raw path keeps %2F, so an encoded slash can still be told from a separator.
  EXPECT_EQ(req.raw_path, "/dl/duskline/a%2Fb+c");
  EXPECT_FALSE(http::split_target("/x?q=%zz", req));
  // The escape is cut off after one hex digit.
  EXPECT_FALSE(http::split_target("/x%4", req));
}

TEST(Address, Rule) {
  for (const char* ok : {"a@b.c", "user.name+tag@example.org", "x@localhost"})
    EXPECT_TRUE(mail::valid_address(ok)) << ok;
  // 250 + 5 = 255 characters, with nothing else wrong, so only the length can refuse it.
  std::string long_one = std::string(250, 'a') + "@b.cd";
  // The line break case would start a second SMTP command if it reached the mail server; brackets,
  // commas and semicolons would change how the recipient is read.
  for (std::string bad :
       {std::string(""), std::string("ab"), std::string("@b.c"), std::string("a@"),
        std::string("a@b@c"), std::string("a b@c.d"), std::string("a@b.c\r\nRCPT TO:<x@y.z>"),
        std::string("a@b.c>"), std::string("<a@b.c"), std::string("\"a\"@b.c"),
        std::string("a@b.c,d@e.f"), std::string("a@b.c;d@e.f"), std::string("ñ@b.c"),
        std::string("a\t@b.c"), std::string("a\x7f@b.c"), long_one})
    EXPECT_FALSE(mail::valid_address(bad)) << bad;
}

TEST(FileName, Rule) {
  for (const char* ok : {"anime.mp4", "a", "A-b_c.9.webp", "x..y"})
    EXPECT_TRUE(api::valid_file_name(ok)) << ok;
  // A leading dot is refused, while dots inside a name, as in "x..y" above, are fine. Refusing '%'
  // keeps out encoded slashes.
  for (const char* bad :
       {"", ".hidden", "..", "a/b", "a\\b", "a b", "a%2Fb", "é.mp4", "a?b", "a#b"})
    EXPECT_FALSE(api::valid_file_name(bad)) << bad;
}

TEST(RemoteMedia, AllowList) {
  auto allow = api::default_media_allow();
  for (const char* ok :
       {"https://pixabay.com/videos/x.mp4", "https://cdn.pixabay.com/v/x.mp4",
        "HTTPS://images.pexels.com/p.jpg", "https://videos.pexels.com:443/v.mp4",
        "https://images.unsplash.com/photo?w=10", "https://player.vimeo.com/external/1.mp4"})
    EXPECT_TRUE(api::allowed_remote(ok, allow)) << ok;
  // A subdomain must match at a dot: "cdn.pixabay.com" passes, "evilpixabay.com" does not. The
  // allowed name must also end the host, and a user part, a backslash or a port other than 443 is
  // refused.
  for (const char* bad : {"http://pixabay.com/x.mp4", "https://evilpixabay.com/x.mp4",
                          "https://pixabay.com.evil.io/x", "https://pixabay.com:8443/x.mp4",
                          "https://user@pixabay.com/x", "https://127.0.0.1/x", "file:///etc/passwd",
                          "https://pixabay.com\\@evil.io/", "https://pixa bay.com/",
                          "/v1/assets/custom/x.mp4", "https://"})
    EXPECT_FALSE(api::allowed_remote(bad, allow)) << bad;
}

TEST(RemoteMedia, InternalAddresses) {
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    // The family has to be set, since it tells the reader of a plain sockaddr which address layout
    // follows.
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return http::internal_address(reinterpret_cast<sockaddr*>(&a));
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return http::internal_address(reinterpret_cast<sockaddr*>(&a));
  };
  for (const char* in : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                         "169.254.169.254", "0.0.0.0", "100.64.0.1", "224.0.0.1"})
    EXPECT_TRUE(v4(in)) << in;
  for (const char* out : {"93.184.216.34", "172.32.0.1", "8.8.8.8"}) EXPECT_FALSE(v4(out)) << out;
  // IPv4 addresses wrapped as ::ffff:a.b.c.d are judged by the IPv4 address inside.
  for (const char* in :
       {"::1", "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "::ffff:169.254.169.254"})
    EXPECT_TRUE(v6(in)) << in;
  EXPECT_FALSE(v6("2606:2800:220:1:248:1893:25c8:1946"));
}

TEST(Fold, DropsAccentsAndCase) {
  EXPECT_EQ(unicode::fold_for_search("Último Tren ÇA"), "ultimo tren ca");
  EXPECT_EQ(unicode::fold_for_search("Ёлка Йод"), "елка иод");
  // CC 81 is the combining acute accent U+0301, which is dropped like the accent of a precomposed
  // letter.
  EXPECT_EQ(unicode::fold_for_search("Cafe\xCC\x81"), "cafe");  // already decomposed
  // Folding lowers case and drops marks but does not expand letters: "ß" does not become "ss".
  EXPECT_EQ(unicode::fold_for_search("森 Straße"), "森 straße");
}

}  // namespace
}  // namespace service
