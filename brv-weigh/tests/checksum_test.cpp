/*
 * Checks frame checksums from the bare algorithms up to the verdict on a whole frame. An Algorithm
 * computes a value over bytes, a FieldEncoding reads the received value, and a ChecksumConfig
 * joins the two with the positions of the covered range and the field. Its validate() judges the
 * layout alone; verify() takes a frame and also reports a short frame, an unreadable field or a
 * mismatch. The Modbus frames are sealed with the tested algorithm itself, so the catalogue values
 * are what pins the CRC.
 */
#include "brv_weigh/checksum.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace brv_weigh::checksum {
namespace {

using bytes::Bytes;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The range end and the field start both count back from the frame end. With 1, 3, 3 and two hex
// digits, the six-byte frame 02 `AB` `03` CR covers bytes 1 and 2, and the field is bytes 3 and 4.
ChecksumConfig layout(Algorithm algorithm, std::uint64_t range_start, std::uint64_t range_end_from_end,
                      std::uint64_t offset_from_end, FieldEncoding encoding) {
  return {std::move(algorithm), range_start, range_end_from_end, {offset_from_end, std::move(encoding)}};
}

// The bytes are 61 62 63. Their XOR is 0x60 and their sum 0x126; Sum8 keeps the low byte 0x26, and
// Lrc is its two's complement, 0x100 - 0x26 = 0xDA.
TEST(ChecksumAlgorithm, ByteAlgorithmsOverAbc) {
  const Bytes abc = text_bytes("abc");
  EXPECT_EQ(Algorithm(Algorithm::Xor{}).compute(abc), 0x60u);
  EXPECT_EQ(Algorithm(Algorithm::Sum8{}).compute(abc), 0x26u);
  EXPECT_EQ(Algorithm(Algorithm::Lrc{}).compute(abc), 0xdau);
  EXPECT_EQ(Algorithm(Algorithm::Sum16{}).compute(abc), 0x126u);
  EXPECT_EQ(Algorithm(Algorithm::None{}).compute(abc), 0u);
}

TEST(ChecksumAlgorithm, Sum16AddsBytesOneByOneModulo65536) {
  // 300 x 255 = 76500 wraps to 10964, and 258 x 255 = 65790 wraps to 254. For Lrc, 0x80 + 0x80 has
  // a low byte of 0, whose negation must stay 0 and not become 0x100.
  EXPECT_EQ(Algorithm(Algorithm::Sum16{}).compute(Bytes(300, 0xFF)), (300u * 255u) % 65536u);
  EXPECT_EQ(Algorithm(Algorithm::Sum16{}).compute(Bytes(258, 0xFF)), (258u * 255u) % 65536u);
  EXPECT_EQ(Algorithm(Algorithm::Lrc{}).compute(Bytes{0x80, 0x80}), 0u);
}

TEST(ChecksumAlgorithm, EveryCrcPresetGivesItsCatalogueCheckValue) {
  struct Case {
    std::string name;
    std::uint32_t check;  // over the nine ASCII digits 1 to 9
    std::uint32_t empty;  // over no bytes
  };
  const std::vector<Case> cases = {
      {"arc", 0xBB3D, 0x0000},       {"modbus", 0x4B37, 0xFFFF}, {"xmodem", 0x31C3, 0x0000}, {"kermit", 0x2189, 0x0000},
      {"ccitt_false", 0x29B1, 0xFFFF}, {"ibm_3740", 0x29B1, 0xFFFF}, {"x25", 0x906E, 0x0000},
  };
  const Bytes digits = text_bytes("123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto preset = crc16_preset_from_name(c.name);
    ASSERT_TRUE(preset);
    const Algorithm crc = Algorithm::Crc16{crc16_params(*preset)};
    EXPECT_EQ(crc.compute(digits), c.check);
    // Over no bytes only the initial value and the final XOR remain: Modbus gives 0xFFFF, X25
    // gives 0xFFFF ^ 0xFFFF = 0.
    EXPECT_EQ(crc.compute({}), c.empty);
  }
}

TEST(ChecksumAlgorithm, PresetNamesAndNumbers) {
  // Two names share one preset, and names match in lower case only.
  EXPECT_EQ(crc16_preset_from_name("ibm_3740"), crc16_preset_from_name("ccitt_false"));
  EXPECT_EQ(crc16_preset_from_name("MODBUS"), std::nullopt);
  EXPECT_EQ(crc16_preset_from_name("crc16"), std::nullopt);
  EXPECT_EQ(crc16_preset_from_number(0), Crc16Preset::Arc);
  EXPECT_EQ(crc16_preset_from_number(5), Crc16Preset::X25);
  EXPECT_EQ(crc16_preset_from_number(6), std::nullopt);
  EXPECT_EQ(crc16_params(Crc16Preset::Modbus), (Crc16Params{0x8005, 0xFFFF, true, true, 0x0000}));
  EXPECT_EQ(crc16_params(Crc16Preset::X25), (Crc16Params{0x1021, 0xFFFF, true, true, 0xFFFF}));
}

TEST(ChecksumAlgorithm, EmptyCoveredRange) {
  // The CRCs are tested apart, since their result over no bytes depends on the preset.
  for (const Algorithm& algorithm : {Algorithm(Algorithm::Xor{}), Algorithm(Algorithm::Sum8{}),
                                     Algorithm(Algorithm::Lrc{}), Algorithm(Algorithm::Sum16{})}) {
    EXPECT_EQ(algorithm.compute({}), 0u);
  }
}

TEST(ChecksumField, AsciiHexReadsEitherCaseAndRefusesOtherBytes) {
  const FieldEncoding hex = FieldEncoding::AsciiHex{2};
  EXPECT_EQ(hex.read(text_bytes("3a")), 58u);
  EXPECT_EQ(hex.read(text_bytes("3A")), 58u);
  EXPECT_EQ(FieldEncoding(FieldEncoding::AsciiHex{4}).read(text_bytes("aB0f")), 0xAB0Fu);
  // A sign or a leading space is refused too, although common number parsers skip or accept them.
  // The message shows the field as a hex dump, so bytes that do not print stay readable.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"3G", "unreadable checksum field: `33 47` is not ASCII hex"},
      {" 3", "unreadable checksum field: `20 33` is not ASCII hex"},
      {"+3", "unreadable checksum field: `2B 33` is not ASCII hex"},
      {"\xC3\xA9", "unreadable checksum field: `C3 A9` is not ASCII hex"},
  };
  for (const auto& [field, message] : refused) {
    SCOPED_TRACE(message);
    const auto value = hex.read(text_bytes(field));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind(), error::ChecksumError::Kind::Unreadable);
    EXPECT_EQ(value.error().text(), message);
  }
}

