#include "util/path_segment.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace util {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(EncodePathSegment, MakesOneSegment) {
  const Case cases[] = {
      {"ref:5b0c-11aa", "ref:5b0c-11aa"},
      {"LOT 7", "LOT%207"},
      {"A/B", "A%2FB"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"   ", ""},
      {"", ""},
      {"  run-1\t", "run-1"},
      {"\xE2\x80\x83id\xC2\xA0", "id"},  // em space and no-break space are white space too
      {"a?b#c@d\\e%", "a%3Fb%23c%40d%5Ce%25"},
      {"..", ".."},
      {"x.y_z~", "x.y_z~"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
}

TEST(DecodePathSegment, UndoesEscapesAndKeepsWhatIsNotOne) {
  const Case cases[] = {
      {"A%2FB", "A/B"},
      {"%41%42", "AB"},
      {"%c3%a9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%zz", "%zz"},
      {"ab%4", "ab%4"},
      {"%", "%"},
      {"50%", "50%"},
      {"%%41", "%A"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_path_segment(c.in), c.out) << c.in;
}

TEST(PathSegment, DecodingGivesTheTrimmedIdBack) {
  for (const std::string id : {" ref:abc ", "A/B", "Pr\xC3\xBC" "fung 3", "100%", "x?y#z"})
    EXPECT_EQ(decode_path_segment(encode_path_segment(id)), std::string(trim_white_space(id)));
}

}  // namespace
}  // namespace util
