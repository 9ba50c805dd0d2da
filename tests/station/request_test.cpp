// Station requests against the test server: how every kind of answer is read (accepted, refused
// with its sentence, unreachable), the headers a request carries, redirects left unfollowed, the
// device token kept off plain http except on loopback, and how the server is named in messages.
#include "station/request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/station_config.h"
#include "core/test_app.h"
#include "station/address.h"
#include "station/fixture.h"
#include "test_server.h"

namespace station {
namespace {

using namespace std::chrono_literals;
using test_server::Answer;
using test_server::TestServer;
using json = nlohmann::json;

// Both the scripted answers and `send_get` use this path, so a scripted answer meets the request
// it is meant for.
constexpr const char* kPath = "/api/v1/native/me";

using station_test::closed_port;

// A one-request HTTP server on a raw loopback socket: keeps the request's bytes exactly as they
// came (the test server's HTTP library drops headers whose value is empty) and answers `reply`.
class RawCapture {
 public:
  // Binding and listening happen before the thread starts, so `url()` is usable as soon as
  // construction ends: a client that connects before `accept` runs waits in the backlog.
  explicit RawCapture(std::string reply) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the system picks a free one; `getsockname` below
    // reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // `getsockname` also writes to this, so it must be a variable and hold the structure's full
    // size beforehand.
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The lambda holds `this`, so the object must outlive the thread; the destructor sees to that
    // by joining. The reply is moved in and belongs to the thread.
    thread_ = std::thread([this, reply = std::move(reply)] {
      // Blocks until a client connects, or until the destructor shuts the listener down, which
      // gives a negative descriptor and ends the thread without an exchange.
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[4096];
      // A head may come in several reads, so the blank line is searched for in everything gathered
      // so far, not in the last piece. A body is not waited for, though bytes of it that come
      // along with the head are kept.
      while (received_.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        // 0 means the client closed its side and a negative count is an error. Either ends the
        // reading with what came so far, and the reply is still written.
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      (void)::write(fd, reply.data(), reply.size());
      ::close(fd);
    });
  }
  // Shutting down comes first: if no request ever came, the thread would still sit in `accept` and
  // the join would hang. Closing comes last, so the descriptor stays valid while the thread uses
  // it.
  ~RawCapture() {
    ::shutdown(listener_, SHUT_RDWR);
    // Not joinable when `received()` has already joined; a second join would throw.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head, after the exchange.
  const std::string& received() {
    // The join makes `received_` readable without a lock, as the thread that writes it has ended.
    // Call this after a request was sent, since with none it waits without end. Later calls skip
    // the join.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  // Started in the constructor's body, when `received_` below is already built, so the declaration
  // order does no harm.
  std::thread thread_;
  std::string received_;
};

// What a result reads as, for tables: "data <json>", "refused <message>" or "unreachable".
std::string outcome(const StationResult<json>& result) {
  // An answer without data holds a JSON null and so reads "data null". `dump()` writes no spaces,
  // which is why the expected texts have none.
  if (result) return "data " + result->dump();
  // Asked before the message is used, so the tables compare an unreachable result by its kind, not
  // by its wording.
  if (result.error().unreachable()) return "unreachable";
  return "refused " + result.error().message;
}

// GoogleTest builds a new fixture for each test, so scripts and recorded requests don't carry over
// from one test to the next.
class StationSend : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs against a server that didn't start.
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  // The server's address goes in twice: within the URL to fetch, and alone as the address that
  // messages name.
  StationResult<json> send_get(std::chrono::milliseconds timeout = 5s) {
    return station_send({.method = "GET", .url = server_.url() + kPath}, server_.url(), timeout);
  }
  TestServer server_;
};

// The rows show an order of rules. A 404, a redirect or a body that is no JSON gives the "doesn't
// support" sentence, even when the 404 has a message of its own. Other JSON that lacks a boolean
// `success` of true is a refusal with its `message` if that is a text, even an empty one, and
// otherwise with the auth code sentence.
TEST_F(StationSend, EveryKindOfAnswerIsReadByTheEnvelopeRules) {
  // Built at run time because the server's port is known only once it has started.
  const std::string unsupported = "127.0.0.1:" + std::to_string(server_.port()) +
                                  " doesn't support console connections yet. Check the server address.";
  struct Case {
    const char* name;
    Answer answer;
    std::string expected;
  } cases[] = {
      {"accepted with data", Answer::accepted({{"device_id", "d-1"}}), R"(data {"device_id":"d-1"})"},
      {"accepted without data", Answer::json_text(200, R"({"success":true})"), "data null"},
      {"accepted as 201", Answer::accepted(json::array({1, 2}), 201), "data [1,2]"},
      {"a repeated member: the later counts", Answer::json_text(200, R"({"success":false,"success":true,"data":7})"),
       "data 7"},
      {"success as the text true", Answer::json_text(200, R"({"success":"true","data":1})"),
       "refused This auth code was not accepted."},
      {"success as the number 1", Answer::json_text(200, R"({"success":1,"data":1})"),
       "refused This auth code was not accepted."},
      {"200, success false, a message", Answer::json_text(200, R"({"success":false,"message":"Not today."})"),
       "refused Not today."},
      {"200 with an HTML page", Answer::html(200), "refused " + unsupported},
      {"200 with an empty body", Answer::json_text(200, ""), "refused " + unsupported},
      {"200 with garbage", Answer::json_text(200, "{\"success\": tru"), "refused " + unsupported},
      {"200 with invalid UTF-8", Answer::json_text(200, "{\"success\":true,\"data\":\"\xff\"}"),
       "refused " + unsupported},
      {"404 with its own message", Answer::refused(404, "No such console."), "refused " + unsupported},
      {"500 with an empty message", Answer::refused(500, ""), "refused "},
      {"401 whose message is a number", Answer::refused(401, 17), "refused This auth code was not accepted."},
      {"503 with an HTML page", Answer::html(503), "refused " + unsupported},
      {"502 with a JSON array", Answer::json_text(502, "[1]"), "refused This auth code was not accepted."},
      {"400 with a bare string", Answer::json_text(400, R"("nope")"), "refused This auth code was not accepted."},
      {"a redirect is not followed", Answer::redirect("/api/v1/native/me"), "refused " + unsupported},
      {"a closed connection", Answer::closed(), "unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, so that the count of one below belongs to this row alone.
    server_.clear_requests();
    server_.script("GET", kPath, c.answer);
    EXPECT_EQ(outcome(send_get()), c.expected);
    EXPECT_EQ(server_.requests().size(), 1u);  // sent once; nothing followed or retried
  }
}

// The values cover a full line break that would begin a second header, a lone newline, and a zero
// byte. The last is given its length of 4, since without it the string would end at the zero byte
// and be just "op".
TEST_F(StationSend, AHeaderWithALineBreakIsNeverSent) {
  for (const std::string& value :
       {std::string("op-1\r\nX-Device-Token: stolen"), std::string("op-1\nX"), std::string("op\0x", 4)}) {
    const auto sent = station_send(
        {.url = server_.url() + kPath, .headers = {{"X-Device-Token", "T"}, {"X-Operator-Id", value}}}, server_.url());
    // This result looks the same as a server that is away, so it alone doesn't prove that nothing
    // went out; the empty request list after the loop does.
    EXPECT_EQ(outcome(sent), "unreachable");
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The scripted answer would read "data null" if it were waited for. It comes after 3 s and the
// limit is 200 ms, so only the time-out can give this result.
TEST_F(StationSend, NoAnswerInTimeIsUnreachable) {
  server_.script("GET", kPath, {.status = 200, .body = R"({"success":true})", .delay = 3s});
  EXPECT_EQ(outcome(send_get(200ms)), "unreachable");
}

TEST(StationSendNowhere, ARefusedConnectionIsUnreachable) {
  const std::string address = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(outcome(station_send({.url = address + kPath}, address)), "unreachable");
  // A space in the host makes this no valid URL. It ends as unreachable, not as the https refusal
  // that a well-formed plain http address gets.
  EXPECT_EQ(outcome(station_send({.url = "http://exa mple/"}, "http://exa mple")), "unreachable");
}

TEST(StationSendNowhere, PlainHttpIsRefusedBeforeAnythingIsSentUnlessTheServerIsOnThisPc) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://server.example/api/v1/native/me", false},
      {"http://10.1.2.3:8080/api/v1/native/me", false},
      {"HTTP://Server.Example/api/v1/native/me", false},
      {"http://127.0.0.1.example/x", false},
      {"http://localhost.example/x", false},
      {"https://server.example/api/v1/native/me", true},
      {"http://localhost:9/x", true},
      {"http://127.0.0.1:9/x", true},
      {"http://127.8.9.10:9/x", true},
      {"http://[::1]:9/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto checked = check_secure(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed);
    // Only the refused addresses are also sent to, which shows that `station_send` applies the
    // same check itself. The allowed ones are checked without sending, so the test contacts no
    // outside host.
    if (!c.allowed) {
      EXPECT_EQ(outcome(station_send({.url = c.url, .headers = {{"X-Device-Token", "T"}}}, c.url)),
                "refused " + std::string(kNeedsHttps));
    }
  }
}

// The address is read as the WHATWG URL Standard reads an absolute URL; a text that is none, or
// a URL without a host, names the server as it stands.
TEST(ServerHost, NamesTheServerByHostAndAnyPortThatIsNotTheDefault) {
  struct Case {
    std::string address;
    std::string named;
  } cases[] = {
      {"https://dravenley.example.com", "dravenley.example.com"},
      {"https://dravenley.example.com:443", "dravenley.example.com"},
      {"https://dravenley.example.com:8443", "dravenley.example.com:8443"},
      {"http://dravenley.example.com:80/", "dravenley.example.com"},
      {"http://dravenley.example.com:443", "dravenley.example.com:443"},
      {"https://Dravenley.EXAMPLE.com/path?q=1", "dravenley.example.com"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"https://10.0.0.5", "10.0.0.5"},
      {"dravenley.example.com", "dravenley.example.com"},
      // As the URL Standard serialises the host: a domain in its ASCII (IDNA) form, IPv4 and IPv6
      // addresses in their short forms, a port equal to the scheme's default left out.
      {"https://Bücher.Example:8443", "xn--bcher-kva.example:8443"},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"http://ex%41mple.com:8080", "example.com:8080"},
      {"https://example.com:0443", "example.com"},
      {"http://0x7f.1:8080", "127.0.0.1:8080"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "[::1]:8080"},
      {"wss://live.example:443", "live.example"},
      {"ws://live.example:8080", "live.example:8080"},
      {"ftp://files.example:21", "files.example"},
      {"gate://Dravenley.Example:80", "Dravenley.Example:80"},  // not a special scheme: an opaque host
      {"https://-gate-.example", "-gate-.example"},
      {"https://a\xE2\x80\x8D.example", "https://a\xE2\x80\x8D.example"},
      {"not a url", "not a url"},
      {"", ""},
      // A host that ends in a number is an IPv4 address or no host.
      {"https://999.1.1.1", "https://999.1.1.1"},
      {"https://1.2.3.4.5", "https://1.2.3.4.5"},
      {"https://foo.1", "https://foo.1"},
      {"http://4294967296:8080", "http://4294967296:8080"},
      {"http://0x100000000", "http://0x100000000"},
      {"http://127.1:8080", "127.0.0.1:8080"},
      {"http://0177.0.0.1", "127.0.0.1"},
      {"https://4294967295", "255.255.255.255"},
      // A backslash is a slash in a special scheme; C0 controls and spaces at the ends go, tabs and
      // newlines anywhere.
      {"https://example.com\\path", "example.com"},
      {" https://example.com/ \n", "example.com"},
      {"\x01\thttps://exam\tple.com:84\n43/\x1f", "example.com:8443"},
      {"https://example.com / ", "https://example.com / "},
      // Hyphens, empty labels and a backtick pass in a domain.
      {"https://gate-.example", "gate-.example"},
      {"https://ab--cd.example", "ab--cd.example"},
      {"https://a..b", "a..b"},
      {"https://a`b.example:8443", "a`b.example:8443"},
      {"https://a%5Eb.example", "https://a%5Eb.example"},
      // IPv6 in its shortest form.
      {"https://[::ffff:127.0.0.1]:8443", "[::ffff:7f00:1]:8443"},
      {"https://[1:0:0:2::3:0]", "[1::2:0:0:3:0]"},
      {"https://[::]", "[::]"},
      {"https://[::1.2.3]", "https://[::1.2.3]"},
      // Ports and userinfo.
      {"https://h.example:0", "h.example:0"},
      {"https://h.example:65535", "h.example:65535"},
      {"https://h.example:65536", "https://h.example:65536"},
      {"https://user:pw@h.example:8443/x", "h.example:8443"},
      // No host: the text as it stands.
      {"file:///srv/x", "file:///srv/x"},
      {"mailto:ops@h.example", "mailto:ops@h.example"},
      {"localhost:8443", "localhost:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(server_host(c.address), c.named);
  }
  // The sentence names the server the same way: the final slash goes, and 8443 stays as it isn't
  // the https default.
  EXPECT_EQ(unreachable_message("https://d.example:8443/"),
            "Couldn't connect to d.example:8443. If your Dravenley runs at a different address, click Change below "
            "and enter it.");
}

// Unlike the tests above, these give no address or token with the request: `station_request` takes
// both from the settings saved in `app_`.
class StationRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    app_.register_key_store(core::KeyStoreKind::file);
  }
  // Writes the settings directly, without a pairing exchange, so the test server knows nothing of
  // the token until a test adds the console there. With no token, the server address is still
  // saved.
  void pair(std::optional<std::string> token, std::string server) {
    core::StationConfig settings;
    settings.server = std::move(server);
    settings.auth_code = std::move(token);
    // A failure here returns from this helper only; the calling test is marked failed but runs on.
    ASSERT_TRUE(core::StationConfig::save_with_token(app_, settings).has_value());
  }
  TestServer server_;
  core_test::TestApp app_;
};

// The server is running and its address is saved, so the missing token is the one reason for the
// empty request list.
TEST_F(StationRequest, WithoutADeviceTokenNothingIsSent) {
  pair(std::nullopt, server_.url());
  EXPECT_EQ(outcome(station_request(app_, "op-1", "GET", "/api/v1/native/operators")),
            "refused This console is not connected to Dravenley.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StationRequest, CarriesTheTokenTheSignedInPersonAndAJsonBody) {
  // Registers the same token on the server's side that `pair` saves on the console's.
  server_.with_organization([](auto& org) { org.add_paired_console("TOKEN-1"); });
  pair("TOKEN-1", server_.url());

  EXPECT_EQ(outcome(station_request(app_, "", "GET", "/api/v1/native/console-rules")), "data {}");
  EXPECT_EQ(outcome(station_request(app_, "op-7", "POST", "/api/v1/native/operators/sign-in",
                                    json{{"pin", "12345\xc3\xa9"}})),
            "refused That PIN is not right.");

  // A copy, taken before the third request below, so it keeps its two entries while
  // `server_.requests()` grows.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("X-Device-Token"), "TOKEN-1");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(outcome(station_request(app_, "", "POST", "/api/v1/native/notifications/read")), "data null");
  EXPECT_EQ(server_.requests().back().header("Content-Type"), std::nullopt);  // no body, no type
  EXPECT_EQ(server_.requests().back().body, "");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("X-Operator-Id"), "op-7");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, "{\"pin\":\"12345\xc3\xa9\"}");
}

TEST_F(StationRequest, NobodySignedInSendsTheOperatorHeaderEmpty) {
  // Content-Length is 16, the exact length of {"success":true}. The connection is announced as
  // closing because the capture serves one exchange and then closes it.
  RawCapture raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
                 "Connection: close\r\n\r\n{\"success\":true}");
  pair("TOKEN-1", raw.url());
  EXPECT_EQ(outcome(station_request(app_, "", "GET", "/api/v1/native/console-rules")), "data null");
  const std::string head = raw.received();
  EXPECT_TRUE(head.starts_with("GET /api/v1/native/console-rules HTTP/1.1\r\n")) << head;
  // Matches the header's bytes up to its line end: no space and no value after the colon, directly
  // after the token. An absent header would fail here, which is the difference this test is about.
  EXPECT_NE(head.find("\r\nX-Device-Token: TOKEN-1\r\nX-Operator-Id:\r\n"), std::string::npos) << head;
}

TEST_F(StationRequest, AnAddressEndingInASlashGivesTwoSlashesBeforeThePath) {
  server_.with_organization([](auto& org) { org.add_paired_console("TOKEN-1"); });
  // The address and the path are joined as they stand, with no slash removed: the "/" at the end
  // here and the one that starts the path both reach the server.
  pair("TOKEN-1", server_.url() + "/");
  (void)station_request(app_, "", "GET", "/api/v1/native/me");
  // Fatal, so that the index below isn't used on an empty list.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "//api/v1/native/me");
}

TEST_F(StationRequest, APairedTokenIsRefusedOnPlainHttpToAnotherMachine) {
  // Saving a token with such an address succeeds, as `pair` asserts; the refusal comes when a
  // request is made. The other tests get through on plain http because their servers are on
  // loopback.
  pair("TOKEN-1", "http://dravenley.example");
  EXPECT_EQ(outcome(station_request(app_, "", "GET", "/api/v1/native/me")), "refused " + std::string(kNeedsHttps));
}

}  // namespace
}  // namespace station
