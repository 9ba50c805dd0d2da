/*
 * Tests how an export is signed, written out, opened again and refused. Fixed seeds make the keys,
 * and so the signatures, repeatable. `sealed` builds envelopes through `seal`, `signed_anyway`
 * signs content that `seal` would refuse, and `replaced` and `edited` alter a finished file
 * without renewing its signature. The early tests fix the signed text and the search for forbidden
 * keys; the later ones pass whole files to `open` and compare its answers, down to the exact
 * sentence of a refusal.
 */
#include "signing/envelope.h"

#include <sodium.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/read.h"
#include "json/write.h"
#include "util/hex.h"
#include "util/time_text.h"

namespace signing {
namespace {

// RFC 8032, section 7.1, test 1.
constexpr const char* kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kRfcSeed, in the lower-case hex that to_hex writes, so tests can
// compare it as text.
constexpr const char* kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The signature of the empty message under kRfcSeed: 64 bytes, 128 digits.
constexpr const char* kRfcEmptySignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
    "e24655141438e7a100b";

// Expected when the text can't be read as an export at all: broken JSON, another format name, or
// one of the seven members missing, repeated or of the wrong type.
constexpr const char* kNotAnExport = "This is not a Dravenley console export file.";
// Expected when the file reads well but its signature doesn't hold, which includes a key or
// signature of the wrong length or not in hex.
constexpr const char* kChanged = "This file was changed after it was exported, so it can't be imported.";

core::ConsoleSigningKey key_from_hex(const char* seed_hex) {
  auto seed = util::parse_hex(seed_hex);
  return *core::ConsoleSigningKey::from_seed(*seed);
}

core::ConsoleSigningKey own_key() { return key_from_hex(kRfcSeed); }
// A second console with a different fixed seed, for files that are genuine but come from
// elsewhere.
core::ConsoleSigningKey other_key() {
  return key_from_hex("0101010101010101010101010101010101010101010101010101010101010101");
}

util::ManualClock clock_at(const char* text) { return util::ManualClock(*util::parse_rfc3339(text)); }

// The round-trip test expects the first blank of a compact file inside "Gate 2", and the table of
// files turns that name into "Gate 3", so a change here has to be carried there.
nlohmann::json sample_source() {
  return nlohmann::json{{"console", "Gate 2"}, {"device_id", 17}, {"org_id", "org-9"}, {"organization", "Acme"}};
}

// The table of files edits pieces of this payload's text, such as "photos/a.jpg", "ratio":0.25 and
// "gross_kg":1500. Changing a value here means changing the matching `replaced` call too.
nlohmann::json sample_payload() {
  nlohmann::json payload;
  payload["tables"]["weighments"] = nlohmann::json::array(
      {nlohmann::json{{"client_ref", "0190a1b2-0000-7000-8000-000000000001"}, {"gross_kg", 1500}, {"note", "café"}}});
  payload["files"] = nlohmann::json::array({"photos/a.jpg"});
  payload["ratio"] = 0.25;
  return payload;
}

Envelope sealed(std::string_view kind, nlohmann::json payload = sample_payload(),
                const core::ConsoleSigningKey& key = own_key()) {
  // Three quarters of a second past 09:30:15, so the tests that expect "09:30:15Z" also show that
  // the fraction is dropped and not rounded.
  util::ManualClock clock = clock_at("2025-03-14T09:30:15.750Z");
  auto envelope = seal(key, kind, sample_source(), std::move(payload), clock);
  EXPECT_TRUE(envelope.has_value()) << envelope.error();
  return *envelope;
}

// A genuine envelope over any payload, signed without seal's own check.
Envelope signed_anyway(std::string_view kind, nlohmann::json source, nlohmann::json payload,
                       const core::ConsoleSigningKey& key = own_key()) {
  // The values are matched to the struct's members by position. The public key goes in before
  // signing because its text is part of what is signed; the signature stays empty until then
  // because it is not.
  Envelope envelope{std::string(kFormat), std::string(kind), "2025-03-14T09:30:15Z", std::move(source),
                    to_hex(key.public_key()), std::move(payload), ""};
  const std::string message =
      signed_bytes(kind, envelope.exported_at, envelope.source, envelope.public_key, envelope.payload);
  envelope.signature = to_hex(key.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())));
  return envelope;
}

