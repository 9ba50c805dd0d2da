// Reading a ZIP's bytes in tests: the local headers and directory records as they are written, and
// small edits that make a ZIP lie about itself. Independent of libzip, so the writer is checked
// against the format rather than against its own reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace databackup_test {

inline std::uint32_t le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}
inline std::uint64_t le64(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint64_t>(le(bytes, at + 4, 4)) << 32) | le(bytes, at, 4);
}
inline void put_le(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

struct LocalHeader {
  std::size_t offset = 0;
  std::uint32_t version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::string name;
  bool zip64_sizes = false;  // the extra field 0x0001 is there
  std::uint64_t size = 0, compressed = 0;
};

struct CentralRecord {
  std::size_t offset = 0;
  std::uint32_t made_by = 0, method = 0, dos_time = 0, dos_date = 0, external = 0;
  std::string name;
};

// The local headers in file order (each entry's data skipped by its compressed size).
inline std::vector<LocalHeader> local_headers(std::string_view zip) {
  std::vector<LocalHeader> headers;
  std::size_t at = 0;
  while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034b50) {
    LocalHeader h;
    h.offset = at;
    h.version_needed = le(zip, at + 4, 2);
    h.flags = le(zip, at + 6, 2);
    h.method = le(zip, at + 8, 2);
    h.dos_time = le(zip, at + 10, 2);
    h.dos_date = le(zip, at + 12, 2);
    h.compressed = le(zip, at + 18, 4);
    h.size = le(zip, at + 22, 4);
    const std::size_t name_length = le(zip, at + 26, 2), extra_length = le(zip, at + 28, 2);
    h.name = std::string(zip.substr(at + 30, name_length));
    const std::size_t extra = at + 30 + name_length;
    for (std::size_t field = extra; field + 4 <= extra + extra_length;) {
      const std::uint32_t id = le(zip, field, 2), length = le(zip, field + 2, 2);
      if (id == 0x0001 && length >= 16) {
        h.zip64_sizes = true;
        h.size = le64(zip, field + 4);
        h.compressed = le64(zip, field + 12);
      }
      field += 4 + length;
    }
    headers.push_back(h);
    at = extra + extra_length + h.compressed;
  }
  return headers;
}

inline std::vector<CentralRecord> central_records(std::string_view zip) {
  std::vector<CentralRecord> records;
  std::size_t at = zip.find("PK\x01\x02");
  while (at != std::string_view::npos && at + 46 <= zip.size() && le(zip, at, 4) == 0x02014b50) {
    CentralRecord r;
    r.offset = at;
    r.made_by = le(zip, at + 4, 2);
    r.method = le(zip, at + 10, 2);
    r.dos_time = le(zip, at + 12, 2);
    r.dos_date = le(zip, at + 14, 2);
    r.external = le(zip, at + 38, 4);
    const std::size_t name_length = le(zip, at + 28, 2), extra_length = le(zip, at + 30, 2),
                      comment_length = le(zip, at + 32, 2);
    r.name = std::string(zip.substr(at + 46, name_length));
    records.push_back(r);
    at += 46 + name_length + extra_length + comment_length;
  }
  return records;
}

// Makes the entry `name` one that the import cannot open: its general-purpose flags and method become
// `flags` (bit 0: encrypted) and `method`, in its local header and its directory record alike.
inline void make_unopenable(std::string& zip, std::string_view name, std::uint32_t flags, std::uint32_t method) {
  for (const auto& local : local_headers(zip))
    if (local.name == name) {
      put_le(zip, local.offset + 6, flags, 2);
      put_le(zip, local.offset + 8, method, 2);
    }
  for (const auto& record : central_records(zip))
    if (record.name == name) {
      put_le(zip, record.offset + 8, flags, 2);
      put_le(zip, record.offset + 10, method, 2);
    }
}

}  // namespace databackup_test
