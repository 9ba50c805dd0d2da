// The serial transport over a Linux tty: open(2) with O_NONBLOCK, flock and exclusive mode, line
// settings through serial_line.h, reads and writes with poll.
#include "brv_weigh/transport/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>

#include "brv_weigh/transport/cancel.h"
#include "brv_weigh/transport/checks.h"
#include "transport/posix.h"
#include "transport/serial_line.h"

namespace brv_weigh::transport {

using internal::UniqueFd;

namespace {

constexpr std::uint32_t kMaxBaudRate = 4'000'000;
constexpr std::uint32_t kMaxRs485DelayMs = 100;
// poll sleeps in real time while the end of settling is taken from context.clock, so a short slice
// bounds the wait before that clock is read again.
constexpr auto kSettleSlice = std::chrono::milliseconds(20);
// flush() has no event to wait for when the output queue runs empty, so it asks for the count
// again after each slice.
constexpr auto kDrainSlice = std::chrono::milliseconds(5);

// Whether `code` is a Unicode White_Space code point.
bool is_white_space(char32_t code) {
  if ((code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680) return true;
  if (code >= 0x2000 && code <= 0x200A) return true;
  return code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// Whether `text` (UTF-8) is empty or white space only; invalid UTF-8 counts as text.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The leading bits 0, 110, 1110 and 11110 give lengths 1 to 4; 0 marks a byte that cannot
    // start a character.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The shifted mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3 and
    // the mask 0x0F, so the code runs 0x3, 0xC0, 0x3000, an ideographic space.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!is_white_space(code)) return false;
    i += length;
  }
  return true;
}

TransportResult<void> invalid(std::string message) {
  return std::unexpected(TransportError(TransportError::InvalidConfig{std::move(message)}));
}

std::string settings_text(const SerialConfig& config) {
  std::string text = fmt::format("{} baud, {}{}{}, flow {}", config.baud_rate, config.data_bits,
                                 parity_letter(config.parity), config.stop_bits, flow_control_word(config.flow_control));
  // Modem lines are listed only when the config sets them; prepare() may still have driven an
  // unset one low.
  if (config.dtr) text += fmt::format(", dtr {}", *config.dtr ? "on" : "off");
  if (config.rts) text += fmt::format(", rts {}", *config.rts ? "on" : "off");
  if (config.rs485) text += ", rs485 driver control";
  return text;
}

// Opens `path` for this process alone. The path must lead to a character device under /dev; an
// exclusive flock refuses a second opener (privileged ones too), exclusive mode refuses other
// programs that do not lock. Error: the reason for an Open error, with the system's code (ENODEV
// for a path that is no character device, EBUSY for a port in use).
std::expected<UniqueFd, error::IoError> open_port(const std::string& path) {
  const error::IoError not_a_device(std::error_code(ENODEV, std::system_category()),
                                    "not a character device under /dev");
  char resolved[PATH_MAX];
  // Links are followed first, so a link elsewhere that leads to a device under /dev is accepted,
  // and one under /dev that leads outside is refused.
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(internal::last_os_error());
  const std::string device(resolved);
  struct stat before {};
  if (!device.starts_with("/dev/") || ::stat(device.c_str(), &before) != 0 || !S_ISCHR(before.st_mode)) {
    return std::unexpected(not_a_device);
  }
  // O_NONBLOCK keeps open from waiting for a carrier and makes read and write answer EAGAIN, on
  // which the poll loops depend. O_NOCTTY keeps the tty from becoming the controlling terminal,
  // and O_CLOEXEC keeps the descriptor out of programs this process starts.
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(internal::last_os_error());
  struct stat opened {};
  // The name may have passed to another device between stat and open, so the device number of the
  // opened descriptor must match the earlier one.
  if (::fstat(fd.get(), &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev) {
    return std::unexpected(not_a_device);
  }
  // The lock belongs to this opening of the file, so a second open in the same process is refused
  // as well. LOCK_NB reports that at once instead of waiting.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::unexpected(
          error::IoError(std::error_code(EBUSY, std::system_category()), "the port is already in use"));
    }
    return std::unexpected(internal::last_os_error());
  }
  // The lock is held before exclusive mode is set. On failure the UniqueFd closes the descriptor,
  // which drops the lock again.
  if (const int err = internal::set_exclusive(fd.get(), true); err != 0) {
    return std::unexpected(internal::os_error(err));
  }
  return fd;
}

// Drives a modem line; a port without modem lines (a pseudo-terminal) is left as it is.
int drive(int fd, internal::ModemLine line, bool level) {
  const int err = internal::set_modem_line(fd, line, level);
  return internal::lacks_modem_lines(err) ? 0 : err;
}

}  // namespace

