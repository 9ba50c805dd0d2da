// File: protocol/names.h (internal)
//
// The names profile documents give the values of each enumeration and each tag, in declared
// order: index k names the value whose underlying number is k. The readers match these names
// exactly, list them in "unknown variant" texts, and the public name() functions answer them.
#pragma once

#include <string_view>

namespace brv_weigh::protocol::internal {

inline constexpr std::string_view kStatusNames[] = {"draft", "confirmed", "hardware_verified"};
inline constexpr std::string_view kSourceNames[] = {"generic", "published", "learned"};
inline constexpr std::string_view kModeNames[] = {"continuous", "stable_only", "poll", "on_demand"};
inline constexpr std::string_view kParityNames[] = {"none", "odd", "even", "mark", "space"};
inline constexpr std::string_view kFlowControlNames[] = {"none", "hardware", "software"};

inline constexpr std::string_view kFramingMethodNames[] = {"delimiter",  "stx_etx",     "fixed_length", "length_prefixed",
                                                           "start_end", "silence_gap", "raw"};
inline constexpr std::string_view kAlgorithmNames[] = {"none", "xor", "lrc", "sum8", "sum16", "crc16"};
inline constexpr std::string_view kEncodingNames[] = {"binary", "ascii_hex"};
// Seven names of six presets: "ibm_3740" is a second name of "ccitt_false".
inline constexpr std::string_view kPresetNames[] = {"arc",         "modbus",   "xmodem", "kermit",
                                                    "ccitt_false", "ibm_3740", "x25"};

inline constexpr std::string_view kDecoderFormatNames[] = {"ascii", "binary"};
inline constexpr std::string_view kLayoutNames[] = {"fixed", "tokens", "regex"};
inline constexpr std::string_view kSeparatorNames[] = {"whitespace", "text", "any_of"};
inline constexpr std::string_view kLocationNames[] = {"bytes", "token", "group"};
inline constexpr std::string_view kAsciiRoleNames[] = {"value", "gross", "net", "tare", "unit", "status", "mode"};
inline constexpr std::string_view kBinaryRoleNames[] = {"value", "gross", "net", "tare"};
inline constexpr std::string_view kBinaryKindNames[] = {"u8",  "i8",  "u16", "i16", "u24",        "i24",
                                                        "u32", "i32", "u64", "i64", "f32",        "f64",
                                                        "bcd_packed", "bcd_unpacked", "ascii_decimal", "ascii_hex"};
inline constexpr std::string_view kSignNames[] = {"msb_mask", "flag"};
inline constexpr std::string_view kNibbleNames[] = {"first", "last"};

inline constexpr std::string_view kUnitNames[] = {"mg", "g", "kg", "t", "lb", "oz"};
inline constexpr std::string_view kWeightModeNames[] = {"gross", "net", "tare", "unknown"};
inline constexpr std::string_view kReadingStatusNames[] = {"normal", "overload", "underload", "device_error"};

}  // namespace brv_weigh::protocol::internal
