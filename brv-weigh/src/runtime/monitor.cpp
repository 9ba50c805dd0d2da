/*
 * Keeps the last frames and notes of a device in a ring and writes them out as text on request.
 * Recording stores raw bytes and plain values, while hex, ASCII and notes are formatted only in
 * records(), which keeps the worker's share of the work small. Both recording methods take their
 * slot from next_entry() and then fill in what is their own.
 */
#include "brv_weigh/runtime/monitor.h"

#include <fmt/format.h>

#include <algorithm>

#include "runtime/text.h"

namespace brv_weigh::runtime {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// One character per byte, so positions match the bytes: 0x02 0x41 0x0D becomes ".A.".
std::string ascii_of(bytes::ByteView data) {
  std::string ascii(data.size(), '.');
  std::transform(data.begin(), data.end(), ascii.begin(),
                 [](std::uint8_t byte) { return byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.'; });
  return ascii;
}

std::string cut_note(std::string_view note) {
  const std::string_view kept = internal::first_chars(note, kMaxNoteChars);
  std::string cut(kept);
  // The mark is added on top of the limit, so a cut note is one character longer than
  // kMaxNoteChars.
  if (kept.size() < note.size()) cut += kEllipsis;
  return cut;
}

std::string decoded_note(const std::optional<decimal::Decimal>& value, const std::optional<reading::Unit>& unit,
                         const reading::ReadingStatus& status) {
  if (!value) return fmt::format("decoded without a value ({})", reading::to_string(status));
  if (!unit) return fmt::format("decoded {} (unknown unit)", value->to_string());
  return fmt::format("decoded {} {}", value->to_string(), reading::name(*unit));
}

}  // namespace

DeviceMonitor::DeviceMonitor(std::string device, std::uint64_t capacity, std::uint64_t max_bytes)
    : device_(std::move(device)), capacity_(capacity), max_bytes_(max_bytes) {}

// REQUIRES: mutex_ held and capacity_ above zero, since with no slots the else branch would index
// an empty ring. The caller must set `decoded` and its matching fields, because a reused slot
// still holds those of its former entry.
DeviceMonitor::Entry& DeviceMonitor::next_entry(MonitorDirection direction, bytes::ByteView data, WallTime at) {
  Entry* entry = nullptr;
  if (ring_.size() < capacity_) {
    entry = &ring_.emplace_back();
  } else {
    // With capacity 3 holding A, B, C, a new D overwrites A in slot 0 and oldest_ moves to 1;
    // after slot 2 it wraps to 0.
    entry = &ring_[oldest_];
    oldest_ = oldest_ + 1 == ring_.size() ? 0 : oldest_ + 1;
  }
  const bytes::ByteView kept = data.size() > max_bytes_ ? data.first(static_cast<std::size_t>(max_bytes_)) : data;
  entry->direction = direction;
  // Assigning into the old slot reuses its memory. With a limit of 4, a frame of 10 bytes keeps 4
  // while len stays 10, which is how written() sees the cut.
  entry->kept.assign(kept.begin(), kept.end());
  entry->len = data.size();
  entry->at = at;
  return *entry;
}

void DeviceMonitor::record(MonitorDirection direction, bytes::ByteView data, std::string_view note, WallTime at) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  Entry& entry = next_entry(direction, data, at);
  entry.decoded = false;
  entry.note.assign(note);
}

void DeviceMonitor::record_decoded(bytes::ByteView frame, const reading::Reading& reading, WallTime at) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  Entry& entry = next_entry(MonitorDirection::Rx, frame, at);
  // The slot's old note stays in place; this flag makes written() ignore it and build the note
  // from the value, unit and status.
  entry.decoded = true;
  entry.value = reading.value;
  entry.unit = reading.unit;
  entry.status = reading.status;
}

MonitorRecord DeviceMonitor::written(const Entry& entry) const {
  const bool truncated = entry.len > entry.kept.size();
  MonitorRecord record{device_,
                       entry.direction,
                       bytes::hex_dump(entry.kept),
                       ascii_of(entry.kept),
                       cut_note(entry.decoded ? decoded_note(entry.value, entry.unit, entry.status) : entry.note),
                       entry.at,
                       entry.len,
                       truncated};
  if (truncated) {
    record.hex += ' ';
    record.hex += kEllipsis;
    record.ascii += kEllipsis;
  }
  return record;
}

std::vector<MonitorRecord> DeviceMonitor::records() const {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.reserve(ring_.size());
    // Oldest first: from oldest_ to the end, then the slots before it. In the example of B, C, D
    // with oldest_ at 1, slots 1 and 2 give B and C, then slot 0 gives D. While the ring is still
    // filling, oldest_ is 0 and the second part is empty.
    entries.insert(entries.end(), ring_.begin() + static_cast<std::ptrdiff_t>(oldest_), ring_.end());
    entries.insert(entries.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(oldest_));
  }
  // Written out after the lock, so the device's worker never waits for it.
  std::vector<MonitorRecord> oldest_first;
  oldest_first.reserve(entries.size());
  for (const Entry& entry : entries) oldest_first.push_back(written(entry));
  return oldest_first;
}

}  // namespace brv_weigh::runtime