// What a SerialTransport owns, kept behind a pointer so that a move carries it whole. `port`
// decides whether the transport is open, while `status` is what it reports: after a lost
// connection the port is empty and the status failed, and open() may be called again.
struct SerialTransport::State {
  SerialConfig config;
  TransportContext context;
  // The configured name until open() chooses one, then the path tried last, even if that attempt
  // failed.
  std::string path;
  TransportStatus status;
  UniqueFd port;
  std::shared_ptr<const CancelSignal> cancel;

  // Without a signal this is -1, which poll_fd leaves out of its wait.
  int cancel_fd() const { return cancel ? cancel->wait_handle() : -1; }
  std::chrono::milliseconds write_timeout() const { return std::chrono::milliseconds(config.write_timeout_ms); }

  // Exclusive mode has to be cleared while the descriptor is still open. A second call finds no
  // port and does nothing.
  void release() noexcept {
    if (port) internal::set_exclusive(port.get(), false);  // closing drops the flock
    port.reset();
  }

  // Read and write come here when the connection is gone. The error is handed back so that the
  // caller can return it after the port is released.
  TransportError lose(TransportError error) {
    release();
    status = TransportStatus::failed(error.text());
    return error;
  }

  // A failed listing falls back to the configured name, so open() still gets its attempt.
  std::string choose_path() const {
    if (!config.fingerprint) return config.port;
    auto listed = context.list_ports();
    if (!listed) return config.port;
    return choose_port_path(config.port, *config.fingerprint, *listed);
  }

  // Sets the line, RS-485 control and modem lines of the just opened port, then settles the line
  // and discards waiting input. Error: the system's error.
  std::expected<void, error::IoError> prepare(int fd) const {
    const auto system_message = [](int err) { return std::unexpected(internal::os_error(err)); };
    if (const int err = internal::configure_line(fd, config); err != 0) return system_message(err);
    if (config.rs485) {
      if (const int err = internal::enable_rs485(fd, *config.rs485); err != 0) return system_message(err);
    }
    // Under hardware flow control RTS is left to the driver unless the config sets a level.
    // Otherwise an unset RTS is driven low: no `rts` with no flow control gives off.
    if (config.rts || config.flow_control != FlowControl::Hardware) {
      if (const int err = drive(fd, internal::ModemLine::Rts, config.rts.value_or(false)); err != 0) {
        return system_message(err);
      }
    }
    if (const int err = drive(fd, internal::ModemLine::Dtr, config.dtr.value_or(false)); err != 0) {
      return system_message(err);
    }
    // Settling follows the modem lines, so input that arrives after they switch is thrown away
    // too.
    if (auto settled = settle(fd); !settled) return settled;
    // Catches bytes that came in after the last read of settle(), and is the only clearing when
    // settle_ms is 0.
    if (const int err = internal::discard_input(fd); err != 0) return system_message(err);
    return {};
  }

  // Reads and throws away input until `settle_ms` have passed on the clock, in slices of at most
  // 20 ms; an end of file ends it early.
  std::expected<void, error::IoError> settle(int fd) const {
    if (config.settle_ms == 0) return {};
    std::array<std::uint8_t, 1024> scratch{};
    const Instant end = context.clock->monotonic() + saturating_millis(config.settle_ms);
    for (;;) {
      const Instant now = context.clock->monotonic();
      if (now >= end) return {};
      const auto slice = std::min<Instant::duration>(end - now, kSettleSlice);
      const int ready = internal::poll_fd(fd, POLLIN, internal::poll_millis(slice, 1), cancel_fd());
      // A slice without input and a signal both lead back to the clock, which alone decides when
      // settling is over.
      if (ready == 0 || ready == -EINTR) continue;
      // A raised cancel signal ends up here as ECANCELED, so open() fails instead of going on with
      // a half-settled line. read() treats the same signal as no data.
      if (ready < 0) return std::unexpected(internal::os_error(-ready));
      const ssize_t count = ::read(fd, scratch.data(), scratch.size());
      if (count == 0) return {};
      // These errors only mean that there is nothing to throw away at the moment.
      if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return std::unexpected(internal::last_os_error());
      }
    }
  }
};