// Changes the first occurrence only. A `from` that is not found fails the test, since the case
// would otherwise run on an unaltered file and prove nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Uses ordered JSON so the members keep the file's order, apart from what `edit` does. The old
// signature stays in place, so a changed value no longer matches it.
std::string edited(const Envelope& envelope, const std::function<void(nlohmann::ordered_json&)>& edit) {
  auto file = json::parse_ordered_value(envelope.serialize());
  edit(*file);
  return json::compact(*file);
}

std::string own_hex() { return to_hex(own_key().public_key()); }

// Compares with the published answers, so a different algorithm or handling of the seed shows up
// even if signing and verifying here still agreed with each other.
TEST(SigningKey, IsStandardEd25519) {
  const core::ConsoleSigningKey key = own_key();
  EXPECT_EQ(to_hex(key.public_key()), kRfcPublic);
  EXPECT_EQ(to_hex(key.sign({})), kRfcEmptySignature);
}

TEST(SigningToHex, TwoLowerCaseDigitsPerByte) {
  // 0x0a and 0x00 show that leading zeros are kept, and 0xB7 has to come out as "b7".
  const std::vector<std::uint8_t> bytes = {0x0a, 0xff, 0x00, 0xB7};
  EXPECT_EQ(to_hex(bytes), "0aff00b7");
  EXPECT_EQ(to_hex({}), "");
}

TEST(SigningSignedBytes, CanonicalTextOfTheSixMembers) {
  // Keys are out of order at both levels; the expected text has them sorted at both, "a" before
  // "z" and "b" before "y".
  nlohmann::json source = {{"z", 1}, {"a", {{"y", -5}, {"b", nullptr}}}};
  nlohmann::json payload = {
      {"big", 1e16},      {"small", 1.5e-7}, {"whole", 1500.0}, {"count", 1500},
      {"text", "é/\x1f\"\\\n"}, {"list", {true, false, 0.00001}},
  };
  const std::string bytes = signed_bytes("devices", "2025-03-14T09:30:15Z", source, "abc", payload);
  // The middle piece is an ordinary literal because the raw ones around it can't spell bytes such
  // as \xc3\xa9.
  EXPECT_EQ(bytes,
            R"({"exported_at":"2025-03-14T09:30:15Z","format":"dravenley-console-export","kind":"devices",)"
            R"("payload":{"big":1e16,"count":1500,"list":[true,false,0.00001],"small":1.5e-7,)"
            "\"text\":\"\xc3\xa9/\\u001f\\\"\\\\\\n\",\"whole\":1500.0},"
            R"("public_key":"abc","source":{"a":{"b":null,"y":-5},"z":1}})");
  // The same text must come from writing one object of the six members canonically. The signature
  // is left out, as it can't cover itself.
  nlohmann::json whole = {{"exported_at", "2025-03-14T09:30:15Z"}, {"format", kFormat}, {"kind", "devices"},
                          {"payload", payload}, {"public_key", "abc"}, {"source", source}};
  EXPECT_EQ(bytes, json::canonical(whole));
}

