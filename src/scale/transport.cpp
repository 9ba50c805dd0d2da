/*
 * Turns a port's failure into an error whose message names the port: from_errno picks the kind and
 * sentence by code, and error_of fills in the path.
 */
#include "scale/transport.h"

#include <cerrno>
#include <fmt/format.h>

namespace scale::transport {

// The sentence is known only at run time, so fmt::runtime skips the compile-time check and a
// malformed one throws here.
TransportError error_of(ErrorKind kind, std::string_view sentence, std::string_view path) {
  return TransportError{kind, fmt::format(fmt::runtime(sentence), path)};
}

TransportError from_errno(int code, std::string_view path) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return error_of(ErrorKind::NotFound, NOT_FOUND, path);
    case EBUSY:
      return error_of(ErrorKind::Busy, BUSY, path);
    case EACCES:
    case EPERM:
      return error_of(ErrorKind::Other, NOT_PERMITTED, path);
    case EIO:
    case EPIPE:
    case ECANCELED:
    case ESHUTDOWN:
      return error_of(ErrorKind::Disconnected, STOPPED_RESPONDING, path);
    case EINVAL:
      return error_of(ErrorKind::InvalidConfig, REFUSED_SETTINGS, path);
    case ETIMEDOUT:
      return error_of(ErrorKind::Timeout, NO_ANSWER, path);
    default:
      return TransportError{ErrorKind::Other, fmt::format("{} reported error {}.", path, code)};
  }
}

}  // namespace scale::transport
