// The URL reader: absolute URLs as the WHATWG URL Standard parses and serialises them.
#include "util/url.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(UrlReader, ReadsAndWritesUrlsAsTheUrlStandard) {
  struct Case {
    std::string input;
    const char* href;  // null: no URL
  } cases[] = {
      // Stripping: leading and trailing C0 controls and spaces; tabs and newlines anywhere.
      {" \x01https://example.com/\x1f ", "https://example.com/"},
      {"ht\ttps://exa\nmple.com/p\ra", "https://example.com/pa"},
      {std::string("https://example.com/ \0", 22), "https://example.com/"},
      {"https://example.com / ", nullptr},  // the space before "/" is inside the host
      {"https://ex ample.org/", nullptr},
      // Schemes: lower case; a special scheme reads "\" as "/" and any number of slashes.
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com\\path\\to", "https://example.com/path/to"},
      {"https:\\\\example.com", "https://example.com/"},
      {"https:example.org", "https://example.org/"},
      {"https://////example.com///", "https://example.com///"},
      {"gate://h\\x", nullptr},  // not special: "\" is a forbidden host code point
      {"example.com", nullptr},
      {"1https://example.com", nullptr},
      {"", nullptr},
      {"https:", nullptr},
      {"https://", nullptr},
      // Userinfo.
      {"https://user:pa:ss@host/", "https://user:pa%3Ass@host/"},
      {"https://a@b@host", "https://a%40b@host/"},
      {"https://:@host", "https://host/"},
      {"https://us er@host", "https://us%20er@host/"},
      {"https://user@", nullptr},
      {"https://user@:80", nullptr},
      // Ports: leading zeros; the scheme's default dropped; 0 to 65535.
      {"http://h:0", "http://h:0/"},
      {"http://h:65535", "http://h:65535/"},
      {"http://h:65536", nullptr},
      {"http://h:99999999999999999999", nullptr},
      {"http://h:80", "http://h/"},
      {"http://h:00080", "http://h/"},
      {"https://h:443", "https://h/"},
      {"https://h:80", "https://h:80/"},
      {"wss://h:443", "wss://h/"},
      {"ftp://h:21", "ftp://h/"},
      {"gate://h:80", "gate://h:80"},
      {"http://h:", "http://h/"},
      {"http://h:8a", nullptr},
      {"https://example.com:demo", nullptr},
      {"http://:80", nullptr},
      // Domains: percent-decoded, then their ASCII form; hyphens, empty labels and "`" pass; the
      // forbidden domain code points do not.
      {"http://ex%41mple.com", "http://example.com/"},
      {"https://B\xC3\xBC" "cher.Example", "https://xn--bcher-kva.example/"},
      {"http://%C3%BC.example", "http://xn--tda.example/"},
      {"http://%FF.example", nullptr},
      {"https://gate-.example", "https://gate-.example/"},
      {"https://-gate-.example", "https://-gate-.example/"},
      {"https://ab--cd.example", "https://ab--cd.example/"},
      {"https://a..b", "https://a..b/"},
      {"https://a`b.example", "https://a`b.example/"},
      {"https://a\xE2\x80\x8D.example", nullptr},  // a joiner out of its context
      {"http://a%20b", nullptr},
      {"http://a%zzb", nullptr},
      {"http://a%00b", nullptr},
      {"http://a%7Fb", nullptr},
      {"http://a<b", nullptr},
      {"http://a^b", nullptr},
      {"http://a|b", nullptr},
      // A domain that ends in a number is an IPv4 address or nothing.
      {"https://999.1.1.1", nullptr},
      {"https://1.2.3.4.5", nullptr},
      {"https://foo.1", nullptr},
      {"https://foo.09", nullptr},
      {"https://foo.0x", nullptr},
      {"https://foo.0xg", "https://foo.0xg/"},
      {"https://foo.1a", "https://foo.1a/"},
      {"https://1.2.3.4.", "https://1.2.3.4/"},
      {"https://foo.1.", nullptr},
      {"https://1.2.3.4.5.", nullptr},
      {"http://0x7f.1", "http://127.0.0.1/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://0177.0.0.1", "http://127.0.0.1/"},
      {"http://0x7F000001", "http://127.0.0.1/"},
      {"http://%30x7f.1", "http://127.0.0.1/"},
      {"http://1.2.65535", "http://1.2.255.255/"},
      {"http://0.0x300", "http://0.0.3.0/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://0xffffffff", "http://255.255.255.255/"},
      {"http://4294967296", nullptr},
      {"http://0x100000000", nullptr},
      {"http://999999999999999999999999999999", nullptr},
      {"http://1.2.3.256", nullptr},
      {"http://256.0.0.1", nullptr},
      {"http://1.2.16777216", nullptr},
      {"http://1..2", nullptr},
      {"http://0x", "http://0.0.0.0/"},
      {"http://09", nullptr},
      // IPv6: the shortest form; "::" for the first longest run of zero pieces; an IPv4 tail.
      {"http://[::]", "http://[::]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/"},
      {"http://[1:0:0:2::3:0]", "http://[1::2:0:0:3:0]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:0:3:0:4:0]", "http://[1:0:2:0:3:0:4:0]/"},
      {"http://[0:0:1::]", "http://[0:0:1::]/"},
      {"http://[ABCD:EF01::0001]", "http://[abcd:ef01::1]/"},
      {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:102:304]/"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", nullptr},
      {"http://[::1.2.3]", nullptr},
      {"http://[::1.2.3.4.5]", nullptr},
      {"http://[::01.2.3.4]", nullptr},
      {"http://[::256.2.3.4]", nullptr},
      {"http://[1.2.3.4]", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr},
      {"http://[1:2:3:4:5:6:7]", nullptr},
      {"http://[::1::]", nullptr},
      {"http://[:1]", nullptr},
      {"http://[1:]", nullptr},
      {"http://[12345::]", nullptr},
      {"http://[]", nullptr},
      {"http://[::1", nullptr},
      {"http://[www.example.com]/", nullptr},
      {"gate://[::1]:80", "gate://[::1]:80"},
      // Opaque hosts of other schemes: kept as written, C0 controls and non-ASCII percent-encoded.
      {"gate://Dravenley.Example:80/x", "gate://Dravenley.Example:80/x"},
      {"gate://a%zz\xC3\xBC", "gate://a%zz%C3%BC"},
      {"gate://", "gate://"},
      {"gate:///x", "gate:///x"},
      {"gate://a b", nullptr},
      // Paths, queries and fragments.
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2e%2E/b/.%2e/c", "https://example.com/c"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/a b{}^", "https://example.com/a%20b%7B%7D%5E"},
      {"https://h/?a b'\"<>#f g`", "https://h/?a%20b%27%22%3C%3E#f%20g%60"},
      {"gate://h/?'", "gate://h/?'"},
      {"https://h/\xC3\xBC?\xC3\xBC#\xC3\xBC", "https://h/%C3%BC?%C3%BC#%C3%BC"},
      {"gate:/.//x", "gate:/.//x"},
      {"gate:a b", "gate:a b"},
      {"gate:a ?q", "gate:a%20?q"},
      {"mailto:Me@Example.com", "mailto:Me@Example.com"},
      // File URLs.
      {"file://localhost/C|/x", "file:///C:/x"},
      {"file:///C:/../x", "file:///C:/x"},
      {"file://Host/share", "file://host/share"},
      {"file:x", "file:///x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = read_url(c.input);
    if (c.href) {
      ASSERT_TRUE(url);
      EXPECT_EQ(url->href(), c.href);
      // Reading a URL's serialisation gives the same URL.
      const auto again = read_url(url->href());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->href(), c.href);
    } else {
      EXPECT_FALSE(url) << url->href();
    }
  }
}

TEST(UrlReader, HostAndPortAsTheUrlHoldsThem) {
  const auto url = read_url("https://user:secret@B\xC3\xBC" "cher.Example:8443/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "xn--bcher-kva.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->host_port(), "xn--bcher-kva.example:8443");
  EXPECT_EQ(url->path, std::vector<std::string>{"a"});
  EXPECT_EQ(url->query, "b");
  EXPECT_EQ(url->fragment, "c");
  EXPECT_EQ(read_url("https://[::1]:443")->host_port(), "[::1]");
  EXPECT_EQ(read_url("mailto:x")->host, std::nullopt);
  EXPECT_EQ(read_url("file:///x")->host, "");
}

}  // namespace
}  // namespace util