TEST(SigningSeal, WritesEveryFieldAndSignsTheSignedBytes) {
  const Envelope envelope = sealed("console_data");
  EXPECT_EQ(envelope.format, "dravenley-console-export");
  EXPECT_EQ(envelope.kind, "console_data");
  EXPECT_EQ(envelope.exported_at, "2025-03-14T09:30:15Z");
  EXPECT_EQ(envelope.source, sample_source());
  EXPECT_EQ(envelope.public_key, kRfcPublic);
  EXPECT_EQ(envelope.payload, sample_payload());
  // Stops here on a wrong length: the libsodium call below takes no signature length and reads 64
  // bytes.
  ASSERT_EQ(envelope.signature.size(), 128u);
  EXPECT_EQ(envelope.signature.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string message =
      signed_bytes("console_data", "2025-03-14T09:30:15Z", sample_source(), kRfcPublic, sample_payload());
  auto signature = util::parse_hex(envelope.signature);
  auto key = util::parse_hex(kRfcPublic);
  // Asks libsodium directly, so that `seal` is not judged by this code's own `open`. Zero means
  // the signature holds.
  EXPECT_EQ(crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key->data()),
            0);
}

TEST(SigningSeal, SameSecondGivesSameTime) {
  util::ManualClock clock = clock_at("2025-03-14T09:30:15.001Z");
  auto first = seal(own_key(), "devices", nullptr, nlohmann::json::object(), clock);
  // 1 + 998 = 999 milliseconds, the last one of the same second. Rounding to the nearest second
  // would turn the second time into 09:30:16Z.
  clock.advance(std::chrono::milliseconds(998));
  auto second = seal(own_key(), "devices", nullptr, nlohmann::json::object(), clock);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->exported_at, "2025-03-14T09:30:15Z");
  EXPECT_EQ(second->exported_at, first->exported_at);
}

