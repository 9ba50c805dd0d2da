// Profiles at one setting: accounting the framer's output, scoring, and the setting's verdict.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "detection/run.h"

namespace brv_weigh::detection::internal {
namespace {

// Turns what a framer cuts from the byte stream into per-profile counts, and those counts into
// scores and a verdict on one serial setting. Bytes enter through push_and_account or
// flush_and_account, whose sink hands each frame and discard to the accounting functions. The
// first frame after a switch is set aside, and the next frame decides whether it counts. score_of,
// ordered_scores and judge read the counters without changing them, so they can run at any moment
// of a scan. reset_for_scan must come before another scan of the same setting, because the
// counters carry over while the framing state must not.
void count_decoded(ProfileAttempt& attempt, const reading::Reading& reading, Instant at, bool from_held) {
  ++attempt.frames;
  ++attempt.decoded;
  if (!attempt.first_counted_at) attempt.first_counted_at = at;
  attempt.last_counted_at = at;
  ++attempt.histogram[class_of(reading)];
  if (!attempt.example || (attempt.example_from_held && !from_held)) {
    attempt.example = reading;
    attempt.example_from_held = from_held;
  }
}

// Only the first failure text is kept, and score_of later shows it as the profile's error.
void count_failed(ProfileAttempt& attempt, std::string failure) {
  ++attempt.frames;
  ++attempt.failed;
  if (!attempt.first_failure) attempt.first_failure = std::move(failure);
}

// The slot is emptied before the reading is counted. weighed() and largest_class() add one for a
// filled slot, so leaving it filled would count the same reading twice.
void count_held(ProfileAttempt& attempt) {
  if (!attempt.held) return;
  HeldReading held = std::move(*attempt.held);
  attempt.held.reset();
  count_decoded(attempt, held.reading, held.at, true);
}

// Whether a held first reading and the next reading look like the same stream: the new frame
// failed or has no weight, or both weights share unit and decimals.
bool held_fits(const reading::Reading& held, const reading::Reading* next) {
  // Without a weight to compare, the held reading gets the benefit of the doubt. The reverse does
  // not hold: a held reading without a weight is refused when the next one has a weight.
  if (next == nullptr || !next->value) return true;
  return held.value && class_of(held) == class_of(*next);
}

void account_discard(ProfileAttempt& attempt, const framing::Discard& discard) {
  using framing::DiscardReason;
  // These three reasons count against the profile at once, even before its first frame.
  if (discard.reason == DiscardReason::Oversized || discard.reason == DiscardReason::BufferFull ||
      discard.reason == DiscardReason::InvalidLength) {
    attempt.discarded += discard.bytes;
    return;
  }
  if (attempt.profile().framing.method.kind() == framing::FramingMethod::Kind::StartEnd) return;
  // Once a frame has been cut since the switch, the framer has found its place, so any further
  // skipped bytes speak against the profile.
  if (attempt.frames_since_switch > 0) {
    attempt.discarded += discard.bytes;
    return;
  }
  attempt.leading_discarded += discard.bytes;
  // Joining a stream in the middle costs some bytes, so up to two maximum frame lengths are
  // forgiven. With max_frame_len 100, leading discards of 190 and 20 bytes make 210: the first is
  // forgiven, the second adds its 20 bytes to discarded.
  if (attempt.leading_discarded > 2 * attempt.profile().framing.max_frame_len) attempt.discarded += discard.bytes;
}

// Returns 2 when the profile names no serial settings, 1 when they agree and 0 when they differ.
// Only 0 lowers the score. Flow control is not compared.
std::uint8_t settings_match(const protocol::Profile& profile, const SerialSettings& setting) {
  if (!profile.serial) return 2;
  const auto& own = *profile.serial;
  return own.baud_rate == setting.baud_rate && own.data_bits == setting.data_bits &&
                 own.stop_bits == setting.stop_bits && own.parity == setting.parity
             ? 1
             : 0;
}

bool has_real_checksum(const protocol::Profile& profile) {
  return profile.checksum && profile.checksum->algorithm.kind() != checksum::Algorithm::Kind::None;
}

}  // namespace

// Two readings share a class when unit and decimals agree, whatever the weight. A missing unit
// becomes -1, so it forms a class of its own instead of joining a real unit.
ReadingClass class_of(const reading::Reading& reading) {
  if (!reading.value) return kNoWeight;
  return {reading.unit ? static_cast<int>(*reading.unit) : -1, reading.value->scale()};
}

// Sums over all classes, including the one for readings without a weight, and takes in a reading
// still held.
std::uint64_t ProfileAttempt::weighed() const {
  std::uint64_t total = held ? 1 : 0;
  for (const auto& [key, count] : histogram) total += count;
  return total;
}

std::uint64_t ProfileAttempt::largest_class() const {
  std::uint64_t largest = 0;
  for (const auto& [key, count] : histogram) {
    const bool with_held = held && class_of(held->reading) == key;
    largest = std::max(largest, count + (with_held ? 1 : 0));
  }
  // A held reading whose class is not in the histogram yet was missed by the loop and forms a
  // class of size one.
  if (held && !histogram.contains(class_of(held->reading))) largest = std::max<std::uint64_t>(largest, 1);
  return largest;
}

std::size_t ProfileAttempt::class_count() const {
  return histogram.size() + (held && !histogram.contains(class_of(held->reading)) ? 1 : 0);
}

// One failed frame, one counted discard or a second reading class is enough to lose this state,
// and judge then withholds Clear from the profile.
bool ProfileAttempt::clean() const {
  return live() && failed_total() == 0 && discarded == 0 && class_count() <= 1;
}

std::optional<Instant::duration> ProfileAttempt::mean_interval() const {
  constexpr std::uint64_t kMaxCounted = std::uint64_t{1} << 32;
  // At least two readings are needed to span an interval, and the upper bound keeps the cast to
  // the signed tick type in range. Five readings from 0 s to 2 s give 2 s / 4 = 500 ms.
  if (decoded < 2 || decoded > kMaxCounted || !first_counted_at || !last_counted_at) return std::nullopt;
  return (*last_counted_at - *first_counted_at) / static_cast<Instant::rep>(decoded - 1);
}

// Prepares a setting for being scanned again. A reading still held is counted first, since the
// next scan's first frame takes over that slot. Frame counts, histogram and counted discards stay,
// so evidence adds up over the phases.
void reset_for_scan(SettingState& setting) {
  for (auto& attempt : setting.attempts) {
    count_held(attempt);
    if (attempt.framer) attempt.framer->reset();
    attempt.hold_first = true;
    attempt.frames_since_switch = 0;
    attempt.leading_discarded = 0;
  }
}

namespace {

// The reading of the calling thread that frames are decoded into: its storage is reused from
// frame to frame, and only a reading that is kept is copied.
reading::Reading& scratch_reading() {
  thread_local reading::Reading reading;
  return reading;
}

// Decodes one frame and decides how it counts. The first frame after a switch may have lost its
// beginning, so it is held or dropped and never counted as a failure. The second frame settles a
// held reading: count_held if it fits, otherwise it is dropped. From then on each frame counts
// directly.
void account_frame(ProfileAttempt& attempt, bytes::ByteView frame, Instant now, std::uint64_t& cut) {
  ++attempt.frames_since_switch;
  ++cut;
  reading::Reading& reading = scratch_reading();
  auto decoded = attempt.pipeline->decode_into(frame, "detection", std::chrono::system_clock::now(), reading);
  // Set for the held first frame too, unlike the counted times, which change only in
  // count_decoded.
  if (decoded) attempt.last_decode_at = now;
  if (attempt.hold_first) {
    attempt.hold_first = false;
    if (decoded) {
      attempt.held = HeldReading{reading, now};
    } else {
      ++attempt.first_frames_dropped;
    }
    return;
  }
  if (attempt.held) {
    if (held_fits(attempt.held->reading, decoded ? &reading : nullptr)) {
      count_held(attempt);
    } else {
      attempt.held.reset();
      ++attempt.first_frames_dropped;
    }
  }
  if (decoded) {
    count_decoded(attempt, reading, now, false);
  } else {
    count_failed(attempt, decoded.error().text());
  }
}

// Accounts each item of one framer call as it is cut.
class AttemptItems final : public framing::FrameSink {
 public:
  AttemptItems(ProfileAttempt& attempt, Instant now, std::uint64_t& cut) : attempt_(attempt), now_(now), cut_(cut) {}
  void on_frame(bytes::ByteView frame) override { account_frame(attempt_, frame, now_, cut_); }
  void on_discard(const framing::Discard& discard) override { account_discard(attempt_, discard); }

