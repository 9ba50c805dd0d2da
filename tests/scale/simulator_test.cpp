// The simulated indicator: rounding, what the display shows, frames byte for byte, keys, preset
// tare, the generator and the defaults.
#include "scale/simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scale::simulator {
namespace {

// Checks the simulated indicator's arithmetic and texts with hand-made values, with no clock or
// transport. A platform weight goes through shown_of, which takes off the zero offset and a held
// tare, rounds to the division and judges the condition; frame or frames_shown then turns the
// result into bytes. press and preset_tare write to the same Live that shown_of reads, so a key's
// effect is seen by calling shown_of again afterwards. The expected bytes and sentences are
// written out in full, so a change of wording, rounding or status character fails here.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Takes the figures as text because the number of decimals written matters: a division of "0.005"
// gives displayed figures three places.
Controls indicator(const char* capacity, const char* division, bool gross_tare_net = false) {
  return Controls{Indicator{dec(capacity), dec(division)}, gross_tare_net};
}

// Builds a display result directly, bypassing shown_of, so a frame can be tested with combinations
// that the rounding or the limits would not produce. The defaults describe a plain gross weight
// away from zero with no decimals.
Shown shown(const char* value, bool stable, WeightMode mode = WeightMode::Gross, bool zero = false,
            std::uint32_t places = 0, Condition condition = Condition::Normal) {
  return Shown{dec(value), stable, condition, mode, zero, places};
}

// Pins the default controls through their effects: 60000 is within range, and 60100 is past the
// last normal figure, which is Max plus nine divisions, 60090.
TEST(SimulatorDefaults, AnUntouchedSimulatorIsASixtyTonneWeighbridgeInTenKilogramSteps) {
  const Controls controls;  // as the screen finds a simulator it never touched
  const Live live;
  // 12345 lies halfway between 12340 and 12350, so this also fixes the direction in which the
  // display rounds. Comparing frames checks status, sign and digits together.
  EXPECT_EQ(frame(shown_of(controls, live, dec("12345"), true)), frame(shown("12350", true)));
  EXPECT_EQ(shown_of(controls, live, dec("60000"), true).condition, Condition::Normal);
  EXPECT_EQ(shown_of(controls, live, dec("60100"), true).condition, Condition::Overload);
  // Gross only: one frame per send, no tare or net frames beside it.
  EXPECT_EQ(frames_shown(controls, live, shown_of(controls, live, dec("12345"), true)).size(), 1u);
}

TEST(SimulatorToUnit, RoundsHalvesAwayFromZeroWithTheUnitsPlaces) {
  struct Case {
    const char* value;
    const char* unit;
    const char* expected;
  } cases[] = {
      {"25", "10", "30"},           {"-25", "10", "-30"},          {"24", "10", "20"},
      {"12.5031", "0.005", "12.505"}, {"0.0025", "0.005", "0.005"}, {"-0.0025", "0.005", "-0.005"},
      {"14000", "10", "14000"},      {"15003", "10", "15000"},      {"402.5", "0.001", "402.500"},
      {"4", "10", "0"},             {"-4", "10", "0"},             {"0", "0.005", "0.000"},
      {"12.34567", "0.1", "12.3"},   {"12.35", "0.1", "12.4"},      {"7.5", "2.5", "7.5"},
      {"8.74", "2.5", "7.5"},        {"8.75", "2.5", "10.0"},       {"1.0000000000000000000000000005", "1", "1"},
      {"0.5000000000000000000000000000", "1", "1"}, {"0.4999999999999999999999999999", "1", "0"},
      // A unit of 0 or below leaves the value as it is.
      {"12.5031", "0", "12.5031"},   {"12.5031", "-10", "12.5031"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " to " + c.unit);
    const auto rounded = to_unit(dec(c.value), dec(c.unit));
    // An empty result ends the test here, before the dereference below.
    ASSERT_TRUE(rounded);
    // Compared as text because the places count too: 402.5 in steps of 0.001 has to read 402.500.
    EXPECT_EQ(rounded->to_string(), c.expected);
  }
  // Beyond the decimal type: none, never a wrapped figure.
  EXPECT_EQ(to_unit(dec("79228162514264337593543950335"), dec("0.001")), std::nullopt);
  // The value is 2^96 - 1, the largest whole figure a 96-bit decimal holds. Writing it in tenths
  // needs one more digit, so even this coarse unit overflows.
  EXPECT_EQ(to_unit(dec("79228162514264337593543950335"), dec("0.1")), std::nullopt);
}

// Limits are judged on the rounded figure, not on the raw platform weight. 60094 rounds to 60090,
// the highest normal figure, while 60095 rounds to 60100 and is an overload. On the low side -200,
// twenty divisions below zero, is still normal and -210 is not. Centre of zero follows the same
// rule: 4 rounds to 0 and counts, 5 rounds to 10 and does not.
TEST(SimulatorShownOf, ConditionsAndCentreOfZeroOnTheDefaultIndicator) {
  struct Case {
    const char* platform;
    Condition condition;
    bool zero;
  } cases[] = {
      {"60090", Condition::Normal, false}, {"60100", Condition::Overload, false},
      {"60094", Condition::Normal, false}, {"60095", Condition::Overload, false},
      {"-200", Condition::Normal, false},  {"-210", Condition::Underload, false},
      {"4", Condition::Normal, true},      {"5", Condition::Normal, false},
      {"6", Condition::Normal, false},     {"-4", Condition::Normal, true},
      {"0", Condition::Normal, true},
  };
  const Controls controls;
  const Live live;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    // The weight is passed in as an argument, so Live can stay untouched across the cases; it
    // supplies just the tare and the zero offset, both at their defaults here.
    const Shown result = shown_of(controls, live, dec(c.platform), true);
    EXPECT_EQ(result.condition, c.condition);
    EXPECT_EQ(result.zero, c.zero);
    EXPECT_EQ(result.mode, WeightMode::Gross);
    EXPECT_EQ(result.places, 0u);
  }
}