TEST(SigningSeal, RefusesForbiddenKeysInThePayloadOnly) {
  struct Case {
    const char* name;
    nlohmann::json payload;
    const char* sentence;  // nullptr: seals
  };
  // A key is refused when the whole of it equals a forbidden word, whatever its letter case, and
  // the sentence quotes it as written: "Token", not "token". "tokens" passes, and so does a "pin"
  // that merely occurs inside a text value.
  const std::vector<Case> cases = {
      {"top level", {{"pin", "1234"}}, R"(The export would contain "pin", which must never leave the console.)"},
      {"deep in an array",
       {{"rows", {{{"a", {{"b", {{"Token", "x"}}}}}}}}},
       R"(The export would contain "Token", which must never leave the console.)"},
      {"letter case kept", {{"Device_TOKEN", 1}}, R"(The export would contain "Device_TOKEN", which must never leave the console.)"},
      {"a longer key passes", {{"tokens", 1}, {"pins", 2}, {"secret_santa", 3}}, nullptr},
      {"JSON inside text is not read", {{"note", R"({"pin":"1234"})"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = seal(own_key(), "devices", sample_source(), c.payload);
    if (c.sentence) {
      // Must stop on failure, since the next line reads an error that exists only when sealing was
      // refused.
      ASSERT_FALSE(envelope.has_value());
      EXPECT_EQ(envelope.error(), c.sentence);
    } else {
      EXPECT_TRUE(envelope.has_value());
    }
  }
  // The search covers the payload and not the source, so "auth_code" as a source key still seals.
  auto secret_source = seal(own_key(), "devices", {{"auth_code", "x"}}, sample_payload());
  EXPECT_TRUE(secret_source.has_value());
}

TEST(SigningCheckNoSecrets, FindsTheFirstKeyDepthFirstInSortedOrder) {
  struct Case {
    const char* name;
    nlohmann::json value;
    std::optional<std::string> hit;
  };
  // The walk goes through an object's keys in sorted order, testing a key and then searching its
  // value before the next key. In {"token":1,"b":{"secret":2}} it reaches "b" first and finds
  // "secret" inside it before it gets to "token". In {"pin_sealed":{"pin":1}} the outer key is
  // reported. The text "token" as a plain value is no hit, because only keys count.
  const std::vector<Case> cases = {
      {"scalar", "token", std::nullopt},
      {"empty object", nlohmann::json::object(), std::nullopt},
      {"every word",
       {{"a", {{"PIN", 1}}}},
       "PIN"},
      {"sorted order wins over depth", {{"token", 1}, {"b", {{"secret", 2}}}}, "secret"},
      {"key before its value", {{"pin_sealed", {{"pin", 1}}}}, "pin_sealed"},
      {"array elements in order", nlohmann::json::array({{{"x", {{"Private_Key", 1}}}}, {{"auth_code", 2}}}),
       "Private_Key"},
      {"setup_sealed", {{"SETUP_SEALED", nullptr}}, "SETUP_SEALED"},
      {"only ASCII letters fold", {{"tok\xc3\xa9n", 1}, {"T\xc3\x93KEN", 2}}, std::nullopt},
      {"near misses", {{"pins", 1}, {"token ", 2}, {"auth-code", 3}, {"tokens", 4}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_no_secrets(c.value), c.hit);
  }
  // Tries each forbidden word alone, as the key of an object inside an array, so a word dropped
  // from the list is noticed. The table above covers just some of them.
  for (const char* word :
       {"pin", "token", "secret", "auth_code", "pin_sealed", "private_key", "device_token", "setup_sealed"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(check_no_secrets(nlohmann::json::array({{{word, 1}}})), word);
  }
}

TEST(SigningRoundTrip, CompactAndPrettyFilesOpen) {
  const Envelope envelope = sealed("devices");
  const std::string compact = envelope.serialize();
  // rfind with position 0 tests the beginning of the text without searching further. The file puts
  // format, kind and exported_at first for a reader, unlike the sorted order of the signed text.
  EXPECT_EQ(compact.rfind(R"({"format":"dravenley-console-export","kind":"devices","exported_at":"2025-03-14T09:30:15Z","source":{)", 0), 0u);
  // Together with the line above, these comparisons fix the order of the seven members, with the
  // signature last.
  EXPECT_LT(compact.find("\"source\""), compact.find("\"public_key\""));
  EXPECT_LT(compact.find("\"public_key\""), compact.find("\"payload\""));
  EXPECT_LT(compact.find("\"payload\""), compact.find("\"signature\""));
  EXPECT_EQ(compact.find_first_of(" \n"), compact.find(" 2"));  // only the space inside "Gate 2"

  const std::string pretty = envelope.serialize_pretty();
  EXPECT_EQ(pretty.rfind("{\n  \"format\": \"dravenley-console-export\",\n  \"kind\": \"devices\",\n", 0), 0u);
  // The signature must be the last member, followed by a line break and the closing brace.
  EXPECT_NE(pretty.find("\n  \"signature\": \"" + envelope.signature + "\"\n}"), std::string::npos);

  // Both layouts open because the signature covers the canonical text of the values, not the white
  // space of the file.
  for (const std::string& file : {compact, pretty}) {
    SCOPED_TRACE(file);
    auto opened = open(file, "devices", own_hex());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->signer, kRfcPublic);
    EXPECT_EQ(opened->payload, sample_payload());
    EXPECT_EQ(opened->source, sample_source());
    EXPECT_TRUE(opened->from_this_console);
  }
}

TEST(SigningOpen, FromThisConsoleOnlyForTheSameKeyText) {
  const std::string mine = sealed("devices").serialize();
  const std::string theirs = sealed("devices", sample_payload(), other_key()).serialize();
  struct Case {
    const char* name;
    // A reference, so `mine` and `theirs` have to outlive the table; both are locals declared
    // before it.
    const std::string& file;
    std::string own;
    bool from_this_console;
  };
  // The same key in other letters. The file still opens, as its signature doesn't depend on this
  // argument, but the flag turns false because the two key texts differ.
  std::string upper_own = own_hex();
  for (char& ch : upper_own) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {"own file", mine, own_hex(), true},
      {"another console's file", theirs, own_hex(), false},
      {"opened on the other console", mine, to_hex(other_key().public_key()), false},
      {"key text compared character for character", mine, upper_own, false},
      {"no own key", mine, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(c.file, "devices", c.own);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->from_this_console, c.from_this_console);
  }
}

TEST(SigningOpen, NumbersComeBackToTheSameText) {
  // The signature is over text, so a number that came back written differently would make a
  // genuine file look changed. The list covers exponents, negative zero, fractions that binary
  // can't hold exactly, and the outer limits of 64-bit integers.
  nlohmann::json payload = {
      {"big", 1e16},
      {"small", 1.5e-7},
      {"whole", 1500.0},
      {"zero", 0.0},
      {"negative zero", -0.0},
      {"tiny", 0.00001},
      {"huge", 2.5e300},
      {"tenth", 0.1},
      {"third", 2.0 / 3.0},
      {"max unsigned", std::numeric_limits<std::uint64_t>::max()},
      {"min signed", std::numeric_limits<std::int64_t>::min()},
      {"integer", 1500},
  };
  const Envelope envelope = sealed("console_data", payload);
  for (const std::string& file : {envelope.serialize(), envelope.serialize_pretty()}) {
    auto opened = open(file, "console_data", own_hex());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Compares texts, not JSON values: the library counts 1500 and 1500.0 as equal, which would
    // hide the very difference that breaks a signature.
    EXPECT_EQ(json::canonical(opened->payload), json::canonical(payload));
    // The number types have to survive as well: 1500 comes back as an integer and 1500.0 as a
    // floating-point value.
    EXPECT_TRUE(opened->payload["integer"].is_number_integer());
    EXPECT_TRUE(opened->payload["whole"].is_number_float());
  }
}

TEST(SigningOpen, TableOfFiles) {
  const Envelope data = sealed("console_data");
  const std::string file = data.serialize();
  const Envelope devices = sealed("devices");
  const std::string other_hex = to_hex(other_key().public_key());
  std::string upper_signature = data.signature;
  // Still the same 64 bytes. The signature's own text is not signed, so upper case is accepted
  // there.
  for (char& ch : upper_signature) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string flipped_signature = data.signature;
  // Swaps one digit for another valid one, so length and form stay right and only the signature's
  // value is wrong.
  flipped_signature[10] = flipped_signature[10] == '0' ? '1' : '0';
  // Signed by hand because `seal` would refuse the "Token" key. The signature is genuine, so the
  // refusal has to come from the search for forbidden keys.
  const std::string token_deep = signed_anyway("console_data", nullptr,
                                               {{"rows", nlohmann::json::array({{{"x", {{"Token", "t"}}}}})}})
                                     .serialize();
  // Signed with the other console's key, and only then labelled with this console's. Naming a
  // known key must not be enough.
  const std::string impostor = [&] {
    Envelope e = signed_anyway("console_data", sample_source(), sample_payload(), other_key());
    e.public_key = own_hex();
    return e.serialize();
  }();
  // The file holds 1e16 in that form. The table rewrites it as 10000000000000000, an equal value
  // with a different text, which has to count as a change.
  const std::string big_as_integer =
      signed_anyway("console_data", nullptr, {{"n", 1e16}}).serialize();

  struct Case {
    const char* name;
    std::string text;
    const char* expected_kind;
    // The whole sentence is compared, so rewording a message in `open` needs the same change here.
    const char* sentence;  // nullptr: opens
  };
  // New order, indentation or escapes leave the canonical text as it was, so those files open. An
  // upper-case public key fails where an upper-case signature passes, because the key's text is
  // itself signed. An extra member beside the seven is ignored, even with a "pin" inside, but one
  // inside the payload changes what was signed. In the sentence about another kind, the file's
  // kind is shown with spaces for underscores ("old data set"), while the expected kind stays as
  // passed.
  const std::vector<Case> cases = {
      // Files that open.
      {"as written", file, "console_data", nullptr},
      {"re-indented", data.serialize_pretty(), "console_data", nullptr},
      {"members in another order",
       edited(data, [](nlohmann::ordered_json& f) {
         // Ordered JSON keeps the order of insertion, so filling a new object from signature to
         // format really turns the file's members round.
         nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
         for (const char* key : {"signature", "payload", "public_key", "source", "exported_at", "kind", "format"}) {
           reversed[key] = f[key];
         }
         f = reversed;
       }),
       "console_data", nullptr},
      {"escape in place of the letter", replaced(file, "caf\xc3\xa9", "caf\\u00e9"), "console_data", nullptr},
      {"a member beside the seven", replaced(file, "{\"format\"", "{\"note\":[1,{\"pin\":2}],\"format\""),
       "console_data", nullptr},
      {"upper-case signature hex", replaced(file, data.signature, upper_signature), "console_data", nullptr},
      {"white space after the document", file + " \t\r\n", "console_data", nullptr},
      {"forbidden key in the source",
       signed_anyway("console_data", {{"device_token", "x"}}, sample_payload()).serialize(), "console_data",
       nullptr},
      {"a longer key in the payload", signed_anyway("console_data", nullptr, {{"tokens", 1}}).serialize(),
       "console_data", nullptr},

      // Not an export file.
      {"empty", "", "console_data", kNotAnExport},
      {"white space only", "  \n", "console_data", kNotAnExport},
      {"not JSON", "format: dravenley", "console_data", kNotAnExport},
      {"an array", "[" + file + "]", "console_data", kNotAnExport},
      {"text after the closing brace", file + "x", "console_data", kNotAnExport},
      {"a second document", file + "{}", "console_data", kNotAnExport},
      {"byte-order mark", "\xef\xbb\xbf" + file, "console_data", kNotAnExport},
      {"cut short", file.substr(0, file.size() - 1), "console_data", kNotAnExport},
      {"format changed", replaced(file, "dravenley-console-export", "dravenley-console-export2"), "console_data",
       kNotAnExport},
      {"format missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("format"); }), "console_data",
       kNotAnExport},
      {"kind missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("kind"); }), "console_data",
       kNotAnExport},
      {"exported_at missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("exported_at"); }),
       "console_data", kNotAnExport},
      {"source missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("source"); }), "console_data",
       kNotAnExport},
      {"public_key missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("public_key"); }),
       "console_data", kNotAnExport},
      {"payload missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("payload"); }), "console_data",
       kNotAnExport},
      {"signature missing", edited(data, [](nlohmann::ordered_json& f) { f.erase("signature"); }),
       "console_data", kNotAnExport},
      {"kind not text", edited(data, [](nlohmann::ordered_json& f) { f["kind"] = 1; }), "console_data",
       kNotAnExport},
      {"signature null", edited(data, [](nlohmann::ordered_json& f) { f["signature"] = nullptr; }),
       "console_data", kNotAnExport},
      {"a member named twice", replaced(file, "{\"format\"", "{\"payload\":{},\"format\""), "console_data",
       kNotAnExport},
      {"a number beyond a double", replaced(file, "\"ratio\":0.25", "\"ratio\":1e400"), "console_data",
       kNotAnExport},
      {"invalid UTF-8", replaced(file, "caf\xc3\xa9", "caf\xc3"), "console_data", kNotAnExport},

      // Another kind, told before the signature is checked.
      {"hardware file offered to the data import", devices.serialize(), "console_data",
       "This file holds devices, not console_data."},
      {"data file offered to the hardware import", file, "devices", "This file holds console data, not devices."},
      {"kind changed", replaced(file, "\"kind\":\"console_data\"", "\"kind\":\"devices\""), "console_data",
       "This file holds devices, not console_data."},
      {"kind and signature changed", replaced(replaced(file, data.signature, flipped_signature),
                                              "\"kind\":\"console_data\"", "\"kind\":\"old_data_set\""),
       "console_data", "This file holds old data set, not console_data."},

      // Changed after the export.
      {"exported_at changed", replaced(file, "09:30:15Z", "09:30:16Z"), "console_data", kChanged},
      {"source changed", replaced(file, "Gate 2", "Gate 3"), "console_data", kChanged},
      {"payload changed", replaced(file, "photos/a.jpg", "photos/b.jpg"), "console_data", kChanged},
      {"1500 written as 1500.0", replaced(file, "\"gross_kg\":1500", "\"gross_kg\":1500.0"), "console_data",
       kChanged},
      {"1e16 written as an integer", replaced(big_as_integer, "1e16", "10000000000000000"), "console_data",
       kChanged},
      {"a member added inside the payload", replaced(file, "\"ratio\":", "\"extra\":1,\"ratio\":"), "console_data",
       kChanged},
      {"signature changed", replaced(file, data.signature, flipped_signature), "console_data", kChanged},
      {"another console's key named", replaced(file, data.public_key, other_hex), "console_data", kChanged},
      {"signed by another key, naming this one", impostor, "console_data", kChanged},
      {"public key in upper case", replaced(file, data.public_key, "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"),
       "console_data", kChanged},
      {"signature not hexadecimal", replaced(file, data.signature, "g" + data.signature.substr(1)), "console_data",
       kChanged},
      {"signature of odd length", replaced(file, data.signature, data.signature.substr(1)), "console_data",
       kChanged},
      {"signature too short", replaced(file, data.signature, data.signature.substr(2)), "console_data", kChanged},
      {"signature too long", replaced(file, data.signature, data.signature + "00"), "console_data", kChanged},
      {"key too short", replaced(file, data.public_key, data.public_key.substr(2)), "console_data", kChanged},
      {"key of small order", replaced(file, data.public_key, std::string(64, '0')), "console_data", kChanged},
      {"signature empty", replaced(file, data.signature, ""), "console_data", kChanged},

      // Forbidden keys in a genuine payload.
      {"Token at depth inside an array", token_deep, "console_data",
       R"(This file contains "Token" and can't be imported.)"},
      {"pin at the top", signed_anyway("devices", nullptr, {{"PIN", 1}}).serialize(), "devices",
       R"(This file contains "PIN" and can't be imported.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The console's own key is passed for each row, also where the file names another; whose key
    // signed it doesn't decide whether it opens.
    auto opened = open(c.text, c.expected_kind, own_hex());
    if (c.sentence == nullptr) {
      EXPECT_TRUE(opened.has_value()) << opened.error();
    } else {
      // ASSERT leaves the whole test, so a file that opens against expectation ends the run here
      // and the rows after it are not tried.
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), c.sentence);
    }
  }
}

// A genuine file whose payload is dense with values is refused while it is read, before its
// signature is checked; one of the same size in texts opens.
TEST(SigningOpen, AFileOfMoreValuesThanItsSizeAllowsIsRefused) {
  // Parentheses make this an array of four million zeros. Written out, each takes about two
  // characters, "0,", so roughly 8 MB of text holds four million values.
  const nlohmann::json dense(std::vector<int>(4'000'000, 0));
  const std::string text = signed_anyway("console_data", sample_source(), dense).serialize();
  // The file is signed correctly and of the expected kind, so neither of those can be the cause of
  // the refusal.
  auto refused = open(text, "console_data", own_hex());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "This file holds more values than its size allows, so it can't be imported.");

  // Two texts of four million letters give about the same 8 MB in two values, which shows that the
  // limit is on the number of values for the size and not on the size itself.
  const nlohmann::json texts = nlohmann::json::array({std::string(4'000'000, 'a'), std::string(4'000'000, 'b')});
  auto opened = open(signed_anyway("console_data", sample_source(), texts).serialize(), "console_data", own_hex());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload, texts);
}

}  // namespace
}  // namespace signing