TransportResult<void> SerialConfig::validate() const {
  // A NUL inside the name would cut it short in the C calls of open_port, and a different path
  // would be opened.
  if (is_blank(port) || port.find('\0') != std::string::npos) {
    return invalid(fmt::format("serial port name `{}` is empty or contains NUL", port));
  }
  if (baud_rate < 1 || baud_rate > kMaxBaudRate) {
    return invalid(fmt::format("baud rate must be 1 to {}, got {}", kMaxBaudRate, baud_rate));
  }
  if (data_bits < 5 || data_bits > 8) return invalid(fmt::format("data bits must be 5 to 8, got {}", data_bits));
  if (stop_bits != 1 && stop_bits != 2) return invalid(fmt::format("stop bits must be 1 or 2, got {}", stop_bits));
  // Reported as Unsupported rather than InvalidConfig, and let through when mark_space_parity is
  // set.
  if ((parity == Parity::Mark || parity == Parity::Space) && !mark_space_parity) {
    return std::unexpected(TransportError(TransportError::Unsupported{fmt::format(
        "{} parity: the serial port library cannot set mark or space parity", parity_name(parity))}));
  }
  // Reading and settling may use 0, which means no wait; a write needs at least 1 ms.
  if (auto checked = check_timeout_ms("read_timeout_ms", read_timeout_ms, 0); !checked) return checked;
  if (auto checked = check_timeout_ms("write_timeout_ms", write_timeout_ms, 1); !checked) return checked;
  if (auto checked = check_timeout_ms("settle_ms", settle_ms, 0); !checked) return checked;
  if (rs485) {
    // The names travel with the values so that the error tells which delay is out of range: 100
    // passes, 101 is refused.
    const std::array<std::pair<const char*, std::uint32_t>, 2> delays = {{
        {"delay_before_send_ms", rs485->delay_before_send_ms},
        {"delay_after_send_ms", rs485->delay_after_send_ms},
    }};
    for (const auto& [name, value] : delays) {
      if (value > kMaxRs485DelayMs) {
        return invalid(fmt::format("rs485 {} must be 0 to {}, got {}", name, kMaxRs485DelayMs, value));
      }
    }
  }
  return {};
}

SerialSettings SerialConfig::line_settings() const {
  return SerialSettings{baud_rate, data_bits, parity, stop_bits, flow_control};
}

// Finds the adapter again after its device name changed, by narrowing the listed ports until
// exactly one is left. With two adapters of one model and a fingerprint serial number that only
// the one on /dev/ttyUSB1 carries, the answer is /dev/ttyUSB1 even if `port` says /dev/ttyUSB0. No
// match, or several, gives `port` unchanged.
std::string choose_port_path(const std::string& port, const PortFingerprint& fingerprint,
                             std::span<const ListedPort> listed) {
  // Points into `listed`, so it must not outlive the call; the chosen name is returned as a copy.
  std::vector<const ListedPort*> candidates;
  for (const auto& entry : listed) {
    // Listed ports carry no interface number, so a fingerprint that names one matches none.
    if (entry.usb && entry.usb->vid == fingerprint.vid && entry.usb->pid == fingerprint.pid &&
        !fingerprint.interface) {
      candidates.push_back(&entry);
    }
  }
  // A serial number keeps only the adapter that carries it, never another of the same model.
  if (fingerprint.serial_number) {
    // An adapter that reports no serial number is dropped here as well, because an empty optional
    // differs from a filled one.
    std::erase_if(candidates, [&](const ListedPort* candidate) {
      return candidate->usb->serial_number != fingerprint.serial_number;
    });
    // Several adapters may report the same number; they go on to the location test. If none is
    // left, that test cannot bring one back.
    if (candidates.size() == 1) return candidates.front()->name;
  }
  // Where the serial number does not decide, the socket does: only a port at the same location.
  if (fingerprint.location) {
    std::erase_if(candidates, [&](const ListedPort* candidate) {
      return candidate->usb->location != fingerprint.location;
    });
  }
  // Two equal adapters that nothing tells apart leave two candidates, and the configured name is
  // used rather than a guess.
  return candidates.size() == 1 ? candidates.front()->name : port;
}

TransportResult<SerialTransport> SerialTransport::create(SerialConfig config, TransportContext context) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  // Copied before `config` is moved into the state, after which its port name could no longer be
  // relied on.
  std::string path = config.port;
  auto state = std::make_unique<State>(State{std::move(config), context.resolved(), std::move(path), {}, {}, {}});
  return SerialTransport(std::move(state));
}

SerialTransport::SerialTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}
SerialTransport::SerialTransport(SerialTransport&&) noexcept = default;
SerialTransport& SerialTransport::operator=(SerialTransport&&) noexcept = default;
// The state is null after a move, and then there is nothing to release.
SerialTransport::~SerialTransport() {
  if (state_) state_->release();
}

