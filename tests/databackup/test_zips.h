// Making and reading ZIPs in tests with libzip itself, for archives the console's writer would
// never make (symbolic links, lying sizes, a name twice) and for reading what an export wrote.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace databackup_test {

struct Member {
  std::string name;
  std::string bytes;
  bool deflate = false;
  std::optional<std::uint32_t> unix_mode;  // the external attributes' high 16 bits, as S_IF... | permissions
};

inline void write_zip(const std::filesystem::path& path, const std::vector<Member>& members) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const Member& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << member.name;
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (member.unix_mode)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, *member.unix_mode << 16);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Every entry's name and bytes, in directory order.
inline std::vector<std::pair<std::string, std::string>> read_zip(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << code;
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    std::string bytes;
    char buffer[4096];
    for (zip_int64_t got; file != nullptr && (got = zip_fread(file, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(got));
    if (file != nullptr) zip_fclose(file);
    entries.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW), std::move(bytes));
  }
  zip_discard(archive);
  return entries;
}

}  // namespace databackup_test
