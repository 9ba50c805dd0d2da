/*
 * Pins down the exact wording, the nesting and the equality of the library's errors. The text
 * tests run tables of errors and durations through `text()` and `duration_text` and compare whole
 * strings, so a changed word, quote or number format fails here. The kind tests build an outer
 * `Error` from inner ones and walk back down with `kind()` and `get_if`, as far as the `IoError`
 * inside a `TransportError`, to show that wrapping loses nothing. The tests share no state and can
 * run in any order.
 */
#include "brv_weigh/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace brv_weigh::error {
namespace {

using std::chrono::milliseconds;

// `error` has the outer type, so a row written with an inner variant such as
// `TransportError::NotOpen{}` is converted to `Error` first. Each row therefore checks that
// conversion as well as the text.
struct TextCase {
  std::string name;
  Error error;
  std::string text;
};

// The rows are listed by hand, so a new variant stays untested until it gets a row. Rows with
// several numbers also fix their order: `Mismatch{26, 4660}` must read "computed 0x1a, received
// 0x1234", which means computed first, then received, in lower-case hex without padding.
TEST(ErrorText, EveryVariantShowsItsText) {
  // The message is given here instead of taken from the error code, because the system's own
  // wording differs between platforms and the row below expects a fixed string.
  const IoError refused(std::make_error_code(std::errc::connection_refused), "Connection refused");
  const std::vector<TextCase> cases = {
      {"transport open", TransportError::Open{"COM3", "access denied"}, "could not open COM3: access denied"},
      {"transport not open", TransportError::NotOpen{}, "the transport is not open"},
      {"transport invalid config", TransportError::InvalidConfig{"baud 0"}, "invalid transport configuration: baud 0"},
      {"transport disconnected", TransportError::Disconnected{"eof"}, "the connection was lost: eof"},
      {"transport unsupported", TransportError::Unsupported{"parity Mark"}, "unsupported setting: parity Mark"},
      {"write timeout 1s", TransportError::WriteTimeout{milliseconds(1000)}, "write timed out after 1s"},
      {"write timeout 1.5s", TransportError::WriteTimeout{milliseconds(1500)}, "write timed out after 1.5s"},
      {"write timeout 250ms", TransportError::WriteTimeout{milliseconds(250)}, "write timed out after 250ms"},
      {"transport io", refused, "I/O error: Connection refused"},
      {"framing", Error::Framing{"gap_ms must be 1..=60000"}, "invalid framing configuration: gap_ms must be 1..=60000"},
      {"checksum config", ChecksumError::Config{"binary checksum size must be 1 or 2"},
       "invalid checksum configuration: binary checksum size must be 1 or 2"},
      {"checksum too short", ChecksumError::TooShort{4, 3}, "frame too short for the checksum: need 4 bytes, got 3"},
      {"checksum unreadable", ChecksumError::Unreadable{"`3G` is not ASCII hex"},
       "unreadable checksum field: `3G` is not ASCII hex"},
      {"checksum mismatch 0/255", ChecksumError::Mismatch{0, 255}, "checksum mismatch: computed 0x0, received 0xff"},
      {"checksum mismatch 26/4660", ChecksumError::Mismatch{26, 4660},
       "checksum mismatch: computed 0x1a, received 0x1234"},
      {"decode config", DecodeError::Config{"the regex layout is not compiled"},
       "invalid decoder configuration: the regex layout is not compiled"},
      {"decode field range", DecodeError::FieldRange{"value", 2, 8, 6}, "field `value` needs bytes 2..8 but the frame has 6"},
      {"decode bad number", DecodeError::BadNumber{"value", "no digits"}, "field `value` is not a valid number: no digits"},
      {"decode overflow", DecodeError::Overflow{"value"}, "field `value` overflows"},
      {"decode layout", DecodeError::Layout{"frame has no weight"}, "frame does not match the layout: frame has no weight"},
      {"decode not text alone", DecodeError::NotText{}, "frame is not valid text"},
      {"profile parse", ProfileError::Parse{"expected value at line 1 column 1"},
       "could not parse profile: expected value at line 1 column 1"},
      {"profile invalid", ProfileError::Invalid{"acme", {"framing: a", "checksum: b"}},
       "invalid profile `acme`: framing: a; checksum: b"},
      {"profile sample failed", ProfileError::SampleFailed{"acme", 2, "value differs"},
       "profile `acme` sample 2 failed: value differs"},
      {"profile not found", ProfileError::NotFound{"acme"}, "no profile `acme`"},
      {"profile duplicate", ProfileError::Duplicate{"acme", 3}, "profile `acme` version 3 already exists"},
      {"profile io", ProfileError(IoError(std::error_code(), "No such file")), "profile file I/O: No such file"},
      {"timeout 5s", Error::Timeout{"stopping device `bridge`", milliseconds(5000)},
       "stopping device `bridge` timed out after 5s"},
      {"device status", Error::DeviceStatus{"overload"}, "device status: overload"},
      {"config", Error::Config{"stability: window_ms must be greater than 0"},
       "invalid configuration: stability: window_ms must be greater than 0"},
      {"unknown device", Error::UnknownDevice{"scale-1"}, "unknown device `scale-1`"},
      {"cancelled", Error::Cancelled{}, "cancelled"},
  };
  // A failed EXPECT does not end the loop, so one run reports every wrong row, each under its own
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

// From 1000 ms up the text is in seconds with trailing zeros dropped: 60250 gives "60.25s", while
// 1001 keeps all three decimals as "1.001s". Shorter times, zero included, stay in milliseconds.
TEST(ErrorText, DurationsShowAsSecondsOrMilliseconds) {
  const std::vector<std::pair<milliseconds, std::string>> cases = {
      {milliseconds(5000), "5s"}, {milliseconds(1500), "1.5s"},   {milliseconds(250), "250ms"},
      {milliseconds(0), "0ms"},   {milliseconds(1001), "1.001s"}, {milliseconds(60250), "60.25s"},
  };
  for (const auto& [duration, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(duration_text(duration), text);
  }
}

TEST(ErrorKinds, WrappedErrorsKeepTheirVariant) {
  // The inner variant goes straight into an `Error` without `ChecksumError` being named, and both
  // levels must still be found afterwards.
  const Error checksum = ChecksumError::Mismatch{1, 2};
  EXPECT_EQ(checksum.kind(), Error::Kind::Checksum);
  // ASSERT, not EXPECT: the next line dereferences this pointer, so the test has to stop here if
  // it is null.
  ASSERT_NE(checksum.get_if<ChecksumError>(), nullptr);
  EXPECT_EQ(checksum.get_if<ChecksumError>()->kind(), ChecksumError::Kind::Mismatch);

  // Here the middle layer is spelled out. The result must be the same two levels, not an extra
  // wrapping.
  const Error write_timeout = TransportError(TransportError::WriteTimeout{milliseconds(100)});
  EXPECT_EQ(write_timeout.kind(), Error::Kind::Transport);
  EXPECT_EQ(write_timeout.get_if<TransportError>()->kind(), TransportError::Kind::WriteTimeout);

  EXPECT_EQ(Error(DecodeError::NotText{}).kind(), Error::Kind::Decode);
  EXPECT_EQ(Error(ProfileError::NotFound{"x"}).kind(), Error::Kind::Profile);
  EXPECT_EQ(Error(Error::Cancelled{}).kind(), Error::Kind::Cancelled);
}

TEST(ErrorKinds, OperatingSystemErrorBecomesTransportIo) {
  // No message is passed, unlike in the text table, so the text checked at the end has to come
  // from the error code itself.
  const IoError io(std::make_error_code(std::errc::broken_pipe));
  const Error error = io;
  ASSERT_EQ(error.kind(), Error::Kind::Transport);
  const auto* transport = error.get_if<TransportError>();
  ASSERT_EQ(transport->kind(), TransportError::Kind::Io);
  // Comparing with `std::errc` tests the portable condition, not a platform's raw error number.
  EXPECT_EQ(transport->get_if<IoError>()->code, std::errc::broken_pipe);
  EXPECT_EQ(error.text(), "I/O error: " + std::make_error_code(std::errc::broken_pipe).message());
}

// Equality looks at both the kind and the members: `UnknownDevice{"a"}` and `Config{"a"}` hold the
// same string and still differ, and a timeout of 5 ms differs from one of 6 ms with the same
// words.
TEST(ErrorKinds, AreEqualOnlyWithTheSameKindAndTheSameDetails) {
  const struct {
    const char* name;
    Error a, b;
    bool equal;
  } cases[] = {
      {"same device", Error::UnknownDevice{"a"}, Error::UnknownDevice{"a"}, true},
      {"another device", Error::UnknownDevice{"a"}, Error::UnknownDevice{"b"}, false},
      {"same words, another kind", Error::UnknownDevice{"a"}, Error::Config{"a"}, false},
      {"same wait, another time", Error::Timeout{"stopping", milliseconds(5)}, Error::Timeout{"stopping", milliseconds(6)},
       false},
      {"same wait and time", Error::Timeout{"stopping", milliseconds(5)}, Error::Timeout{"stopping", milliseconds(5)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // The swapped comparison catches an operator that looks at only one side's kind or details.
    EXPECT_EQ(c.b == c.a, c.equal);
    // Equal errors must also read the same. For unequal ones nothing is claimed about the text.
    if (c.equal) {
      EXPECT_EQ(c.a.text(), c.b.text());
    }
  }
}

}  // namespace
}  // namespace brv_weigh::error
