// Terminal controls through the kernel's termios2 interface. This file alone includes
// <asm/termbits.h>: it declares its own `struct termios`, which clashes with glibc's <termios.h>.
#include "transport/serial_line.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace brv_weigh::transport::internal {
namespace {

// The ioctl passed as the argument has just run, so errno still holds its reason; any call placed
// between the two could overwrite it.
int check(int result) { return result == 0 ? 0 : errno; }

tcflag_t data_bits_flag(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

// Starts from the port's present settings and changes only the bits and characters named here, so
// whatever else the driver keeps in the structure goes back as it was. Each group is cleared first
// and then set from `config`, which keeps a previous user's choices from leaking in.
int configure_line(int fd, const SerialConfig& config) {
  const SerialSettings settings = config.line_settings();
  termios2 line{};
  if (::ioctl(fd, TCGETS2, &line) != 0) return errno;

  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                         IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  // Both rate fields, output and the input copy above IBSHIFT, must be empty before BOTHER is
  // added. Leftover bits of an old rate would combine with it into a different rate code.
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                                         (CBAUD << IBSHIFT));
  line.c_cflag |= CLOCAL | CREAD | data_bits_flag(settings.data_bits);
  // BOTHER makes the kernel take the rate as a plain number from c_ospeed and c_ispeed, so 250000
  // works although no B constant exists for it.
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = settings.baud_rate;
  line.c_ospeed = settings.baud_rate;

  switch (settings.parity) {
    case Parity::None: break;
    case Parity::Odd: line.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: line.c_cflag |= PARENB; break;
    case Parity::Mark: line.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: line.c_cflag |= PARENB | CMSPAR; break;
  }
  // With IGNPAR and PARMRK cleared above, a byte that fails the check is not dropped or marked: it
  // reaches the reader as a zero byte.
  if (settings.parity != Parity::None) line.c_iflag |= INPCK;
  if (settings.stop_bits == 2) line.c_cflag |= CSTOPB;

  switch (settings.flow_control) {
    case FlowControl::None: break;
    case FlowControl::Hardware: line.c_cflag |= CRTSCTS; break;
    case FlowControl::Software:
      line.c_iflag |= IXON | IXOFF;
      break;
  }
  line.c_cc[VSTART] = config.xon_char;
  line.c_cc[VSTOP] = config.xoff_char;
  // With O_NONBLOCK an empty read fails with EAGAIN; VMIN 0 would make it answer 0 (end of file).
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  // TCSETS2 applies the settings at once; it neither waits for queued output nor discards input.
  return check(::ioctl(fd, TCSETS2, &line));
}

int set_modem_line(int fd, ModemLine line, bool level) {
  const int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
  // These requests change just the bits in the mask, so the other modem line keeps its level.
  return check(::ioctl(fd, level ? TIOCMBIS : TIOCMBIC, &bits));
}

bool lacks_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

int set_exclusive(int fd, bool exclusive) { return check(::ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL)); }

int discard_input(int fd) { return check(::ioctl(fd, TCFLSH, TCIFLUSH)); }

int queued_output(int fd, std::size_t& bytes) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return errno;
  // `bytes` is written on success only; after an error it still holds the caller's value.
  bytes = queued > 0 ? static_cast<std::size_t>(queued) : 0;
  return 0;
}

int enable_rs485(int fd, const Rs485Config& rs485) {
  serial_rs485 control{};
  control.flags = SER_RS485_ENABLED;
  if (rs485.rts_on_send) control.flags |= SER_RS485_RTS_ON_SEND;
  if (rs485.rts_after_send) control.flags |= SER_RS485_RTS_AFTER_SEND;
  if (rs485.rx_during_tx) control.flags |= SER_RS485_RX_DURING_TX;
  if (rs485.terminate_bus) control.flags |= SER_RS485_TERMINATE_BUS;
  control.delay_rts_before_send = rs485.delay_before_send_ms;
  control.delay_rts_after_send = rs485.delay_after_send_ms;
  return check(::ioctl(fd, TIOCSRS485, &control));
}

}  // namespace brv_weigh::transport::internal
