// The simulated indicator: rounding to its interval, what its display shows, its frames and keys.
#include "scale/simulator.h"

#include <fmt/format.h>

namespace scale::simulator {
namespace {

using brv_weigh::decimal::Uint128;

// An exclusive bound: to_unit accepts mantissas up to one less than this.
constexpr Uint128 kMantissaLimit = Decimal::kMantissaLimit;
// Both fixed frames have the length of a weight frame: status character, sign, six places and line
// end. 'H' is 0x48, which has bit 0x08 set; frame does not set that bit for a figure it can send.
constexpr std::string_view kOverloadFrame = "H+^^^^^^\r\n";
constexpr std::string_view kUnderloadFrame = "H-UUUUUU\r\n";

// mantissa / 10^scale; the parts are always valid here.
Decimal fixed(std::uint64_t mantissa, std::uint32_t scale) {
  // Dereferenced without a test, so callers must pass parts that from_parts accepts. fixed(2, 2)
  // is 0.02 and fixed(5, 1) is 0.5.
  return *Decimal::from_parts(mantissa, false, scale);
}

// REQUIRES: k <= 38.
Uint128 power_of_ten(std::uint32_t k) {
  // 10^38 still fits in 128 bits and 10^39 does not, hence the bound on k.
  Uint128 power = 1;
  while (k-- > 0) power *= 10;
  return power;
}

// |value| x 10^places as a whole number (a half to the even neighbour); none above MAX_DIGITS.
std::optional<std::uint64_t> frame_digits(const Decimal& value, std::uint32_t places) {
  Uint128 digits = value.mantissa();
  const std::uint32_t scale = value.scale();
  if (digits == 0) return 0;
  if (scale <= places) {
    if (digits > MAX_DIGITS) return std::nullopt;
    // Testing before the loop and after each step keeps the product small, so it can't overflow.
    // 12.5 at 2 places goes from 125 to 1250.
    for (std::uint32_t k = places - scale; k > 0; --k) {
      digits *= 10;
      if (digits > MAX_DIGITS) return std::nullopt;
    }
  } else {
    const Uint128 divisor = power_of_ten(scale - places);
    const Uint128 rest = digits % divisor;
    digits /= divisor;
    const Uint128 other = divisor - rest;  // rest compared with half the divisor, without overflow
    // At 2 places, 12.345 gives 1234 with rest 5 of 10, a tie, and stays at the even 1234; 12.355
    // gives 1235 and goes up to 1236.
    if (rest > other || (rest == other && (digits & 1) != 0)) ++digits;
  }
  // Needed after the division too: the quotient may be too large, or rounding may have lifted it
  // over the limit.
  if (digits > MAX_DIGITS) return std::nullopt;
  return static_cast<std::uint64_t>(digits);
}

Condition too_large(const Decimal& value) {
  return value.is_negative() ? Condition::Underload : Condition::Overload;
}

// The limits are taken on the gross; the six digits only on the value the display shows (net
// while a tare is held), which is what a send carries. A gross frame sent beside it with the
// gross-tare-net switch is sent as an overload when it alone does not fit (frame).
Condition condition_of(const Indicator& indicator, const Decimal& gross, const Decimal& value,
                       std::uint32_t places) {
  // With capacity 60000 and division 10 the upper limit is 60090, so a gross of 60090 is still
  // normal and 60100 is an overload. Below zero, -200 is normal and -210 an underload.
  const auto nine_e = indicator.division.checked_mul(Decimal::from_int(9));
  const auto over = nine_e ? indicator.capacity.checked_add(*nine_e) : std::nullopt;
  if (over && gross > *over) return Condition::Overload;
  const auto twenty_e = indicator.division.checked_mul(Decimal::from_int(20));
  if (twenty_e && gross < -*twenty_e) return Condition::Underload;
  // A figure the six digits cannot carry is never sent clipped.
  if (!frame_digits(value, places)) return too_large(value);
  return Condition::Normal;
}

std::string_view key_name(Key key) { return key == Key::Zero ? "Zero" : "Tare"; }

// Every key press and tare entry returns through here, so live.message holds the latest outcome,
// refusals included.
util::Result<std::string> answer(Live& live, util::Result<std::string> result) {
  live.message = result ? *result : result.error();
  return result;
}

util::Result<std::string> press_zero(const Controls& controls, Live& live) {
  const Decimal limit = controls.indicator.capacity.mul_rounded(fixed(2, 2)).value_or(controls.indicator.capacity);
  const std::string limit_text = limit.normalized().to_string();
  const auto gross = gross_of(controls, live, live.platform);
  if (!gross || gross->abs() > limit) {
    const std::string figure = gross ? gross->to_string() : live.platform.to_string();
    return util::fail(fmt::format("Zero refused: {} kg is outside \u00b12% of Max ({} kg).", figure, limit_text));
  }
  // Stores the unrounded load, so the same load then reads exactly 0. With division 10 and no
  // earlier offset, a load of 123 is reported as 120 taken off while the offset becomes 123.
  live.zero_offset = live.platform;
  return fmt::format("Zero set ({} kg taken off).", gross->to_string());
}

util::Result<std::string> press_tare(const Controls& controls, Live& live) {
  const auto gross = gross_of(controls, live, live.platform);
  if (!gross || *gross <= Decimal{}) return util::fail("Tare refused: there is nothing on the platform.");
  // Takes the rounded gross, so the net of the same load is exactly 0. gross_of ignores a held
  // tare, so a second press replaces the tare with the full gross and does not add to it.
  live.tare = *gross;
  return fmt::format("Tare taken: {} kg; the indicator now shows NET.", gross->to_string());
}

}  // namespace

Indicator default_indicator() { return Indicator{Decimal::from_int(60000), Decimal::from_int(10)}; }

std::uint64_t Rng::next() {
  // A xorshift generator: equal starting states give equal sequences. The state must not start at
  // 0, because shifts and xors of 0 stay 0.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return state_;
}

std::uint64_t Rng::below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

Decimal Rng::spread(const Decimal& amplitude) {
  // below(2001) gives 0 to 2000, so steps runs from -1000 to 1000; the cast comes first so that
  // the subtraction is signed.
  const auto steps = static_cast<std::int64_t>(below(2001)) - 1000;
  // Steps are thousandths of the amplitude: amplitude 15 with steps -400 gives -6000, then -6. A
  // product that can't be represented gives no spread.
  const auto scaled = amplitude.mul_rounded(Decimal::from_int(steps));
  if (!scaled) return Decimal{};
  return scaled->mul_rounded(fixed(1, 3)).value_or(Decimal{});
}

SimPort port() {
  return SimPort{
      .path = fmt::format("{}{}", PORT_PREFIX, PORT_NAME),
      .name = std::string(PORT_NAME),
      .manufacturer = "Dravenley",
      .product = std::string(LABEL),
      .description = std::string(LABEL),
      .vid = 0xFFFF,
      .pid = 0x0001,
      .serial_number = "SIMULATOR",
      .location = std::nullopt,
      .interface = "virtual",
      .warning = std::nullopt,
  };
}

// Rounds to the nearest multiple of the unit, halves away from zero, and returns it with the
// unit's scale: with unit 10, 14 gives 10, 15 gives 20 and -15 gives -20. Only magnitudes are
// computed; the sign is put back at the end. A unit of 0 or less leaves the value unchanged.
std::optional<Decimal> to_unit(const Decimal& value, const Decimal& unit) {
  if (unit <= Decimal{}) return value;
  const Uint128 unit_mantissa = unit.mantissa();
  const Uint128 value_mantissa = value.mantissa();
  Uint128 quotient = 0;
  bool round_up = false;
  if (value.scale() <= unit.scale()) {
    // value / unit = value_mantissa x 10^k / unit_mantissa, one digit of k at a time.
    quotient = value_mantissa / unit_mantissa;
    Uint128 rest = value_mantissa % unit_mantissa;
    for (std::uint32_t k = unit.scale() - value.scale(); k > 0; --k) {
      // Tested before the multiplication so that the quotient can't outgrow 128 bits. For 7 in
      // units of 0.5, 7 / 5 gives 1 rest 2, and the next digit gives 14 rest 0, so the result is
      // 7.0.
      if (quotient >= kMantissaLimit) return std::nullopt;
      rest *= 10;
      quotient = quotient * 10 + rest / unit_mantissa;
      rest %= unit_mantissa;
    }
    // Means 2 x rest >= unit_mantissa, without the doubling.
    round_up = rest >= unit_mantissa - rest;
  } else {
    // value / unit = value_mantissa / (10^k x unit_mantissa): divide by 10^k, then by the unit;
    // the remainder is rest_low + 10^k x rest_high, compared with half of 10^k x unit_mantissa.
    const Uint128 power = power_of_ten(value.scale() - unit.scale());
    const Uint128 whole = value_mantissa / power;
    const Uint128 rest_low = value_mantissa % power;
    quotient = whole / unit_mantissa;
    const Uint128 rest_high = whole % unit_mantissa;
    // rest_low is less than one step of rest_high, so it can matter only when twice rest_high is 1
    // short of the unit. For 12.5 in units of 5, whole is 12, rest_high 2 and rest_low 5: 5 - 4 is
    // 1 and 2 x 5 reaches 10, so it rounds up to 15. For 12.4, 8 stays below 10 and the result is
    // 10.
    if (2 * rest_high >= unit_mantissa) {
      round_up = true;
    } else if (unit_mantissa - 2 * rest_high == 1) {
      round_up = 2 * rest_low >= power;
    }
  }
  if (round_up) ++quotient;
  // Tests the product by division, so it can't overflow first; a quotient of 0 is let through to
  // avoid dividing by it.
  if (quotient != 0 && unit_mantissa > (kMantissaLimit - 1) / quotient) return std::nullopt;
  return Decimal::from_parts(quotient * unit_mantissa, value.is_negative(), unit.scale());
}

std::optional<Decimal> gross_of(const Controls& controls, const Live& live, const Decimal& platform) {
  // The offset comes off before rounding: load 123 with offset 4 gives 119 and then 120. Rounding
  // first would give 116, which is not a multiple of the division.
  const auto off_zero = platform.checked_sub(live.zero_offset);
  if (!off_zero) return std::nullopt;
  return to_unit(*off_zero, controls.indicator.division);
}

Shown shown_of(const Controls& controls, const Live& live, const Decimal& platform, bool stable) {
  const Indicator& indicator = controls.indicator;
  Shown shown;
  shown.stable = stable;
  shown.places = indicator.division.scale();
  shown.mode = live.tare ? WeightMode::Net : WeightMode::Gross;
  const auto gross = gross_of(controls, live, platform);
  if (!gross) {
    // No gross means the figure can't be represented, so only its direction is known. shown.value
    // keeps its default, and frame does not read it in these conditions.
    shown.condition = platform > live.zero_offset ? Condition::Overload : Condition::Underload;
    return shown;
  }
  shown.value = *gross;
  if (live.tare) {
    const auto net = gross->checked_sub(*live.tare);
    if (!net) {
      shown.condition = *gross > *live.tare ? Condition::Overload : Condition::Underload;
      return shown;
    }
    shown.value = *net;
  }
  shown.condition = condition_of(indicator, *gross, shown.value, shown.places);
  const auto half_e = indicator.division.checked_mul(fixed(5, 1));
  // Judged on the gross, so a net of 0 with a loaded platform does not count as zero. The gross is
  // already rounded: with division 10, an offset-free load of 4 becomes 0 and passes, while 5
  // becomes 10 and fails.
  shown.zero = shown.condition == Condition::Normal && half_e && gross->abs() <= *half_e;
  return shown;
}

std::string frame(const Shown& shown) {
  if (shown.condition == Condition::Overload) return std::string(kOverloadFrame);
  if (shown.condition == Condition::Underload) return std::string(kUnderloadFrame);
  const auto digits = frame_digits(shown.value, shown.places);
  // A figure marked Normal can still be too long, such as the gross that frames_shown adds to a
  // net.
  if (!digits) return std::string(too_large(shown.value) == Condition::Overload ? kOverloadFrame : kUnderloadFrame);
  // The bits add up to one printable character: a stable net is 0x40 + 0x10 + 0x20 = 0x70, 'p'. A
  // stable net of 12.50 at 2 places is sent as "p+001250"; the point is left out, so a reader must
  // know the places.
  unsigned status = 0x40;
  if (shown.stable) status |= 0x10;
  if (shown.zero) status |= 0x04;
  if (shown.mode == WeightMode::Net) status |= 0x20;
  if (shown.mode == WeightMode::Tare) status |= 0x02;
  return fmt::format("{}{}{:06}\r\n", static_cast<char>(status), shown.value.is_negative() ? '-' : '+', *digits);
}

std::uint32_t places_of_frame(const Live& live, std::string_view frame_text) {
  while (!frame_text.empty() && (frame_text.back() == '\n' || frame_text.back() == '\r')) frame_text.remove_suffix(1);
  // Newest first, because the same text may have been sent with different places before the
  // division changed. Entries in live.sent must be stored without their line end to match.
  for (auto it = live.sent.rbegin(); it != live.sent.rend(); ++it) {
    if (it->text == frame_text) return it->places;
  }
  return live.places;
}

std::vector<std::string> frames_shown(const Controls& controls, const Live& live, const Shown& shown) {
  if (live.tare && controls.send_gross_tare_net && shown.condition == Condition::Normal) {
    // The gross is rebuilt from net and tare, so the three frames agree: net 3000 and tare 2000
    // send 5000, 2000 and 3000, in that order. If the sum can't be represented, only the net is
    // sent.
    if (const auto gross_value = shown.value.checked_add(*live.tare)) {
      const Shown gross{*gross_value, shown.stable, Condition::Normal, WeightMode::Gross, gross_value->is_zero(),
                        shown.places};
      const Shown tare{*live.tare, shown.stable, Condition::Normal, WeightMode::Tare, false, shown.places};
      return {frame(gross), frame(tare), frame(shown)};
    }
  }
  return {frame(shown)};
}

util::Result<std::string> press(const Controls& controls, Live& live, Key key) {
  // Handled before the stability test, so a tare can be cleared while the weight is moving.
  if (key == Key::ClearTare) {
    live.tare.reset();
    return answer(live, std::string("Tare cleared; the indicator shows GROSS."));
  }
  if (!live.stable) return answer(live, util::fail(fmt::format("{} refused: the weight is not stable.", key_name(key))));
  return answer(live, key == Key::Zero ? press_zero(controls, live) : press_tare(controls, live));
}

util::Result<std::string> preset_tare(const Controls& controls, Live& live, const Decimal& value) {
  const Indicator& indicator = controls.indicator;
  const auto tare = to_unit(value, indicator.division);
  const std::string tare_text = tare ? tare->to_string() : value.to_string();
  // The limit applies to the rounded tare. When rounding gave no result, the sign decides: a
  // positive value is too large, and a negative one falls through to the next refusal.
  if (!tare ? !value.is_negative() : *tare > indicator.capacity) {
    return answer(live, util::fail(fmt::format("Tare refused: {} kg is more than Max ({} kg).", tare_text,
                                               indicator.capacity.normalized().to_string())));
  }
  // Also refuses small entries that round to nothing: with division 10, 4 becomes 0.
  if (!tare || *tare <= Decimal{}) return answer(live, util::fail("Enter the empty vehicle's weight (more than 0 kg)."));
  live.tare = *tare;
  return answer(live, fmt::format("Tare entered: {} kg; the indicator shows NET (gross less {} kg).", tare_text,
                                  tare_text));
}

Pair Pair::make(Controls controls) {
  // Both halves are held by shared pointers, so copies of a Pair act on the same indicator.
  return Pair{std::make_shared<util::Guarded<Controls>>(std::move(controls)), std::make_shared<util::Guarded<Live>>()};
}

util::Result<std::string> press(const Pair& pair, Key key) {
  // Working on a copy means the controls are not held while the live state is in use, and one
  // press sees one set of controls throughout.
  const Controls controls = pair.controls->copy();
  return pair.live->with([&](Live& live) { return press(controls, live, key); });
}

util::Result<std::string> preset_tare(const Pair& pair, const Decimal& value) {
  const Controls controls = pair.controls->copy();
  // The check and the change happen inside one with call, so no other holder of the pair can alter
  // the live state between them.
  return pair.live->with([&](Live& live) { return preset_tare(controls, live, value); });
}

}  // namespace scale::simulator