// Opening an open transport succeeds and changes nothing. Otherwise the path is chosen afresh on
// each call, so an adapter that came back under another name can be found on a reconnect.
TransportResult<void> SerialTransport::open() {
  State& s = *state_;
  if (s.port) return {};
  s.path = s.choose_path();
  const auto fail = [&](error::IoError reason) -> TransportResult<void> {
    // Names the path that was really tried, which may differ from the configured one.
    TransportError error = TransportError::Open{s.path, std::move(reason.message), reason.code};
    s.status = TransportStatus::failed(error.text());
    return std::unexpected(std::move(error));
  };

  auto opened = open_port(s.path);
  if (!opened) return fail(std::move(opened.error()));
  // Held in a local until prepare() succeeds, so the state does not count as open with a line that
  // is only partly set up.
  UniqueFd port = std::move(*opened);
  if (auto prepared = s.prepare(port.get()); !prepared) {
    // release() acts on s.port, which is still empty here, so exclusive mode is cleared by hand
    // before the local descriptor closes.
    internal::set_exclusive(port.get(), false);
    return fail(std::move(prepared.error()));
  }
  s.port = std::move(port);
  s.status = TransportStatus::open();
  return {};
}

// Waits once for input and returns what a single read delivers, which may be less than the buffer
// holds. An answer of 0 means no data this time (time ran out, cancelled or interrupted); an end
// of file is an error.
TransportResult<std::size_t> SerialTransport::read(std::span<std::uint8_t> buffer, Instant::duration timeout) {
  State& s = *state_;
  if (!s.port) return std::unexpected(TransportError(TransportError::NotOpen{}));
  // Must come before the read: asking for zero bytes gives 0, which would be taken below for an
  // end of file and close the port.
  if (buffer.empty()) return 0;

  const auto lost = [&](TransportError error) -> TransportResult<std::size_t> {
    // Only a lost connection gives up the port; after another error it stays open and can be read
    // again.
    if (error.kind() == TransportError::Kind::Disconnected) return std::unexpected(s.lose(std::move(error)));
    return std::unexpected(std::move(error));
  };
  const auto mapped = [&](const error::IoError& failure) -> TransportResult<std::size_t> {
    auto result = map_read_error(failure);
    if (!result) return lost(result.error());
    return result;
  };
  const TransportError end_of_file = TransportError::Disconnected{"the serial port reported end of file"};

  // A timeout of zero or less just looks for waiting input, since the minimum here is 0; 0.4 ms is
  // rounded up to 1.
  const int ready = internal::poll_fd(s.port.get(), POLLIN, internal::poll_millis(timeout, 0), s.cancel_fd());
  if (ready == 0 || ready == internal::kPollCancelled) return 0;
  // A wait broken by a signal is mapped to 0 bytes, so the call may return before its timeout.
  if (ready < 0) return mapped(internal::os_error(-ready));
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), SSIZE_MAX);
  const ssize_t count = ::read(s.port.get(), buffer.data(), wanted);
  if (count > 0) return static_cast<std::size_t>(count);
  if (count == 0) return lost(end_of_file);
  // Saved at once, before another call can overwrite errno.
  const int err = errno;
  // After a hang-up poll reports the port ready immediately each time. Treating this EAGAIN as
  // quiet would let the caller spin on a dead port; without the hang-up bits it counts as no data.
  if ((err == EAGAIN || err == EWOULDBLOCK) && (ready & (POLLHUP | POLLERR)) != 0) return lost(end_of_file);
  return mapped(internal::os_error(err));
}

