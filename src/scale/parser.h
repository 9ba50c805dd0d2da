// File: scale/parser.h
//
// What a console reading says besides its weight: its state, the indicator's weight mode, its
// flags and named status bits.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scale::parser {

enum class ReadingState : std::uint8_t { weight, overload, underload, error };

enum class WeightMode : std::uint8_t { gross, net, tare, unknown };

// Declared, compared and sorted in this order.
enum class Flag : std::uint8_t { stable, motion, zero, negative, overload, underload, error, gross, net, tare };

// One named status bit.
struct BitState {
  std::uint8_t mask = 0;
  std::string label;
  bool on = false;
};

// The JSON names: the lower-case names above.
std::string_view name(ReadingState state);
std::string_view name(WeightMode mode);
std::string_view name(Flag flag);

// The label printed and shown beside a weight: "G", "N", "T", or "" for unknown.
std::string_view label(WeightMode mode);

}  // namespace scale::parser