// With a tare held the value becomes gross less tare, 50000 - 14000 = 36000, and the mode turns to
// net, but the zero flag still describes the gross.
TEST(SimulatorShownOf, NetWhileATareIsHeldWithZeroTakenOnTheGross) {
  const Controls controls;
  Live live;
  live.tare = dec("14000");
  Shown result = shown_of(controls, live, dec("50000"), true);
  EXPECT_EQ(result.value.to_string(), "36000");
  EXPECT_EQ(result.mode, WeightMode::Net);
  EXPECT_FALSE(result.zero);
  // A gross of 3 rounds to 0, so the flag is set although the net shown is -14000. A flag taken
  // from the net would be false here.
  result = shown_of(controls, live, dec("3"), false);
  EXPECT_EQ(result.value.to_string(), "-14000");
  EXPECT_TRUE(result.zero);  // the gross is at centre of zero
  // The zero offset is taken off first.
  live.tare.reset();
  live.zero_offset = dec("25");
  // The order matters: 25 - 25 is 0, whereas rounding the platform to 30 before taking off 25
  // would leave 5, which shows as 10.
  result = shown_of(controls, live, dec("25"), true);
  EXPECT_EQ(result.value.to_string(), "0");
  EXPECT_TRUE(result.zero);
}

TEST(SimulatorShownOf, ThreeDecimalsOnABenchScale) {
  // The frame carries no decimal point: 12.505 with three places is sent as the whole number
  // 12505, filled up to six digits.
  const Shown result = shown_of(indicator("30", "0.005"), Live{}, dec("12.5031"), true);
  EXPECT_EQ(result.value.to_string(), "12.505");
  EXPECT_EQ(result.places, 3u);
  EXPECT_EQ(frame(result), "P+012505\r\n");
}