 private:
  ProfileAttempt& attempt_;
  const Instant now_;
  std::uint64_t& cut_;
};

}  // namespace

// Requires a framer, which an attempt with a dead_error from preparation does not have. The cut
// counter grows by one for each frame, decoded or not.
void push_and_account(ProfileAttempt& attempt, bytes::ByteView chunk, Instant now, std::uint64_t& cut) {
  AttemptItems items(attempt, now, cut);
  attempt.framer->push(chunk, now, items);
}

void flush_and_account(ProfileAttempt& attempt, Instant now, std::uint64_t& cut) {
  AttemptItems items(attempt, now, cut);
  attempt.framer->flush(now, items);
}

std::uint64_t required_frames(const DetectionRun& run, const protocol::Profile& profile) {
  const bool binary = profile.decoder.kind() == protocol::DecoderConfig::Kind::Binary;
  // A binary layout without a checksum can decode bytes that were never meant for it, so it must
  // show two more frames: with min_frames 3 it needs 5.
  return run.min_frames + (binary && !has_real_checksum(profile) ? 2 : 0);
}

ProfileScore score_of(const DetectionRun& run, const SettingState& setting, const ProfileAttempt& attempt) {
  const auto& profile = attempt.profile();
  ProfileScore score;
  score.profile_id = profile.id;
  score.version = profile.version;
  score.status = profile.status;
  if (attempt.example) {
    score.example = attempt.example;
  } else if (attempt.held) {
    // Falls back to the held reading, so a profile that has seen just one frame can still show an
    // example.
    score.example = attempt.held->reading;
  }
  if (!attempt.live()) {
    score.error = attempt.dead_error;
  } else if (attempt.first_failure) {
    score.error = attempt.first_failure;
  }
  score.frames = attempt.frames_total();
  score.decoded = attempt.decoded_total();
  score.failed = attempt.failed_total();
  score.weighed = attempt.weighed();
  score.largest_class = attempt.largest_class();
  score.settings_match = settings_match(profile, setting.settings);

  const double frames = static_cast<double>(score.frames);
  // A failed frame costs half of what a decoded one earns. 8 decoded and 2 failed out of 10 give
  // (8 - 1) / 10 = 0.7, and the floor at 0 catches failures that outweigh the decoded frames.
  const double quality =
      score.frames == 0 ? 0.0
                        : std::max(0.0, (static_cast<double>(score.decoded) - 0.5 * static_cast<double>(score.failed)) / frames);
  const double consistency =
      score.weighed == 0
          ? 0.0
          : std::min(1.0, static_cast<double>(score.largest_class) / static_cast<double>(score.weighed));
  score.checksummed = has_real_checksum(profile) && score.decoded >= run.min_frames;
  // With quality 0.7, 6 of 8 readings in one class and a checksum, this is 0.9 * 0.7 * 0.75 + 0.1
  // = 0.5725. If the profile's serial settings differ, 0.8 of that is about 0.458, which no longer
  // qualifies.
  const double base = 0.9 * quality * consistency + (score.checksummed ? 0.1 : 0.0);
  // Keeps the checksum bonus from giving points to a profile whose quality or consistency is zero.
  if (quality * consistency == 0) {
    score.score = 0;
  } else {
    score.score = score.settings_match == 0 ? 0.8 * base : base;
  }
  score.qualifies = score.largest_class >= run.min_frames && score.score >= 0.5;
  return score;
}

// Each score is paired with the index of its attempt, so that judge can get back to the attempt
// after sorting. Qualifying profiles come first, even ahead of a higher score that does not
// qualify.
std::vector<std::pair<ProfileScore, std::size_t>> ordered_scores(const DetectionRun& run, const SettingState& setting) {
  std::vector<std::pair<ProfileScore, std::size_t>> scores;
  scores.reserve(setting.attempts.size());
  for (std::size_t i = 0; i < setting.attempts.size(); ++i) {
    scores.emplace_back(score_of(run, setting, setting.attempts[i]), i);
  }
  // Ties keep the attempts' order: the index breaks them, so no temporary buffer is needed.
  std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
    if (a.first.qualifies != b.first.qualifies) return a.first.qualifies;
    if (a.first.score != b.first.score) return a.first.score > b.first.score;
    return a.second < b.second;
  });
  return scores;
}

