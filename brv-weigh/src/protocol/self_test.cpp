// The self-test of one sample: a fresh framer cuts its bytes, the pipeline decodes the one frame,
// and the reading is compared with the sample's expectation.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brv_weigh/framing.h"
#include "brv_weigh/protocol/registry.h"

namespace brv_weigh::protocol {
namespace {

using reading::Reading;

// These tables are indexed by the enumeration's numeric value, so their order has to follow the
// enumerators; reordering either side changes the reported names without any compile error.
constexpr std::string_view kUnitTexts[] = {"Mg", "G", "Kg", "Tonne", "Lb", "Oz"};
constexpr std::string_view kModeTexts[] = {"Gross", "Net", "Tare", "Unknown"};
constexpr std::string_view kStatusTexts[] = {"Normal", "Overload", "Underload", "DeviceError"};

// Nothing checks the range: value must be below N, so a new enumerator needs its table entry too.
template <class E, std::size_t N>
std::string_view text_of(const std::string_view (&texts)[N], E value) {
  return texts[static_cast<std::size_t>(value)];
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string weight_text(const std::optional<Decimal>& weight) { return weight ? weight->to_string() : "nothing"; }

// Keeps only the number; whatever else the Weight holds takes no part in the comparison.
std::optional<Decimal> weight_of(const std::optional<reading::Weight>& weight) {
  if (!weight) return std::nullopt;
  return weight->value;
}

// The frames the framer cuts from the sample: all of one push at `now` and one flush after it.
error::Result<std::vector<bytes::Bytes>> cut_frames(const framing::FramingConfig& config, bytes::ByteView sample,
                                                    Instant now) {
  auto framer = framing::Framer::create(config);
  if (!framer) return std::unexpected(std::move(framer).error());
  // The flush must come later than the push, and for silence framing later than the whole gap, so
  // that the last frame counts as ended. A gap of 50 ms puts the flush 51 ms after now. No real
  // waiting happens, as the times are only passed in.
  auto flush_at = now + std::chrono::milliseconds(1);
  if (const auto* gap = config.method.get_if<framing::FramingMethod::SilenceGap>()) {
    flush_at += saturating_millis(gap->gap_ms);
  }
  std::vector<bytes::Bytes> frames;
  // Items that are not frames are dropped, so they do not count towards the one frame a sample
  // must give.
  const auto keep_frames = [&frames](std::vector<framing::FramerItem> items) {
    for (auto& item : items) {
      if (auto* frame = std::get_if<framing::Frame>(&item)) frames.push_back(std::move(frame->bytes));
    }
  };
  keep_frames(framer->push(sample, now));
  keep_frames(framer->flush(flush_at));
  return frames;
}

// Gathers every mismatch instead of stopping at the first, so one failed sample reports all its
// differing fields together.
class Comparison {
 public:
  void weight(std::string_view label, const std::optional<Decimal>& expected, const std::optional<Decimal>& got) {
    // An expectation left out is not checked. One that is set but meets a missing weight is a
    // mismatch, shown as "nothing".
    if (!expected) return;
    if (!got || !got->identical(*expected)) mismatch(label, expected->to_string(), weight_text(got));
  }
  void mismatch(std::string_view label, std::string_view expected, std::string_view got) {
    mismatches_.push_back(fmt::format("{}: expected {}, got {}", label, expected, got));
  }
  // No value means success. Otherwise the texts are joined, as in "zero: expected true, got false;
  // negative: expected false, got true".
  std::optional<std::string> verdict() const {
    if (mismatches_.empty()) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < mismatches_.size(); ++i) text += (i > 0 ? "; " : "") + mismatches_[i];
    return text;
  }

 private:
  std::vector<std::string> mismatches_;
};

// Checks only what the sample states, so an expectation with nothing set accepts any reading.
std::optional<std::string> compare(const Expectation& expect, const Reading& reading) {
  Comparison check;
  check.weight("value", expect.value, reading.value);
  // An empty expect.value already means "not checked", so a reading that must have no value needs
  // this separate switch.
  if (expect.no_value && reading.value) check.mismatch("value", "nothing", reading.value->to_string());
  check.weight("gross", expect.gross, weight_of(reading.gross));
  check.weight("net", expect.net, weight_of(reading.net));
  check.weight("tare", expect.tare, weight_of(reading.tare));
  if (expect.unit && reading.unit != expect.unit) {
    check.mismatch("unit", reading::name(*expect.unit),
                   reading.unit ? fmt::format("Some({})", text_of(kUnitTexts, *reading.unit)) : "None");
  }
  if (expect.mode && reading.mode != *expect.mode) {
    check.mismatch("mode", text_of(kModeTexts, *expect.mode), text_of(kModeTexts, reading.mode));
  }
  if (expect.stable) {
    // Unknown stability stays empty and so equals neither true nor false: a sample expecting
    // stable = false fails on it, with "got None".
    std::optional<bool> stable;
    if (reading.stability != reading::Stability::Unknown) stable = reading.stability == reading::Stability::Stable;
    if (stable != expect.stable) {
      check.mismatch("stable", bool_text(*expect.stable), stable ? fmt::format("Some({})", bool_text(*stable)) : "None");
    }
  }
  if (expect.status && reading.status.kind != *expect.status) {
    check.mismatch("status", text_of(kStatusTexts, *expect.status), text_of(kStatusTexts, reading.status.kind));
  }
  if (expect.zero && reading.flags.zero != *expect.zero) {
    check.mismatch("zero", bool_text(*expect.zero), bool_text(reading.flags.zero));
  }
  if (expect.negative && reading.flags.negative != *expect.negative) {
    check.mismatch("negative", bool_text(*expect.negative), bool_text(reading.flags.negative));
  }
  return check.verdict();
}

}  // namespace

// Returns nothing when the sample passes and the failure text otherwise. An index outside the
// samples makes at() throw.
std::optional<std::string> test_sample(const Pipeline& pipeline, std::size_t index, Instant now, WallTime wall_now) {
  const Sample& sample = pipeline.profile().samples.at(index);
  auto frames = cut_frames(pipeline.profile().framing, sample.frame, now);
  // A framing section that gives no framer fails the sample even when it expects rejection.
  if (!frames) return fmt::format("framer: {}", frames.error().text());
  // Cutting no frame at all counts as a rejection. Two or more frames do not: they fall to the
  // next check and fail even a sample that expects rejection.
  if (frames->empty() && sample.expect.rejected) return std::nullopt;
  if (frames->size() != 1) return fmt::format("the sample cut into {} frames, expected exactly one", frames->size());

  auto reading = pipeline.decode(frames->front(), "self-test", wall_now);
  if (!reading) {
    if (sample.expect.rejected) return std::nullopt;
    return reading.error().text();
  }
  // The frame decoded although it should have been refused; this fails even when the reading
  // carries no value.
  if (sample.expect.rejected) {
    return fmt::format("expected rejection, got a reading {}",
                       reading->value ? fmt::format("Some({})", reading->value->to_string()) : "None");
  }
  return compare(sample.expect, *reading);
}

}  // namespace brv_weigh::protocol
