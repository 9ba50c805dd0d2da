// Yardsticks measured in the same run as the benchmark beside them: another program over the
// same input (Python's `re` loop, sha256sum), so that the ratio printed next to a result holds on
// whatever machine, and under whatever load, the run meets.
//
//   auto line = yardstick::output_of("python3 " BENCH_DIR "/peer_decode.py --frames 1000");  // its rate
//   auto seconds = yardstick::best_seconds("sha256sum console.sqlite", 3);
//   if (seconds) state.counters["x_sha256sum"] = our_seconds / *seconds;
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace yardstick {

// The standard output of `command` run by the shell; none when it cannot run or fails.
inline std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The shortest wall time in seconds of `rounds` runs of `command` (its output thrown away); none
// when a run fails.
inline std::optional<double> best_seconds(const std::string& command, int rounds) {
  std::optional<double> best;
  for (int round = 0; round < rounds; ++round) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system((command + " > /dev/null").c_str()) != 0) return std::nullopt;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!best || seconds < *best) best = seconds;
  }
  return best;
}

}  // namespace yardstick