std::optional<ProfileScore> best_score(const DetectionRun& run, const SettingState& setting) {
  auto scores = ordered_scores(run, setting);
  if (scores.empty()) return std::nullopt;
  return std::move(scores.front().first);
}

// Checks grounds for rejection first, then whether the best profile has enough evidence, then
// whether rivals are too close. The order matters: later steps rely on scores not being empty,
// which the first line ensures.
Judgement judge(const DetectionRun& run, const SettingState& setting, std::optional<std::uint64_t> scan_line_errors) {
  if (setting.attempts.empty()) return {Verdict::NoDecode, {}};
  const std::uint64_t errors = setting.line_errors.value_or(0) + scan_line_errors.value_or(0);

  const bool promising = std::any_of(setting.attempts.begin(), setting.attempts.end(), [](const ProfileAttempt& a) {
    return a.clean() && a.decoded_total() > 0;
  });
  const Judgement provisional{promising ? Verdict::NotEnough : Verdict::NoDecode, {}};
  // A single line error does not reject a setting, and a clean decoding profile outweighs even
  // several. Any error still blocks Clear further down.
  if (!promising && errors >= 2) {
    return {Verdict::Rejected, fmt::format("{} parity, framing or overrun errors", errors)};
  }

  const bool plausible = std::any_of(setting.attempts.begin(), setting.attempts.end(), [](const ProfileAttempt& a) {
    if (!a.live()) return false;
    const auto decoded = a.decoded_total();
    const auto failed = a.failed_total();
    // With decoded frames, up to two failures are always accepted, and beyond that at most two
    // failures per decoded frame. 2 decoded and 4 failed pass, 2 and 5 do not.
    if (decoded > 0) return failed < 3 || decoded * 2 >= failed;
    return failed < 2 && a.discarded < 64;
  });
  const auto scores = ordered_scores(run, setting);
  if (!plausible) {
    const auto& first = scores.front().first;
    return {Verdict::Rejected,
            fmt::format("no profile explains the bytes ({})", first.error ? *first.error : std::string("nothing decodes"))};
  }

  const bool none_decoded = std::none_of(setting.attempts.begin(), setting.attempts.end(),
                                         [](const ProfileAttempt& a) { return a.decoded_total() > 0; });
  if (setting.bytes_received >= 1024 && none_decoded) {
    return {Verdict::Rejected, fmt::format("{} bytes without a single decoded frame", setting.bytes_received)};
  }

  const auto& [best, best_index] = scores.front();
  const ProfileAttempt& best_attempt = setting.attempts[best_index];
  const std::uint64_t best_required = required_frames(run, best_attempt.profile());
  // Every condition here must hold for a final verdict; if one is missing, the setting stays open
  // and more listening can still settle it.
  if (!best.qualifies || !best_attempt.clean() || best.largest_class < best_required || errors != 0) {
    return provisional;
  }
  bool any_close = false;
  bool all_close_strong = true;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    const auto& [other, index] = scores[i];
    // Only qualifying profiles within tie_margin of the best count as rivals; the others cannot
    // hold up a Clear.
    if (!other.qualifies || !(best.score - other.score < run.options.tie_margin)) continue;
    any_close = true;
    const ProfileAttempt& attempt = setting.attempts[index];
    // A rival must have one frame more than it needs before a tie is accepted as real. With 3
    // required, two equal profiles give NotEnough at 3 frames each and SeveralAlike at 4.
    if (!attempt.clean() || other.largest_class <= required_frames(run, attempt.profile())) all_close_strong = false;
  }
  if (!any_close) return {Verdict::Clear, {}};
  if (best.largest_class > best_required && all_close_strong) return {Verdict::SeveralAlike, {}};
  return {Verdict::NotEnough, {}};
}

}  // namespace brv_weigh::detection::internal