// A figure the six digits cannot carry is an overload (or underload), never a clipped stable weight.
// The digits are those of the value sent: the display's value (net while a tare is held), and the
// gross only in the frame of its own that the gross-tare-net switch adds.
TEST(SimulatorShownOf, AFigureBeyondTheSixDigitsIsOverloadNotClipped) {
  // Max is set well above most of these weights, so it is the width of the digits that trips the
  // condition. With a division of 0.0001, 99.9999 needs 999999 and fits, but 100 needs 1000000 and
  // does not.
  struct Case {
    const char* capacity;
    const char* division;
    const char* platform;
    const char* tare;  // nullptr: none
    // The same 1200 less 600 is run with the switch off and on. With it on, the gross of 1200000
    // counts does not fit its frame and goes out as overload, while the tare and net frames still
    // carry 600000.
    bool gross_tare_net;
    // The condition of the displayed value. It can be normal while the separate gross frame is an
    // overload, so the two are listed apart.
    Condition condition;
    std::vector<std::string> frames;
  } cases[] = {
      {"2000000", "1", "999999", nullptr, false, Condition::Normal, {"P+999999\r\n"}},
      {"2000000", "1", "1000000", nullptr, false, Condition::Overload, {"H+^^^^^^\r\n"}},
      {"2000000", "1", "1500000", nullptr, false, Condition::Overload, {"H+^^^^^^\r\n"}},
      {"600", "0.0001", "99.9999", nullptr, false, Condition::Normal, {"P+999999\r\n"}},
      {"600", "0.0001", "100", nullptr, false, Condition::Overload, {"H+^^^^^^\r\n"}},
      // The net below the digits' reach is an underload.
      {"2000000", "1", "0", "1500000", false, Condition::Underload, {"H-UUUUUU\r\n"}},
      {"2000000", "1", "600000", "1500000", false, Condition::Normal, {"p-900000\r\n"}},
      // A net of six digits is shown and sent though its gross has seven.
      {"1500", "0.001", "1200", "600", false, Condition::Normal, {"p+600000\r\n"}},
      {"1500", "0.001", "1200", "600", true, Condition::Normal,
       {"H+^^^^^^\r\n", "R+600000\r\n", "p+600000\r\n"}},
      {"1500", "0.001", "1500", "400", false, Condition::Overload, {"H+^^^^^^\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.capacity) + " " + c.division + " " + c.platform + (c.tare ? " tare " : "") +
                 (c.tare ? c.tare : "") + (c.gross_tare_net ? " gross-tare-net" : ""));
    Live live;
    if (c.tare) live.tare = dec(c.tare);
    const Controls controls = indicator(c.capacity, c.division, c.gross_tare_net);
    const Shown result = shown_of(controls, live, dec(c.platform), true);
    EXPECT_EQ(result.condition, c.condition);
    // The zero flag is dropped outside the normal range. The case of an empty platform with a tare
    // of 1500000 shows it: the gross is at zero, yet the net is an underload and the flag is
    // false.
    if (c.condition != Condition::Normal) {
      EXPECT_FALSE(result.zero);
    }
    // The controls and Live are the ones given to shown_of; the extra gross and tare frames need
    // them, as the result holds just the displayed value.
    EXPECT_EQ(frames_shown(controls, live, result), c.frames);
  }
}

// A normal frame is a status character, a sign, six digits, CR and LF. The cases show how the
// status is composed: '@' is 0x40 for a moving gross, zero adds 0x04 (D), stable adds 0x10 (P) and
// net adds 0x20 (a backquote), so a stable net at zero is 0x74 (t). Tare adds 0x02, giving B and
// R. Overload and underload both use H, whatever the motion or mode, and are told apart by the
// sign and the filler.
TEST(SimulatorFrame, StatusCharactersSignsAndDigitsByteForByte) {
  struct Case {
    const char* name;
    // The value need not fit the places. frame scales it itself and rounds a leftover half to
    // even, so 2.5 becomes 2 and 3.5 becomes 4, unlike to_unit. Values from shown_of arrive
    // already rounded to the division.
    Shown shown;
    const char* expected;
  } cases[] = {
      {"gross moving", shown("49450", false), "@+049450\r\n"},
      {"gross moving zero", shown("0", false, WeightMode::Gross, true), "D+000000\r\n"},
      {"gross stable", shown("58870", true), "P+058870\r\n"},
      {"gross stable zero", shown("0", true, WeightMode::Gross, true), "T+000000\r\n"},
      {"gross stable negative", shown("-1230", true), "P-001230\r\n"},
      {"net moving", shown("-510", false, WeightMode::Net), "`-000510\r\n"},
      {"net moving zero", shown("-14000", false, WeightMode::Net, true), "d-014000\r\n"},
      {"net stable", shown("36000", true, WeightMode::Net), "p+036000\r\n"},
      {"net stable negative", shown("-58870", true, WeightMode::Net), "p-058870\r\n"},
      {"net stable zero", shown("0", true, WeightMode::Net, true), "t+000000\r\n"},
      {"tare moving", shown("14000", false, WeightMode::Tare), "B+014000\r\n"},
      {"tare stable", shown("14000", true, WeightMode::Tare), "R+014000\r\n"},
      {"three places", shown("12.505", true, WeightMode::Gross, false, 3), "P+012505\r\n"},
      {"largest", shown("999999", true), "P+999999\r\n"},
      {"half to even, down", shown("2.5", true), "P+000002\r\n"},
      {"half to even, up", shown("3.5", true), "P+000004\r\n"},
      {"places beyond the value's", shown("1.5", true, WeightMode::Gross, false, 2), "P+000150\r\n"},
      {"overload", shown("60100", true, WeightMode::Gross, false, 0, Condition::Overload), "H+^^^^^^\r\n"},
      {"underload", shown("-210", true, WeightMode::Net, false, 0, Condition::Underload), "H-UUUUUU\r\n"},
      // Beyond the six digits: sent as overload or underload, never as 999999.
      {"beyond the digits", shown("1000000", true), "H+^^^^^^\r\n"},
      {"beyond the digits at three places", shown("1000", true, WeightMode::Gross, false, 3), "H+^^^^^^\r\n"},
      {"beyond the digits, negative", shown("-1000000", true, WeightMode::Net), "H-UUUUUU\r\n"},
      {"beyond the digits at many places", shown("1", true, WeightMode::Gross, false, 40), "H+^^^^^^\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value too large for the digits becomes an overload or underload here even when its
    // condition says normal, so the check holds for results that did not come from shown_of. At 40
    // places even 1 is too large.
    const std::string bytes = frame(c.shown);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(bytes.size(), std::string(c.expected).size());
  }
  // Every normal frame is 10 bytes.
  EXPECT_EQ(frame(shown("5", true)).size(), 10u);
}

// The frames come in the order gross, tare, net. An overload or underload replaces the whole group
// with one H frame, so a receiver gets no tare frame beside it.
TEST(SimulatorFramesShown, GrossTareAndNetWhenTheSwitchIsOn) {
  struct Case {
    const char* name;
    bool switch_on;
    const char* platform;
    std::vector<std::string> expected;
  } cases[] = {
      {"switch off", false, "50000", {"p+036000\r\n"}},
      {"switch on", true, "50000", {"P+050000\r\n", "R+014000\r\n", "p+036000\r\n"}},
      {"switch on, empty platform", true, "0", {"T+000000\r\n", "R+014000\r\n", "t-014000\r\n"}},
      {"switch on, overload", true, "60100", {"H+^^^^^^\r\n"}},
      {"switch on, underload", true, "-210", {"H-UUUUUU\r\n"}},
  };
  Live live;
  // The tare stays held through all the cases. The overload case therefore also shows that the Max
  // limit applies to the gross: 60100 is over it, although the net would be 46100.
  live.tare = dec("14000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Controls controls = indicator("60000", "10", c.switch_on);
    // On the empty platform both the gross and the net frame report centre of zero (T and t),
    // because the flag is taken from the gross.
    const Shown result = shown_of(controls, live, dec(c.platform), true);
    EXPECT_EQ(frames_shown(controls, live, result), c.expected);
  }
  // Without a tare the switch changes nothing.
  const Controls on = indicator("60000", "10", true);
  EXPECT_EQ(frames_shown(on, Live{}, shown_of(on, Live{}, dec("50000"), true)),
            std::vector<std::string>{"P+050000\r\n"});
}

// press works on the platform and stable fields of Live, so the test sets those first. Two per
// cent of the default Max of 60000 is 1200.
TEST(SimulatorKeys, ZeroOnlyWhenStableAndWithinTwoPerCentOfMax) {
  const Controls controls;
  Live live;
  live.platform = dec("25");
  live.stable = false;
  auto answer = press(controls, live, Key::Zero);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Zero refused: the weight is not stable.");
  // The answer is also left in Live, for a refusal as well as a success, so a screen that reads
  // Live later finds the same sentence.
  EXPECT_EQ(live.message, answer.error());
  EXPECT_TRUE(live.zero_offset.is_zero());

  live.stable = true;
  answer = press(controls, live, Key::Zero);
  ASSERT_TRUE(answer);
  // The sentence gives the rounded figure, 30, while the offset keeps the exact 25. An offset of
  // 30 would leave -5, which rounds to -10 instead of 0.
  EXPECT_EQ(*answer, "Zero set (30 kg taken off).");
  EXPECT_EQ(live.message, *answer);
  EXPECT_EQ(live.zero_offset.to_string(), "25");  // what is really on the platform
  EXPECT_EQ(shown_of(controls, live, dec("25"), true).value.to_string(), "0");

  live.platform = dec("2000");
  answer = press(controls, live, Key::Zero);
  ASSERT_FALSE(answer);
  // The earlier offset still counts: 2000 - 25 is 1975, which is displayed as 1980.
  EXPECT_EQ(answer.error(), "Zero refused: 1980 kg is outside \u00b12% of Max (1200 kg).");
  // A refused key leaves the previous offset in force.
  EXPECT_EQ(live.zero_offset.to_string(), "25");

  // Zero keeps a held tare.
  live.platform = dec("1000");
  live.tare = dec("500");
  answer = press(controls, live, Key::Zero);
  ASSERT_TRUE(answer);
  // The amount is again the figure on display: 1000 less the offset of 25 is 975, rounded to 980.
  // It is the gross, not the net that the held tare would give.
  EXPECT_EQ(*answer, "Zero set (980 kg taken off).");
  EXPECT_EQ(live.tare, dec("500"));
}

// Tare needs a stable weight above zero, while clearing needs neither. The sequence shares one
// Live, so each press starts from what the one before left.
TEST(SimulatorKeys, TareAndClearTare) {
  const Controls controls;
  Live live;
  live.stable = false;
  live.platform = dec("14000");
  auto answer = press(controls, live, Key::Tare);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Tare refused: the weight is not stable.");

  live.stable = true;
  // Stable but empty: the refusal now comes from the weight and not from the motion.
  live.platform = dec("0");
  answer = press(controls, live, Key::Tare);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Tare refused: there is nothing on the platform.");
  EXPECT_EQ(live.tare, std::nullopt);

  live.platform = dec("14000");
  answer = press(controls, live, Key::Tare);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Tare taken: 14000 kg; the indicator now shows NET.");
  EXPECT_EQ(live.message, *answer);
  // The tare taken at 14000 is applied to a later load, which proves that it was stored in Live
  // and not just reported.
  Shown result = shown_of(controls, live, dec("50000"), true);
  EXPECT_EQ(frame(result), "p+036000\r\n");

  live.stable = false;  // Clear Tare is always allowed
  answer = press(controls, live, Key::ClearTare);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Tare cleared; the indicator shows GROSS.");
  EXPECT_EQ(live.tare, std::nullopt);
  result = shown_of(controls, live, dec("50000"), true);
  EXPECT_EQ(result.mode, WeightMode::Gross);

  // Figures carry the places of e.
  Live bench;
  bench.stable = true;
  // 12.5031 is not a multiple of 0.005; the sentence gives the rounded 12.505 with three decimals.
  bench.platform = dec("12.5031");
  answer = press(indicator("30", "0.005"), bench, Key::Tare);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Tare taken: 12.505 kg; the indicator now shows NET.");
}

// The typed figure is rounded to the division before the limits are applied. 60004 becomes 60000,
// which equals Max and is accepted; 60005 becomes 60010 and is refused, and the sentence quotes
// the rounded figure. At the low end 4 becomes 0 and is refused like a typed 0.
TEST(SimulatorPresetTare, SentencesAndTheHeldTare) {
  struct Case {
    const char* typed;
    bool done;
    const char* text;
  } cases[] = {
      {"15003", true, "Tare entered: 15000 kg; the indicator shows NET (gross less 15000 kg)."},
      {"14000", true, "Tare entered: 14000 kg; the indicator shows NET (gross less 14000 kg)."},
      {"60000", true, "Tare entered: 60000 kg; the indicator shows NET (gross less 60000 kg)."},
      {"60004", true, "Tare entered: 60000 kg; the indicator shows NET (gross less 60000 kg)."},
      {"60005", false, "Tare refused: 60010 kg is more than Max (60000 kg)."},
      {"70000", false, "Tare refused: 70000 kg is more than Max (60000 kg)."},
      {"0", false, "Enter the empty vehicle's weight (more than 0 kg)."},
      {"4", false, "Enter the empty vehicle's weight (more than 0 kg)."},
      {"-500", false, "Enter the empty vehicle's weight (more than 0 kg)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh Live for each case, so that a tare accepted earlier cannot make a refused one look
    // held.
    Live live;
    live.stable = false;  // allowed at any time
    const auto answer = preset_tare(Controls{}, live, dec(c.typed));
    EXPECT_EQ(answer.has_value(), c.done);
    // Success and refusal both carry a sentence, one as the value and the other as the error, so
    // one expected text serves for both.
    EXPECT_EQ(answer ? *answer : answer.error(), c.text);
    EXPECT_EQ(live.message, c.text);
    EXPECT_EQ(live.tare.has_value(), c.done);
  }
  Live live;
  ASSERT_TRUE(preset_tare(Controls{}, live, dec("15003")));
  // The held tare is the rounded 15000, not the typed 15003.
  EXPECT_EQ(live.tare->to_string(), "15000");
  EXPECT_EQ(frame(shown_of(Controls{}, live, dec("50000"), true)), "p+035000\r\n");
  // Max written without trailing zeros.
  Live bench;
  const auto refused = preset_tare(indicator("30.000", "0.005"), bench, dec("31"));
  ASSERT_FALSE(refused);
  // The refused figure has the three places of the division, but Max drops its trailing zeros even
  // though it was given as 30.000.
  EXPECT_EQ(refused.error(), "Tare refused: 31.000 kg is more than Max (30 kg).");
}

// Pair holds handles to a shared Live and shared controls. A const Pair can still change them,
// because the constness covers the handles and not what they point to.
TEST(SimulatorPair, KeysGoThroughTheSharedLive) {
  const Pair pair = Pair::make();
  // The values are changed inside the function passed to with, and read back further down through
  // copy, which gives a snapshot.
  pair.live->with([](Live& live) {
    live.stable = true;
    live.platform = dec("14000");
  });
  const auto answer = press(pair, Key::Tare);
  ASSERT_TRUE(answer);
  EXPECT_EQ(pair.live->copy().tare, dec("14000"));
  const auto preset = preset_tare(pair, dec("70000"));
  ASSERT_FALSE(preset);
  EXPECT_EQ(pair.live->copy().message, preset.error());
  // A refused preset replaces the message but leaves the tare taken before it.
  EXPECT_EQ(pair.live->copy().tare, dec("14000"));
  // A copy shares the same values.
  const Pair copy = pair;
  copy.controls->replace(Controls{Indicator{dec("600"), dec("0.001")}, true});
  // The change was made through the copy and is read through the original, so copying a Pair does
  // not detach it.
  EXPECT_EQ(pair.controls->copy().indicator.division.to_string(), "0.001");
}

// The exact figures keep a given seed producing the same run; any change to the shifts or their
// order breaks them.
TEST(SimulatorRng, XorshiftSequenceAndSpread) {
  Rng rng(24301);
  EXPECT_EQ(rng.next(), 25926602212624ull);
  EXPECT_EQ(rng.next(), 14391911299169572250ull);
  EXPECT_EQ(rng.next(), 10294081248534539953ull);
  Rng zero(0);  // 0 counts as 1
  EXPECT_EQ(zero.state(), 1u);
  // Traced from a state of 1: 1 ^ (1 << 13) is 8193, 8193 ^ (8193 >> 7) is 8257, and 8257 ^ (8257
  // << 17) is 1082269761. A state of 0 would stay 0 through those steps, which is why it is
  // replaced.
  EXPECT_EQ(zero.next(), 1082269761ull);
  // A bound of 0 has no valid result and would mean a division by zero in a remainder, so it
  // answers 0.
  EXPECT_EQ(zero.below(0), 0u);
  // The first spread of the default seed: below(2001) is 1930, so 200 x 930 / 1000.
  Rng wobble(24301);
  EXPECT_EQ(wobble.spread(dec("200")), dec("186"));
  for (int k = 0; k < 1000; ++k) {
    // below(2001) gives 0 to 2000, and less 1000 that is -1000 to 1000 thousandths of the
    // amplitude. Both ends can be reached, hence the inclusive bound below.
    const Decimal value = wobble.spread(dec("200"));
    ASSERT_LE(value.abs(), dec("200"));
  }
}

}  // namespace
}  // namespace scale::simulator
