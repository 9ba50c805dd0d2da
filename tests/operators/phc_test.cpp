// PHC strings of Argon2 PIN hashes: what is read, what is refused (with its sentence), the caps
// on the cost a stored hash may ask for, and the check itself.
#include "operators/phc.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include "operators/fixture.h"

namespace operators {
namespace {

using operators_test::phc_of;

// Checks parse_phc against well-formed, malformed and too costly strings, and then pin_matches on
// what was parsed. The parser cases need no real hash: they share one fixed salt and hash and
// mostly vary the part before them. The matching cases get computed hashes from phc_of. Parsing
// comes first in each test because pin_matches takes the parsed value, not the text.
constexpr const char* kSalt = "c2FsdHNhbHRzYWx0";    // "saltsaltsalt"
constexpr const char* kHash = "aGFzaGhhc2hoYXNoaGFzaA";  // 16 bytes

// The head must end with its last parameter and carry no closing dollar, because the joining
// dollars are added here. The cases that damage the salt or hash field build their text by hand
// instead.
std::string phc(const std::string& head) { return head + "$" + kSalt + "$" + kHash; }

TEST(Phc, ReadsTheFieldsItChecks) {
  // The parameters stand in the order t, p, m on purpose: they are found by name, so their order
  // must not matter.
  auto read = parse_phc(phc("$argon2i$v=16$t=3,p=4,m=65536"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->type, Argon2Type::argon2i);
  EXPECT_EQ(read->version, 16u);
  EXPECT_EQ(read->memory_kib, 65536u);
  EXPECT_EQ(read->passes, 3u);
  EXPECT_EQ(read->lanes, 4u);
  EXPECT_EQ(std::string(read->salt.begin(), read->salt.end()), "saltsaltsalt");
  EXPECT_EQ(read->hash.size(), 16u);

  // Without a v field the version is taken as 19, whereas a v field is held to 16 or 19.
  auto no_version = parse_phc(phc("$argon2d$m=64,t=1,p=1"));
  ASSERT_TRUE(no_version.has_value());
  EXPECT_EQ(no_version->version, 19u);
  EXPECT_EQ(no_version->type, Argon2Type::argon2d);
}

TEST(Phc, RefusesMalformedAndCostlyStrings) {
  // The one sentence for faults of form, numbers and encoding. A foreign algorithm, another
  // version, the hash length and each cap have sentences of their own.
  const std::string not_phc = "The PIN hash is not a PHC string.";
  struct Case {
    const char* name;
    std::string text;
    std::string sentence;
  } cases[] = {
      {"empty", "", not_phc},
      {"no leading dollar", "argon2id$v=19$m=64,t=1,p=1$" + std::string(kSalt) + "$" + kHash, not_phc},
      {"bcrypt", "$2b$10$abcdefghijklmnopqrstuv", "The PIN hash does not name an Argon2 algorithm."},
      {"scrypt", phc("$scrypt$ln=15,r=8,p=1"), "The PIN hash does not name an Argon2 algorithm."},
      {"upper-case name", phc("$Argon2id$v=19$m=64,t=1,p=1"), "The PIN hash does not name an Argon2 algorithm."},
      {"version 18", phc("$argon2id$v=18$m=64,t=1,p=1"), "The PIN hash names an Argon2 version other than 16 or 19."},
      {"version not a number", phc("$argon2id$v=x$m=64,t=1,p=1"), not_phc},
      {"missing lanes", phc("$argon2id$v=19$m=64,t=1"), not_phc},
      {"repeated parameter", phc("$argon2id$v=19$m=64,t=1,p=1,m=64"), not_phc},
      {"unknown parameter", phc("$argon2id$v=19$m=64,t=1,p=1,keyid=AA"), not_phc},
      {"leading zero", phc("$argon2id$v=19$m=064,t=1,p=1"), not_phc},
      {"negative", phc("$argon2id$v=19$m=-64,t=1,p=1"), not_phc},
      {"beyond 32 bits", phc("$argon2id$v=19$m=4294967296,t=1,p=1"), not_phc},
      {"no hash", "$argon2id$v=19$m=64,t=1,p=1$" + std::string(kSalt), not_phc},
      {"extra field", phc("$argon2id$v=19$m=64,t=1,p=1") + "$AAAA", not_phc},
      {"padded base64", "$argon2id$v=19$m=64,t=1,p=1$" + std::string(kSalt) + "$aGFzaGhhc2hoYXNoaGFzaA==", not_phc},
      {"not base64", "$argon2id$v=19$m=64,t=1,p=1$" + std::string(kSalt) + "$aGFza*hhc2hoYXNoaGFzaA", not_phc},
      {"hash of 9 bytes", "$argon2id$v=19$m=64,t=1,p=1$" + std::string(kSalt) + "$aGFzaGhhc2hh",
       "The PIN hash must be 10 to 64 bytes long."},
      {"memory over the cap", phc("$argon2id$v=19$m=4294967295,t=1,p=1"),
       "The PIN hash asks for 4294967295 KiB of Argon2 memory; at most 131072 KiB are allowed."},
      {"passes over the cap", phc("$argon2id$v=19$m=64,t=100000,p=1"),
       "The PIN hash asks for 100000 Argon2 passes; at most 8 are allowed."},
      {"lanes over the cap", phc("$argon2id$v=19$m=1024,t=1,p=255"),
       "The PIN hash asks for 255 Argon2 lanes; at most 8 are allowed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_phc(c.text);
    // Must stay an ASSERT: the next line reads error(), which only a refused result holds.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.sentence);
  }
}

TEST(Phc, AcceptsTheCapsThemselves) {
  EXPECT_TRUE(parse_phc(phc("$argon2id$v=19$m=131072,t=8,p=8")).has_value());
  // Only the memory cap is lowered, so memory alone causes the refusal: 131072 is above 65536,
  // while t=8 and p=8 passed with the default caps one line earlier.
  EXPECT_FALSE(parse_phc(phc("$argon2id$v=19$m=131072,t=8,p=8"), Argon2Caps{.max_memory_kib = 65536}).has_value());
}

TEST(Phc, ChecksThePinWithTheStringsAlgorithmAndParameters) {
  struct Case {
    const char* name;
    argon2_type type;
    // Each row asks for exactly 8 KiB per lane (8 for 1, 16 for 2, 32 for 4), the least Argon2
    // computes, which keeps the test quick.
    std::uint32_t memory, passes, lanes;
  } cases[] = {{"argon2id", Argon2_id, 8, 1, 1}, {"argon2i", Argon2_i, 16, 2, 2}, {"argon2d", Argon2_d, 32, 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hash = parse_phc(phc_of("482913", c.type, c.memory, c.passes, c.lanes));
    ASSERT_TRUE(hash.has_value()) << hash.error();
    EXPECT_TRUE(pin_matches(*hash, "482913"));
    // The near misses differ in the last digit alone, or are the right PIN with its last digit cut
    // off.
    EXPECT_FALSE(pin_matches(*hash, "482914"));
    EXPECT_FALSE(pin_matches(*hash, "48291"));
  }
}

TEST(Phc, ParametersArgon2RefusesNeverMatch) {
  // 8 KiB per lane is Argon2's least memory: 4 lanes in 8 KiB cannot be computed.
  auto hash = parse_phc(phc("$argon2id$v=19$m=8,t=1,p=4"));
  // The parser checks upper caps but not memory against lanes, so this string is read. Four lanes
  // would need 32 KiB, and the failed computation has to come out of pin_matches as false.
  ASSERT_TRUE(hash.has_value());
  EXPECT_FALSE(pin_matches(*hash, "123456"));
}

}  // namespace
}  // namespace operators
