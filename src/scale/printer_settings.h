// File: scale/printer_settings.h
//
// `PrinterSettings`: the printer part of a device record (paper width, cutter, the installed
// printer's name, the time-out), with its strict reader and its JSON writer.
//
// Thread-safety: plain values and pure functions. Units: `timeout_ms` in milliseconds.
//
//   scale::config::PrinterSettings settings;             // 80 mm paper, cutter on, 3000 ms
//   nlohmann::json value = settings.to_value();    // {"cutter":true,"paper":"80",...}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/read.h"

namespace scale::config {

// Paper roll width in millimetres.
enum class Paper : std::uint8_t { mm58, mm80 };

// "58", "80".
std::string_view name(Paper paper);

struct PrinterSettings {
  Paper paper = Paper::mm80;
  bool cutter = true;
  std::string target;  // the installed printer's name; empty when none
  std::uint32_t timeout_ms = 3000;

  // Every key, in declared order into an ordered value, sorted into a plain one.
  nlohmann::json to_value() const;
  nlohmann::ordered_json to_answer() const;
};

// A width is the string "58" or "80", or a map with that one key and a null value.
// The settings are an object (every key may be absent: its default; other keys are ignored) or an
// array of at most four fields in declared order (missing trailing ones: their defaults). Null, a
// value of the wrong kind, another width or a number out of range refuses the record.
json::Status read_json(json::Input in, Paper& out);
json::Status read_json(json::Input in, PrinterSettings& out);

}  // namespace scale::config
