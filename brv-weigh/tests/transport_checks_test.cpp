/*
 * Checks the rules the transports share: the form of host:port, the range of timeouts, the
 * validation of each kind of config, and the sorting of system errors into lost links, timeouts
 * and plain I/O errors. Validation stops at the first failure, so the order of the checks is part
 * of what is tested, along with the exact text. The last tests build transports from a config
 * without opening them, so they need no device or peer.
 */
#include "brv_weigh/transport/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "brv_weigh/transport/config.h"

namespace brv_weigh::transport {
namespace {

using error::IoError;
using std::chrono::milliseconds;

// Gives an empty string for success, so one comparison covers both passing and failing cases.
std::string failure_text(const TransportResult<void>& result) { return result ? "" : result.error().text(); }

TEST(CheckHostPort, AcceptsHostAndPortNumber) {
  // The port follows the last colon, so "a:b:7" has the host "a:b". A leading plus sign is
  // accepted, and both ends of the port range, 0 and 65535, pass.
  for (const char* text : {"10.0.0.5:4001", "scale.local:+80", "[::1]:502", "10.0.0.5:0", "h:65535", "a:b:7"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(check_host_port("address", text));
  }
}

TEST(CheckHostPort, RefusesWhatIsNotHostAndPort) {
  // The port needs at least one digit after a plus sign. "4O01" has a letter O in it, and the
  // 20-digit number would overflow 64 bits, so it must be refused and not wrapped into range.
  for (const char* text : {":4001", "10.0.0.5:", "10.0.0.5:-1", "10.0.0.5:+", "10.0.0.5:65536", "10.0.0.5",
                           "10.0.0.5:4O01", "10.0.0.5:99999999999999999999", ""}) {
    SCOPED_TRACE(text);
    // The first argument names the field at the start of the message, so one check serves address,
    // bind and peer.
    EXPECT_EQ(failure_text(check_host_port("peer", text)),
              std::string("invalid transport configuration: peer `") + text + "` is not host:port");
  }
}

TEST(CheckTimeout, BoundsAreInclusive) {
  struct Case {
    std::uint64_t value;
    std::uint64_t minimum;
    bool passes;
  };
  // The minimum is up to the caller, the maximum is fixed at 3,600,000 ms, one hour. So 0 passes
  // with a minimum of 0 but fails with 1, and 3,600,001 fails with either.
  const std::vector<Case> cases = {{0, 0, true},        {0, 1, false},        {1, 1, true},
                                   {3'600'000, 1, true}, {3'600'001, 0, false}, {3'600'001, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " min " << c.minimum);
    const auto result = check_timeout_ms("write_timeout_ms", c.value, c.minimum);
    EXPECT_EQ(result.has_value(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(failure_text(result), "invalid transport configuration: write_timeout_ms must be between " +
                                          std::to_string(c.minimum) + " and 3600000 ms, got " +
                                          std::to_string(c.value));
    }
  }
}

TEST(TcpConfigValidate, ReportsTheFirstFailureInOrder) {
  struct Case {
    const char* name;
    TcpConfig config;
    std::string failure;  // "" passes
  };
  // Starts each case from a fresh valid config, so the only faults in it are those that `change`
  // puts there.
  const auto with = [](auto change) {
    TcpConfig config("10.0.0.5:4001");
    change(config);
    return config;
  };
  // A read timeout of 0 is allowed, while connecting and writing need at least 1 ms. The last two
  // cases hold two faults each, and only the one checked first may appear.
  const std::vector<Case> cases = {
      {"defaults", TcpConfig("10.0.0.5:4001"), ""},
      {"read timeout 0", with([](TcpConfig& c) { c.read_timeout_ms = 0; }), ""},
      {"connect timeout 0", with([](TcpConfig& c) { c.connect_timeout_ms = 0; }),
       "connect_timeout_ms must be between 1 and 3600000 ms, got 0"},
      {"read timeout too long", with([](TcpConfig& c) { c.read_timeout_ms = 3'600'001; }),
       "read_timeout_ms must be between 0 and 3600000 ms, got 3600001"},
      {"write timeout 0", with([](TcpConfig& c) { c.write_timeout_ms = 0; }),
       "write_timeout_ms must be between 1 and 3600000 ms, got 0"},
      {"address before timeouts", with([](TcpConfig& c) {
         // A bad address hides the bad timeout, since the address is checked first.
         c.address = "10.0.0.5:";
         c.connect_timeout_ms = 0;
       }),
       "address `10.0.0.5:` is not host:port"},
      {"connect before write", with([](TcpConfig& c) {
         c.connect_timeout_ms = 0;
         c.write_timeout_ms = 0;
       }),
       "connect_timeout_ms must be between 1 and 3600000 ms, got 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.config.validate();
    EXPECT_EQ(failure_text(result), c.failure.empty() ? "" : "invalid transport configuration: " + c.failure);
  }
}

TEST(UdpConfigValidate, ReportsTheFirstFailureInOrder) {
  struct Case {
    const char* name;
    UdpConfig config;
    std::string failure;
  };
  UdpConfig slow("127.0.0.1:5001", std::nullopt);
  slow.read_timeout_ms = 3'600'001;
  UdpConfig bad_peer_and_slow("127.0.0.1:5001", ":1");
  // Two faults at once; the peer must be the one reported.
  bad_peer_and_slow.read_timeout_ms = 3'600'001;
  const std::vector<Case> cases = {
      {"no peer", UdpConfig("127.0.0.1:5001", std::nullopt), ""},
      {"peer", UdpConfig("127.0.0.1:5001", "127.0.0.1:5002"), ""},
      {"bind", UdpConfig("5001", "x"), "bind `5001` is not host:port"},
      {"peer", UdpConfig("127.0.0.1:5001", "127.0.0.1"), "peer `127.0.0.1` is not host:port"},
      {"peer before timeout", bad_peer_and_slow, "peer `:1` is not host:port"},
      {"timeout", slow, "read_timeout_ms must be between 0 and 3600000 ms, got 3600001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_text(c.config.validate()),
              c.failure.empty() ? "" : "invalid transport configuration: " + c.failure);
  }
}

TEST(ErrorClassification, LostConnectionsByErrno) {
  // What counts as lost is a link that was there and is gone. A refused connection, a timeout and
  // a denied permission are failures too, but do not mean that.
  const std::vector<std::pair<std::errc, bool>> cases = {
      {std::errc::connection_reset, true},      {std::errc::host_unreachable, true},
      {std::errc::network_unreachable, true},   {std::errc::connection_aborted, true},
      {std::errc::not_connected, true},         {std::errc::network_down, true},
      {std::errc::broken_pipe, true},           {std::errc::no_such_device_or_address, true},
      {std::errc::no_such_device, true},        {std::errc::io_error, true},
      {std::errc::invalid_argument, false},     {std::errc::connection_refused, false},
      {std::errc::permission_denied, false},    {std::errc::timed_out, false},
  };
  for (const auto& [code, lost] : cases) {
    const IoError error(std::make_error_code(code));
    SCOPED_TRACE(error.message);
    EXPECT_EQ(is_lost_connection(error), lost);
  }
}

TEST(ErrorClassification, GeneralErrorsByTheirExactMessage) {
  // These errors carry an empty error code, so only the text can classify them. It must match as a
  // whole: "I/O error: device" below merely begins like a known message and is not a lost link.
  for (const char* message : {"No such device or address", "No such device", "I/O error"}) {
    SCOPED_TRACE(message);
    EXPECT_TRUE(is_lost_connection(IoError(std::error_code(), message)));
  }
  EXPECT_FALSE(is_lost_connection(IoError(std::error_code(), "I/O error: device")));
  EXPECT_FALSE(is_lost_connection(IoError(std::error_code(), "failed to write whole buffer")));
}

TEST(ErrorClassification, ReadErrors) {
  // These mean that nothing has arrived yet, so a read turns them into a success with 0 bytes.
  for (const auto quiet : {std::errc::resource_unavailable_try_again, std::errc::timed_out, std::errc::interrupted}) {
    const IoError error(std::make_error_code(quiet));
    SCOPED_TRACE(error.message);
    const auto result = map_read_error(error);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 0u);
  }
  const IoError reset(std::make_error_code(std::errc::connection_reset));
  // A lost link becomes Disconnected and keeps the system's message; an error of neither sort is
  // passed on as it was, as with the denied permission below.
  EXPECT_EQ(map_read_error(reset).error(), TransportError(TransportError::Disconnected{reset.message}));
  const IoError denied(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(map_read_error(denied).error(), TransportError(denied));
}

TEST(ErrorClassification, WriteErrors) {
  const milliseconds timeout(1500);
  for (const auto slow : {std::errc::resource_unavailable_try_again, std::errc::timed_out}) {
    const IoError error(std::make_error_code(slow));
    SCOPED_TRACE(error.message);
    // The text gives the timeout passed in, 1500 ms shown as 1.5s, and not the system's own
    // message. Unlike a read, a slow write is an error.
    EXPECT_EQ(map_write_error(error, timeout).text(), "write timed out after 1.5s");
  }
  const IoError pipe(std::make_error_code(std::errc::broken_pipe));
  EXPECT_EQ(map_write_error(pipe, timeout), TransportError(TransportError::Disconnected{pipe.message}));
  // Has no code and no text known as a lost link, so it remains a plain I/O error.
  const IoError zero(std::error_code(), "failed to write whole buffer");
  EXPECT_EQ(map_write_error(zero, timeout).text(), "I/O error: failed to write whole buffer");
}

TEST(TransportConfigBuild, ValidatesAndBuildsClosedTransports) {
  const TransportConfig tcp = TcpConfig("127.0.0.1:4001");
  auto built = tcp.build();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->status(), TransportStatus::closed());
  EXPECT_EQ((*built)->info().kind, TransportKind::Tcp);

  const TransportConfig udp = UdpConfig("127.0.0.1:0", std::nullopt);
  built = udp.build();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->info(), (TransportInfo{TransportKind::Udp, "127.0.0.1:0", "any sender, 0 datagrams dropped"}));

  // Building does not touch the device, so the path need not exist.
  const TransportConfig serial = SerialConfig("/dev/ttyUSB0", 9600);
  built = serial.build();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->info(), (TransportInfo{TransportKind::Serial, "/dev/ttyUSB0", "9600 baud, 8N1, flow none"}));

  const TransportConfig broken = SerialConfig("/dev/ttyUSB0", 0);
  // build() validates first and returns the same error that validate() gives, so a bad config
  // yields no transport.
  ASSERT_FALSE(broken.build());
  EXPECT_EQ(broken.build().error().text(),
            "invalid transport configuration: baud rate must be 1 to 4000000, got 0");
  EXPECT_EQ(broken.validate().error(), broken.build().error());
}

TEST(TransportDefaults, NetworkLinksKeepTheInterfaceDefaults) {
  for (const TransportConfig& config : {TransportConfig(TcpConfig("127.0.0.1:1")),
                                        TransportConfig(UdpConfig("127.0.0.1:0", std::nullopt))}) {
    auto transport = config.build();
    ASSERT_TRUE(transport);
    SCOPED_TRACE((*transport)->info().endpoint);
    // Serial settings mean nothing to a network link, so the call fails even on these transports,
    // which were never opened.
    const auto applied = (*transport)->apply_line_settings(SerialSettings{9600});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(),
              "unsupported setting: this transport cannot change serial line settings while open");
    // The other two defaults are harmless on a closed link: clearing input succeeds with nothing
    // to do, and there are no line error counts to give.
    EXPECT_TRUE((*transport)->clear_input());
    EXPECT_FALSE((*transport)->line_errors());
  }
}

}  // namespace
}  // namespace brv_weigh::transport
