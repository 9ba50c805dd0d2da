// File: transport/serial_line.h (private to the library)
//
// The terminal controls of a serial port: line settings through termios2 (any baud rate), modem
// lines, exclusive mode, discarding input, the output queue and RS-485 direction control.
// serial_line.cpp includes the kernel's <asm/termbits.h>, whose `struct termios` clashes with
// glibc's <termios.h>; it is kept in that one file, and this header includes no system header.
//
// Every function answers 0 or an errno value. Thread-safety: none needed; the caller owns `fd`.
#pragma once

#include <cstddef>

#include "brv_weigh/transport/serial.h"

namespace brv_weigh::transport::internal {

// Raw byte mode (no echo, no line editing, no character translation, no signals), receiver on,
// modem status lines ignored, reads answering as soon as one byte is there, and `config`'s line:
// the exact baud rate in both directions, data bits, parity (none, odd, even, or mark and space
// as stick parity where SerialConfig::validate lets them through; input parity checking on with
// any parity), stop bits and flow control (RTS/CTS, or XON/XOFF in both directions). The XON
// and XOFF characters are set as the start and stop characters whatever the flow control; they
// act only under XON/XOFF.
int configure_line(int fd, const SerialConfig& config);

enum class ModemLine { Dtr, Rts };
// Raises or lowers DTR or RTS.
int set_modem_line(int fd, ModemLine line, bool level);
// Whether an errno value of set_modem_line means the port has no modem lines (a pseudo-terminal).
bool lacks_modem_lines(int err);

// Exclusive mode on or off (further opens fail with EBUSY, except for privileged processes).
int set_exclusive(int fd, bool exclusive);

// Discards input received but not yet read.
int discard_input(int fd);

// The number of bytes written but not yet sent.
int queued_output(int fd, std::size_t& bytes);

// Driver-controlled RS-485 direction switching with `rs485`'s delays and switches.
int enable_rs485(int fd, const Rs485Config& rs485);

}  // namespace brv_weigh::transport::internal
