// File: platform/socket_io.h
//
// The few socket calls the bridge makes on a connection its HTTP server accepted: waiting for it
// with a bound, receiving, sending without SIGPIPE, naming its ends, and closing it. Stands in for
// Winsock's select/recv/send/getpeername.
//
// Thread safety: each call acts on one descriptor; a connection is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

// Waits until `fd` has bytes to read (or its peer hung up), at most `timeout`. True when it does.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

// Waits until `fd` can take more bytes, at most `timeout`. True when it can.
bool wait_writable(int fd, std::chrono::milliseconds timeout);

// One recv: the bytes received, 0 when the peer closed, -1 on an error (EINTR retried).
ssize_t receive_some(int fd, char* buffer, std::size_t size);

// One send without raising SIGPIPE: the bytes sent, or -1 (EINTR retried).
ssize_t send_some(int fd, const char* bytes, std::size_t size);

// The address and port of the peer (`peer` true) or of this end; empty and 0 when unknown.
void socket_address(int fd, bool peer, std::string& ip, int& port);

// Ends the receiving side: a wait on `fd` wakes at once and reads find the end of the stream;
// answers can still be sent. Safe from another thread while one waits on `fd`.
void stop_receiving(int fd);

// Shuts both directions down and closes the descriptor.
void close_socket(int fd);

}  // namespace platform
