#include "brv_weigh/runtime/monitor.h"

#include <algorithm>

#include "runtime/text.h"

namespace brv_weigh::runtime {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

std::string ascii_of(bytes::ByteView data) {
  std::string ascii(data.size(), '.');
  std::transform(data.begin(), data.end(), ascii.begin(),
                 [](std::uint8_t byte) { return byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.'; });
  return ascii;
}

std::string cut_note(std::string_view note) {
  const std::string_view kept = internal::first_chars(note, kMaxNoteChars);
  std::string cut(kept);
  if (kept.size() < note.size()) cut += kEllipsis;
  return cut;
}

}  // namespace

DeviceMonitor::DeviceMonitor(std::string device, std::uint64_t capacity, std::uint64_t max_bytes)
    : device_(std::move(device)), capacity_(capacity), max_bytes_(max_bytes) {}

void DeviceMonitor::record(MonitorDirection direction, bytes::ByteView data, std::string_view note, WallTime at) {
  if (capacity_ == 0) return;
  const bool truncated = data.size() > max_bytes_;
  const bytes::ByteView kept = truncated ? data.first(static_cast<std::size_t>(max_bytes_)) : data;

  MonitorRecord record{device_, direction, bytes::hex_dump(kept), ascii_of(kept), cut_note(note), at, data.size(),
                       truncated};
  if (truncated) {
    record.hex += ' ';
    record.hex += kEllipsis;
    record.ascii += kEllipsis;
  }

  std::lock_guard lock(mutex_);
  while (ring_.size() >= capacity_) ring_.pop_front();
  ring_.push_back(std::move(record));
}

std::vector<MonitorRecord> DeviceMonitor::records() const {
  std::lock_guard lock(mutex_);
  return {ring_.begin(), ring_.end()};
}

}  // namespace brv_weigh::runtime