TEST(ChecksumField, BinaryByteOrder) {
  // The second member selects high byte first; without it, 12 34 reads as 0x12 + (0x34 << 8) =
  // 0x3412.
  EXPECT_EQ(FieldEncoding(FieldEncoding::Binary{2, false}).read(Bytes{0x12, 0x34}), 0x3412u);
  EXPECT_EQ(FieldEncoding(FieldEncoding::Binary{2, true}).read(Bytes{0x12, 0x34}), 0x1234u);
  EXPECT_EQ(FieldEncoding(FieldEncoding::Binary{1, false}).read(Bytes{0xFE}), 0xFEu);
}

TEST(ChecksumConfigValidate, LayoutRulesInOrder) {
  const auto xor8 = Algorithm(Algorithm::Xor{});
  const auto sum16 = Algorithm(Algorithm::Sum16{});
  const auto binary2 = FieldEncoding(FieldEncoding::Binary{2});
  struct Case {
    std::string name;
    ChecksumConfig config;
    std::string failure;  // empty: valid
  };
  // The first broken rule gives the message: three hex digits at offset 0 also run past the frame
  // end, but the digit count is reported. The field must carry exactly the width of the algorithm,
  // so an 8-bit XOR cannot sit in four digits, which carry 16 bits. `None` skips the rules, even
  // for a 7-byte field. A range ending 1 byte from the end would cover the second-last byte, where
  // a field at offset 2 starts.
  const std::vector<Case> cases = {
      {"none with any field", layout(Algorithm::None{}, 0, 0, 0, FieldEncoding::Binary{7}), ""},
      {"crc at the end", layout(Algorithm::Crc16{crc16_params(Crc16Preset::Modbus)}, 0, 2, 2, binary2), ""},
      {"xor two hex digits", layout(xor8, 1, 3, 3, FieldEncoding::AsciiHex{2}), ""},
      {"binary size 0", layout(xor8, 0, 1, 1, FieldEncoding::Binary{0}), "binary checksum size must be 1 or 2"},
      {"binary size 3", layout(sum16, 0, 3, 3, FieldEncoding::Binary{3}), "binary checksum size must be 1 or 2"},
      {"hex digits 3", layout(xor8, 0, 0, 0, FieldEncoding::AsciiHex{3}), "ASCII hex checksum must have 2 or 4 digits"},
      {"hex digits 0", layout(xor8, 0, 9, 9, FieldEncoding::AsciiHex{0}), "ASCII hex checksum must have 2 or 4 digits"},
      {"sum16 in one byte", layout(sum16, 0, 1, 1, FieldEncoding::Binary{1}),
       "the field must carry exactly 16 bits for this algorithm"},
      {"xor in four digits", layout(xor8, 0, 4, 4, FieldEncoding::AsciiHex{4}),
       "the field must carry exactly 8 bits for this algorithm"},
      {"field past the frame end", layout(sum16, 0, 2, 1, binary2), "the checksum field extends past the frame end"},
      {"range into the field", layout(sum16, 0, 1, 2, binary2), "the checksum range must end before the checksum field"},
      {"range_end_from_end left at 0", layout(sum16, 0, 0, 0, binary2), "the checksum field extends past the frame end"},
      {"range overflows", layout(sum16, std::numeric_limits<std::uint64_t>::max(), 2, 2, binary2),
       "range_start plus range_end_from_end overflows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = c.config.validate();
    if (c.failure.empty()) {
      EXPECT_TRUE(valid) << valid.error().text();
    } else {
      ASSERT_FALSE(valid);
      // Compares the typed error as well as its text, so a right message in another kind of error
      // fails.
      EXPECT_EQ(valid.error(), error::ChecksumError(error::ChecksumError::Config{c.failure}));
      EXPECT_EQ(valid.error().text(), "invalid checksum configuration: " + c.failure);
    }
  }
}

// Appends the CRC low byte first, the order in which FieldEncoding::Binary{2} reads it; swapping
// the two pushes would make the passing row fail.
Bytes with_modbus_crc(Bytes frame) {
  const std::uint32_t crc = Algorithm(Algorithm::Crc16{crc16_params(Crc16Preset::Modbus)}).compute(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

TEST(ChecksumConfigVerify, FramesPassOrFailInOrder) {
  const ChecksumConfig modbus = layout(Algorithm::Crc16{crc16_params(Crc16Preset::Modbus)}, 0, 2, 2, FieldEncoding::Binary{2});
  // A start byte, data, two hex digits of the XOR over the data and the end byte, an end byte.
  const ChecksumConfig text_xor = layout(Algorithm::Xor{}, 1, 3, 3, FieldEncoding::AsciiHex{2});
  const Bytes good_rtu = with_modbus_crc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
  Bytes bad_rtu = good_rtu;
  // One data bit flips while the CRC bytes stay, so the computed value moves away from the
  // received one.
  bad_rtu[2] ^= 0x01;
  struct Case {
    std::string name;
    ChecksumConfig config;
    Bytes frame;
    std::string failure;  // empty: passes
  };
  // The literals are split after `\x02` because a hex escape takes all hex digits that follow, and
  // `AB` would become part of it. In `AB` the XOR is 0x41 ^ 0x42 = 0x03, hence the digits `03`.
  // The shortest frame has range_start 1 plus range_end_from_end 3, that is 4 bytes; it covers
  // nothing, computes 0 and passes with `00`. verify() checks the layout itself, so no earlier
  // validate() is needed.
  const std::vector<Case> cases = {
      {"crc passes", modbus, good_rtu, ""},
      {"crc mismatch shows computed first", modbus, bad_rtu, ""},  // filled in below
      {"text xor passes", text_xor, text_bytes("\x02" "AB" "03" "\r"), ""},
      {"text xor upper-case digits", text_xor, text_bytes("\x02" "z" "7A" "\r"), ""},
      {"text xor mismatch", text_xor, text_bytes("\x02" "AB" "04" "\r"), "checksum mismatch: computed 0x3, received 0x4"},
      {"empty covered range checks", text_xor, text_bytes("\x02" "00" "\r"), ""},
      {"empty range, value not zero", text_xor, text_bytes("\x02" "01" "\r"), "checksum mismatch: computed 0x0, received 0x1"},
      {"too short", text_xor, text_bytes("\x02" "00"), "frame too short for the checksum: need 4 bytes, got 3"},
      {"unreadable field", text_xor, text_bytes("\x02" "AB" "0x" "\r"), "unreadable checksum field: `30 78` is not ASCII hex"},
      {"layout checked per frame", layout(Algorithm::Sum8{}, 0, 0, 0, FieldEncoding::Binary{1}), Bytes{1, 2},
       "invalid checksum configuration: the checksum field extends past the frame end"},
      {"none passes every frame", layout(Algorithm::None{}, 0, 0, 0, FieldEncoding::Binary{7}), Bytes{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = c.config.verify(c.frame);
    // This row is picked by its name, because its failure text is empty; renaming it in the table
    // alone would send it to the branch that expects a pass.
    if (c.name == "crc mismatch shows computed first") {
      ASSERT_FALSE(verified);
      // The pointer refers into the error held by `verified`, so it is good only while that object
      // lives.
      const auto* mismatch = verified.error().get_if<error::ChecksumError::Mismatch>();
      ASSERT_NE(mismatch, nullptr);
      EXPECT_EQ(mismatch->computed, Algorithm(Algorithm::Crc16{crc16_params(Crc16Preset::Modbus)})
                                        .compute(ByteView(bad_rtu).first(bad_rtu.size() - 2)));
      // Rebuilds the field low byte first. The shift binds tighter than the `|`, so only byte 7
      // moves up.
      EXPECT_EQ(mismatch->received, static_cast<std::uint32_t>(good_rtu[6] | good_rtu[7] << 8));
    } else if (c.failure.empty()) {
      EXPECT_TRUE(verified) << verified.error().text();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().text(), c.failure);
    }
  }
}

TEST(ChecksumConfigVerify, FailureBecomesTheLibraryError) {
  const ChecksumConfig sum8 = layout(Algorithm::Sum8{}, 0, 1, 1, FieldEncoding::Binary{1});
  const auto verified = sum8.verify(Bytes{0x10, 0x20, 0xFF});
  ASSERT_FALSE(verified);
  // The checksum error converts to the library's Error without a cast and keeps its text. The sum
  // is 0x10 + 0x20 = 0x30, and the last byte is left out of it.
  const error::Error error = verified.error();
  EXPECT_EQ(error.kind(), error::Error::Kind::Checksum);
  EXPECT_EQ(error.text(), "checksum mismatch: computed 0x30, received 0xff");
  EXPECT_TRUE(sum8.verify(Bytes{0x10, 0x20, 0x30}));
}

}  // namespace
}  // namespace brv_weigh::checksum