// Writes first and waits only when the driver takes no more. Success means that the driver
// accepted the bytes, and flush() waits until they have left its queue. After an error some of the
// bytes may already have been taken, and the caller is not told how many.
TransportResult<void> SerialTransport::write(bytes::ByteView bytes) {
  State& s = *state_;
  if (!s.port) return std::unexpected(TransportError(TransportError::NotOpen{}));

  const auto failed = [&](const error::IoError& failure) -> TransportResult<void> {
    TransportError error = map_write_error(failure, s.write_timeout());
    if (error.kind() == TransportError::Kind::Disconnected) return std::unexpected(s.lose(std::move(error)));
    return std::unexpected(std::move(error));
  };

  // One deadline covers the whole call, so partial progress does not extend it.
  const Instant deadline = s.context.clock->monotonic() + saturating_millis(s.config.write_timeout_ms);
  while (!bytes.empty()) {
    const ssize_t written = ::write(s.port.get(), bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (written > 0) {
      // If 4 of 10 bytes were taken, the next round offers the remaining 6.
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    // Without this a write that takes nothing would repeat forever.
    if (written == 0) return failed(internal::write_zero_error());
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return failed(internal::os_error(err));

    const Instant now = s.context.clock->monotonic();
    // ETIMEDOUT is mapped to a WriteTimeout error, which leaves the port open.
    if (now >= deadline) return failed(internal::os_error(ETIMEDOUT));
    // When the time runs out here, the loop tries one more write before the deadline ends it.
    const int ready = internal::poll_fd(s.port.get(), POLLOUT, internal::poll_millis(deadline - now, 1), s.cancel_fd());
    // A cancellation arrives as a negative answer and fails the write with ECANCELED, a plain I/O
    // error that keeps the port open. An interrupted wait goes round again.
    if (ready < 0 && ready != -EINTR) return failed(internal::os_error(-ready));
  }
  return {};
}

// Asks the driver how much output is still queued until nothing is left. It gets a full write
// timeout of its own, counted from this call and not from the write before it.
TransportResult<void> SerialTransport::flush() {
  State& s = *state_;
  if (!s.port) return std::unexpected(TransportError(TransportError::NotOpen{}));
  const Instant deadline = s.context.clock->monotonic() + saturating_millis(s.config.write_timeout_ms);
  for (;;) {
    std::size_t queued = 0;
    if (const int err = internal::queued_output(s.port.get(), queued); err != 0) {
      return std::unexpected(map_write_error(internal::os_error(err), s.write_timeout()));
    }
    // Tested before the clock, so an empty queue succeeds even when the deadline has passed.
    if (queued == 0) return {};
    const Instant now = s.context.clock->monotonic();
    if (now >= deadline) return std::unexpected(map_write_error(internal::os_error(ETIMEDOUT), s.write_timeout()));
    // Waits a short slice; a hang-up ends the wait early and the next query reports it.
    const int ready = internal::poll_fd(
        s.port.get(), 0, internal::poll_millis(std::min<Instant::duration>(deadline - now, kDrainSlice), 1),
        s.cancel_fd());
    // Other results of the wait are ignored, because the next query and the deadline decide how
    // the loop ends.
    if (ready == internal::kPollCancelled) return std::unexpected(TransportError(internal::os_error(ECANCELED)));
  }
}

// May be repeated, and also replaces a failed status by closed.
void SerialTransport::close() noexcept {
  state_->release();
  state_->status = TransportStatus::closed();
}

TransportStatus SerialTransport::status() const { return state_->status; }

// Takes effect from the next wait; a null signal turns cancellation off.
void SerialTransport::set_cancel_signal(std::shared_ptr<const CancelSignal> signal) {
  state_->cancel = std::move(signal);
}

TransportInfo SerialTransport::info() const {
  // The path is the one open() chose, which can differ from the port in config().
  return TransportInfo{TransportKind::Serial, state_->path, settings_text(state_->config)};
}

// Changes a copy and validates it first, so refused settings leave the current ones in force. On a
// closed port the new settings are just stored, and the next open() applies them.
TransportResult<void> SerialTransport::apply_line_settings(const SerialSettings& settings) {
  State& s = *state_;
  SerialConfig next = s.config;
  next.baud_rate = settings.baud_rate;
  next.data_bits = settings.data_bits;
  next.stop_bits = settings.stop_bits;
  next.parity = settings.parity;
  next.flow_control = settings.flow_control;
  if (auto valid = next.validate(); !valid) return valid;
  // Stored before the device is touched: if a step below fails, the port stays open and config()
  // already shows the new settings.
  s.config = std::move(next);
  if (!s.port) return {};

  const auto io = [](int err) { return std::unexpected(TransportError(internal::os_error(err))); };
  if (const int err = internal::configure_line(s.port.get(), s.config); err != 0) return io(err);
  // Unlike prepare(), this sets only the levels the config names and does not drive an unset line
  // low.
  if (s.config.rts) {
    if (const int err = drive(s.port.get(), internal::ModemLine::Rts, *s.config.rts); err != 0) return io(err);
  }
  if (s.config.dtr) {
    if (const int err = drive(s.port.get(), internal::ModemLine::Dtr, *s.config.dtr); err != 0) return io(err);
  }
  return {};
}

// Drops input the driver holds but no read has fetched yet; bytes already returned by read() are
// not affected.
TransportResult<void> SerialTransport::clear_input() {
  State& s = *state_;
  if (!s.port) return std::unexpected(TransportError(TransportError::NotOpen{}));
  if (const int err = internal::discard_input(s.port.get()); err != 0) {
    return std::unexpected(TransportError(internal::os_error(err)));
  }
  return {};
}

// The reference shows later changes by apply_line_settings() and is valid as long as the state it
// points into.
const SerialConfig& SerialTransport::config() const { return state_->config; }

}  // namespace brv_weigh::transport
