// The cancel signal over a Linux eventfd: raising it makes the descriptor readable for good.
#include "brv_weigh/transport/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "transport/posix.h"

namespace brv_weigh::transport {

TransportResult<std::shared_ptr<CancelSignal>> CancelSignal::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(TransportError(internal::last_os_error()));
  return std::shared_ptr<CancelSignal>(new CancelSignal(fd));
}

CancelSignal::~CancelSignal() { ::close(fd_); }

void CancelSignal::raise() noexcept {
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  // The counter starts at 0 and is written once, so the write cannot find it full.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

}  // namespace brv_weigh::transport
