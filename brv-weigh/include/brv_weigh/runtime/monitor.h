// File: brv_weigh/runtime/monitor.h
//
// The raw monitor of a device: a bounded ring of `MonitorRecord`s that shows people what went
// over the line (received frames and framer discards, written bytes) and what the device's worker
// noted (connections, failures). The oldest record makes room for a new one; each record keeps at
// most `max_bytes` bytes of data and a note of at most 256 characters, so a noisy line cannot
// grow memory. A record keeps its bytes and note as they came and is written out (hex, ASCII, the
// note cut to length) only when `records` is read; once the ring is full a new record takes over
// the oldest one's storage, so a steady line records without allocating.
//
// Thread-safety: `DeviceMonitor` is safe to use from any thread; its lock is a leaf (nothing else
// is locked while it is held). Units: `len` and the limits in bytes, the note limit in characters.
//
//   DeviceMonitor monitor("scale-1", 256, 128);
//   monitor.record(MonitorDirection::Tx, request, "poll `weight`", clock.now());
//   monitor.record_decoded(frame, reading, clock.now());   // note "decoded 58870 kg"
//   for (const MonitorRecord& record : monitor.records()) show(record.hex, record.note);
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/decimal.h"
#include "brv_weigh/instant.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::runtime {

// The longest note a record keeps, in characters; a longer one is cut and ends with "…".
inline constexpr std::size_t kMaxNoteChars = 256;

enum class MonitorDirection : std::uint8_t {
  Rx,    // a received frame, or bytes the framer discarded
  Tx,    // bytes written
  Note,  // a note of the worker, without data
};

struct MonitorRecord {
  std::string device;
  MonitorDirection direction = MonitorDirection::Note;
  std::string hex;         // the kept bytes as hex_dump shows them, then " …" when bytes were cut off
  std::string ascii;       // the kept bytes, each outside 32..126 as ".", then "…" when cut
  std::string note;        // may be empty
  WallTime at;             // when it was recorded
  std::uint64_t len = 0;   // data bytes before cutting
  bool truncated = false;  // whether data bytes were cut off
  friend bool operator==(const MonitorRecord&, const MonitorRecord&) = default;
};

class DeviceMonitor {
 public:
  // A monitor keeping at most `capacity` records (0: none at all) of at most `max_bytes` data
  // bytes each.
  DeviceMonitor(std::string device, std::uint64_t capacity, std::uint64_t max_bytes);

  // Appends a record of `data` (may be empty) with `note`, stamped `at`, dropping the oldest
  // records first when the ring is full. Does nothing when the capacity is 0.
  void record(MonitorDirection direction, bytes::ByteView data, std::string_view note, WallTime at);
  // Appends the received `frame` that decoded to `reading`, with the note "decoded {value} {unit}",
  // "decoded {value} (unknown unit)" without a unit, or "decoded without a value ({status})".
  void record_decoded(bytes::ByteView frame, const reading::Reading& reading, WallTime at);

  // A copy of every kept record, oldest first.
  std::vector<MonitorRecord> records() const;

  std::uint64_t capacity() const noexcept { return capacity_; }
  std::uint64_t max_bytes() const noexcept { return max_bytes_; }

 private:
  const std::string device_;
  const std::uint64_t capacity_;
  const std::uint64_t max_bytes_;
  // A record as it came: its kept bytes, and its note either as text or as the parts of a
  // decoded frame's note.
  struct Entry {
    MonitorDirection direction = MonitorDirection::Note;
    bytes::Bytes kept;
    std::uint64_t len = 0;
    WallTime at;
    bool decoded = false;
    std::string note;                       // unless decoded
    std::optional<decimal::Decimal> value;  // when decoded
    std::optional<reading::Unit> unit;
    reading::ReadingStatus status;
  };

  // The slot the next record goes into. REQUIRES: mutex_ held, capacity_ > 0.
  Entry& next_entry(MonitorDirection direction, bytes::ByteView data, WallTime at);
  MonitorRecord written(const Entry& entry) const;

  mutable std::mutex mutex_;
  // Guarded by mutex_: at most capacity_ entries; once full, `oldest_` is where the next one goes.
  std::vector<Entry> ring_;
  std::size_t oldest_ = 0;
};

}  // namespace brv_weigh::runtime
