/*
 * Decides whether a reading may be recorded, and works out the tare and gross behind an
 * indicator's net. The caller computes freshness first and passes it to the refusal rules, which
 * run in a fixed order and end with the jurisdiction's own. Sums and comparisons stay in decimal,
 * and doubles appear only in the final result.
 */
#include "scale/legal.h"

#include <charconv>
#include <fmt/format.h>

namespace scale::legal {

namespace {

using parser::ReadingState;
using parser::WeightMode;

double to_double(const brv_weigh::Decimal& value) {
  const std::string text = value.to_string();
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

// Unsigned subtraction would wrap to a huge age for a later stamp, so that case gives 0: now 1000
// and then 1500 is age 0.
std::uint64_t age(std::uint64_t now_ms, std::uint64_t then_ms) { return now_ms < then_ms ? 0 : now_ms - then_ms; }

// One of the two ages is always 0, so together they bound the gap in either direction: stamps
// 10000 and 12000 match, 10000 and 12001 do not. A match also guarantees that the frame's `kg` is
// set.
bool goes_with(const runner::Reading& frame, const runner::Reading& net) {
  return frame.state == ReadingState::weight && frame.kg && age(frame.at_ms, net.at_ms) <= BLOCK_MS &&
         age(net.at_ms, frame.at_ms) <= BLOCK_MS;
}

}  // namespace

bool is_fresh(const runner::Reading& reading, const runner::DeviceStatus& status, std::uint64_t stale_ms,
              std::uint64_t now_ms) {
  std::optional<std::uint64_t> heard = status.last_valid_ms;
  // With a limit of 3000, a last weight at 1000 and a last frame at 9000, an overload at 10000
  // passes this test but a weight does not.
  if (reading.state != ReadingState::weight && status.last_rx_ms) {
    heard = heard ? std::max(*heard, *status.last_rx_ms) : *status.last_rx_ms;
  }
  if (!heard || age(now_ms, *heard) > stale_ms) return false;
  if (status.state != runner::ConnState::connected && status.state != runner::ConnState::receiving) return false;
  // A device that is still sending does not make an old reading fresh, so the reading's own age is
  // checked too.
  return age(now_ms, reading.at_ms) <= stale_ms;
}

std::optional<std::string> refuse(const runner::Reading& reading, Purpose purpose, bool fresh,
                                  const JurisdictionProfile& profile) {
  if (!fresh) return std::string(NOT_FRESH);
  switch (reading.state) {
    case ReadingState::overload: return std::string(OVERLOAD);
    case ReadingState::underload: return std::string(UNDERLOAD);
    case ReadingState::error:
      return fmt::format("The indicator reports an error{}. Clear it on the indicator, then weigh again.",
                         reading.error_code ? fmt::format(" (error {})", *reading.error_code) : std::string());
    case ReadingState::weight: break;
  }
  if (!reading.value || !reading.unit) return std::string(NO_WEIGHT);
  if (!reading.stable) return std::string(SETTLING);
  // An unknown mode passes for a platform weight, but the net purpose below demands an explicit
  // net.
  if (purpose == Purpose::platform && reading.mode == WeightMode::net) return std::string(SHOWS_NET);
  if (purpose == Purpose::platform && reading.mode == WeightMode::tare) return std::string(SHOWS_TARE);
  if (purpose == Purpose::net && reading.mode != WeightMode::net) return std::string(NOT_NET);
  // The jurisdiction sees only readings that passed the rules above, so value and unit are
  // present.
  return profile.refuse(reading);
}

util::Result<IndicatorWeights> indicator_weights(const runner::Reading& net, const std::optional<runner::Reading>& tare,
                                                 const std::optional<runner::Reading>& gross) {
  if (!tare || !goes_with(*tare, net)) return util::fail(std::string(NO_TARE_SENT));
  if (!net.kg || !tare->kg) return util::fail(std::string(NO_WEIGHT));
  if (tare->kg->is_negative()) return util::fail(std::string(TARE_BELOW_ZERO));
  const std::optional<brv_weigh::Decimal> sum = net.kg->checked_add(*tare->kg);
  if (!sum) return util::fail(std::string(NO_WEIGHT));
  // A gross outside the time limit is ignored, not refused; the sum then stands in for it.
  const bool gross_sent = gross && goes_with(*gross, net);
  // The comparison has no tolerance: net 10.00 plus tare 2.50 against a gross of 12.51 is refused.
  if (gross_sent && !(*gross->kg == *sum)) {
    return util::fail(fmt::format("The indicator's gross ({} kg) is not its net plus its tare ({} kg). Weigh again.",
                                  gross->kg->to_string(), sum->to_string()));
  }
  IndicatorWeights weights;
  weights.tare = *tare->kg_f64();
  weights.gross = gross_sent ? *gross->kg_f64() : to_double(*sum);
  weights.raw = gross_sent ? fmt::format("{} | {} | {}", gross->raw, tare->raw, net.raw)
                           : fmt::format("{} | {}", tare->raw, net.raw);
  return weights;
}

}  // namespace scale::legal
