// Scanning one setting: switch the port, listen (and probe), feed every profile, judge.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "detection/run.h"

namespace brv_weigh::detection::internal {
namespace {

using namespace std::chrono_literals;
using Duration = Instant::duration;

constexpr std::size_t kReadChunk = 512;
constexpr Duration kMaxReadWait = 50ms;
constexpr Duration kMinReadWait = 1ms;
constexpr Duration kMaxSettle = 600ms;
constexpr Duration kResendGap = 10ms;
constexpr Duration kPendingGrace = 50ms;
constexpr Duration kUnknownInterval = 5s;
constexpr Duration kIntervalSlack = 200ms;
constexpr std::uint64_t kMinProbeWaitMs = 20;
constexpr std::uint64_t kMaxReadLimit = 65'536;

Duration seconds_as_duration(double seconds) {
  // Converting a floating value beyond the integer range is undefined, so the limit is compared in
  // seconds before the cast.
  const double limit = std::chrono::duration<double>(Duration::max()).count();
  if (seconds >= limit) return Duration::max();
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

Instant earlier(Instant a, Instant b) { return std::min(a, b); }

// The verdicts that end a scan early. NotEnough and NoDecode leave it listening, since more bytes
// can still change them.
bool decisive(Verdict verdict) {
  return verdict == Verdict::Clear || verdict == Verdict::SeveralAlike || verdict == Verdict::Rejected;
}

// `t0 + d` without running past the largest instant.
Instant after(Instant t0, Duration d) {
  // The test is made on the distance left, because adding first could already overflow.
  if (d > Instant::max() - t0) return Instant::max();
  return t0 + d;
}

std::uint64_t millis(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t line_error_delta(const transport::LineErrorCounts& before, const transport::LineErrorCounts& now) {
  // Each counter is compared by itself, and one that went backwards counts as 0: framing 5 to 3
  // and parity 1 to 4 give 3, not 1.
  const auto diff = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
  return diff(before.framing, now.framing) + diff(before.parity, now.parity) + diff(before.overrun, now.overrun);
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The probes of one scan: each is sent, then waited on; an answered probe is sent again (at
// least 10 ms apart) up to the scan's number of sends.
class ProbeSchedule {
 public:
  // The probe list is kept by reference and must outlive the schedule.
  ProbeSchedule(const std::vector<PlannedProbe>& probes, std::uint64_t sends) : probes_(probes), max_sends_(sends) {}

  bool active() const { return index_ < probes_.size(); }
  const PlannedProbe& current() const { return probes_[index_]; }
  std::optional<Instant> hold_until() const { return hold_until_; }
  const std::optional<Probe>& answered() const { return answered_; }

  // Whether the current probe is to be written now.
  bool due(Instant now, std::uint64_t frames_cut) {
    if (!active()) return false;
    if (!sent_) return true;
    // frames_cut keeps growing across the setting's scans, so an answer shows only as growth since
    // the snapshot taken at the last send.
    if (frames_cut > cut_at_send_) {  // answered
      observe(frames_cut);
      if (sends_ >= max_sends_) {
        index_ = probes_.size();
        return false;
      }
      // An answered probe is repeated without waiting out its full time: an answer after 4 ms
      // allows the next send 10 ms after the previous one.
      return now - last_send_ >= kResendGap;
    }
    // No frame came within the wait, so the next probe takes over and is due in this same call.
    // After the last probe, active() turns false and the scan is left to its ordinary end.
    if (now - last_send_ >= current().wait) {
      ++index_;
      sent_ = false;
      sends_ = 0;
      return active();
    }
    return false;
  }

  void sent(Instant now, std::uint64_t frames_cut) {
    sent_ = true;
    // index_ may move on before the answer arrives, even at the end of this method, so the probe
    // that was sent is remembered separately.
    last_sent_ = index_;
    ++sends_;
    last_send_ = now;
    cut_at_send_ = frames_cut;
    // listen() moves its end out to this instant, so a probe sent late in the scan still gets its
    // full wait.
    hold_until_ = after(now, current().wait);
    if (sends_ >= max_sends_) index_ = probes_.size();  // probing ends with the last send
  }

  // Notes the answer as soon as a frame is cut after a send, where the frame is cut: the read
  // that brings the first answer may also bring the frames that end the scan. The wait for the
  // answer ends with it.
  void observe(std::uint64_t frames_cut) {
    // Without a send or a new frame this does nothing, so it can be called after every read. A
    // late answer is credited to the latest probe sent.
    if (!last_sent_ || frames_cut <= cut_at_send_) return;
    answered_ = probes_[*last_sent_].probe;
    hold_until_.reset();
  }

 private:
  const std::vector<PlannedProbe>& probes_;
  const std::uint64_t max_sends_;
  std::size_t index_ = 0;
  bool sent_ = false;
  std::uint64_t sends_ = 0;
  Instant last_send_{};
  std::uint64_t cut_at_send_ = 0;
  std::optional<std::size_t> last_sent_;  // the probe of the last send
  std::optional<Instant> hold_until_;
  std::optional<Probe> answered_;
};

// One scan of one setting, used once. run() switches the port, listen() feeds each read to all
// live framers until a verdict, an error or a limit ends it, and conclude() turns the result into
// a code. Each path leaves through finish(), so each scan adds one record and one event. setting_
// refers into run.settings, which must not be resized meanwhile.
class Scan {
 public:
  Scan(DetectionRun& run, std::size_t index, std::uint8_t phase, Duration duration,
       const std::vector<PlannedProbe>& probes)
      : run_(run), setting_(run.settings[index]), phase_(phase), duration_(duration), probes_(probes) {
    record_.settings = setting_.settings;
    record_.phase = phase;
  }

  std::uint8_t run() {
    // This is set before anything can stop the scan, so a setting whose port fails still counts as
    // tried. listen() also relies on it when it counts the tried settings.
    setting_.tried = true;
    run_.emit({.kind = DetectionProgress::Kind::SettingStarted, .phase = phase_, .settings = setting_.settings});
    if (!run_.check_stop()) return finish(kScanUndecided, "detection stopped");
    if (auto failed = switch_port()) return finish(kScanPortFailure, *failed);
    listen();
    return conclude();
  }

 private:
  // Switches the port; a failure's text, or nothing.
  std::optional<std::string> switch_port() {
    const auto& s = setting_.settings;
    // The bits of one character on the wire: a start bit, data, stop and an optional parity bit. 8
    // data bits without parity and 7 with it, each with one stop bit, both make 10.
    const unsigned bits = 1u + s.data_bits + s.stop_bits + (s.parity != protocol::Parity::None ? 1u : 0u);
    // A rate of 0 is raised to 1 to avoid dividing by zero. Ten bits at 9600 baud take about 1.04
    // ms.
    const double char_seconds = static_cast<double>(bits) / static_cast<double>(std::max<std::uint32_t>(s.baud_rate, 1));
    // The drain's longest single read is three character times or the configured settle time,
    // whichever is longer. At 300 baud with 10 bits per character, three characters take 100 ms.
    const Duration read_cap = std::max(seconds_as_duration(3 * char_seconds),
                                       Duration(saturating_millis(run_.options.timing.switch_settle_ms)));
    // The drain should outlast one frame of the largest length in transit at the new speed. With a
    // read cap of 30 ms, 64 bytes at 9600 baud and 10 bits per character give about 97 ms; slow
    // lines are held to kMaxSettle.
    const double settle_seconds = std::chrono::duration<double>(read_cap).count() +
                                  char_seconds * static_cast<double>(run_.largest_frame_len);
    settle_ = std::min(seconds_as_duration(settle_seconds), kMaxSettle);
    auto switched = run_.stream.switch_settings(s, read_cap, settle_);
    if (!switched) {
      setting_.error = switched.error().text();
      return setting_.error;
    }
    if (run_.stream.transport() == nullptr) return std::string("no open transport");
    if (*switched == PortStream::Switched::InPlace) {
      ++run_.switched_in_place;
    } else {
      ++run_.reopened;
      record_.reopened = true;
    }
    return std::nullopt;
  }

  void listen() {
    transport::Transport& port = *run_.stream.transport();
    // The counters are read as a baseline, so errors from before this scan are not charged to it.
    // If the port gives no counts, scan_line_errors_ stays unset rather than 0.
    const auto before = port.line_errors();
    reset_for_scan(setting_);

    // The profile that needs the most frames sets the number of sends, with two to spare, so that
    // a device answering one frame per probe can satisfy it.
    std::uint64_t largest_required = run_.min_frames;
    for (const auto& attempt : setting_.attempts) {
      largest_required = std::max(largest_required, required_frames(run_, attempt.profile()));
    }
    ProbeSchedule schedule(probes_, largest_required + 2);

    // The time starts after the switch, so settling uses up none of the listening time and is not
    // in scan_time_.
    t0_ = run_.now();
    Instant end = earlier(after(t0_, duration_), run_.deadline);
    // Neither extension limit may fall below the planned duration, even when the configured value
    // is shorter.
    const Instant follow_end = after(t0_, std::max(duration_, Duration(saturating_millis(run_.options.timing.max_follow_ms))));
    const Instant extended_end = after(t0_, std::max(duration_, Duration(saturating_millis(run_.options.timing.extended_ms))));
    const std::uint64_t read_limit = std::min<std::uint64_t>(run_.options.limits.max_bytes, kMaxReadLimit);
    // The current setting is already marked as tried, so a count of 1 means that it is the first.
    // Otherwise some setting must have received bytes before silence here is worth a longer wait.
    talking_ =
        std::count_if(run_.settings.begin(), run_.settings.end(), [](const SettingState& s) { return s.tried; }) == 1 ||
        std::any_of(run_.settings.begin(), run_.settings.end(), [](const SettingState& s) { return s.bytes_received > 0; });
    std::optional<Instant> last_byte_at;
    Duration pending_extension{};
    std::array<std::uint8_t, kReadChunk> buffer{};

    while (run_.check_stop()) {
      const Instant now = run_.now();
      if (before) {
        if (const auto current = port.line_errors()) scan_line_errors_ = line_error_delta(*before, *current);
      }
      // Judging comes before the probe and the read, so a verdict reached by the last chunk ends
      // the scan without another send.
      if (Judgement judgement = judge(run_, setting_, scan_line_errors_); decisive(judgement.verdict)) {
        decided_ = std::move(judgement);
        break;
      }

      if (schedule.due(now, setting_.frames_cut)) {
        const PlannedProbe& probe = schedule.current();
        if (auto written = port.write(probe.probe.bytes); !written) {
          failure_ = written.error().text();
          break;
        }
        // A name is recorded only after its write succeeded.
        add_once(record_.probes, probe.probe.name);
        add_once(setting_.probes_sent, probe.probe.name);
        schedule.sent(now, setting_.frames_cut);
      }

      // While probes remain to be sent the end is ignored; the last one leaves a hold that covers
      // its answer.
      if (now >= end && !schedule.active()) {
        const auto extended = extension(now, follow_end, extended_end, last_byte_at, pending_extension);
        if (!extended || *extended <= now) break;
        end = *extended;
      }
      // The hold may reach past the planned end and its extensions, but check_stop() still
      // enforces the run's deadline.
      if (const auto hold = schedule.hold_until(); hold && *hold > end) end = *hold;

      const Duration left = end > now ? end - now : Duration::zero();
      // The lower bound keeps the loop from spinning when the end has passed but probes remain.
      // The upper bound brings cancellation, resends and silence to attention at least every 50 ms
      // or so.
      const Duration wait = std::clamp(left, Duration(kMinReadWait), Duration(kMaxReadWait));
      // The last read is shortened so that the scan stops at exactly read_limit. The subtraction
      // cannot wrap, because the loop is left as soon as the limit is reached.
      const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, read_limit - scan_bytes_));
      auto count = port.read(std::span(buffer).first(room), wait);
      if (!count) {
        failure_ = count.error().text();
        break;
      }
      const Instant arrived = run_.now();
      if (*count > 0) {
        const auto chunk = std::span<const std::uint8_t>(buffer).first(*count);
        setting_.bytes_received += *count;
        scan_bytes_ += *count;
        // captured spans all scans of the setting and is filled up to max_bytes. With a limit of
        // 4096 and 4000 bytes held, a chunk of 200 adds 96, while the framers still receive all
        // 200.
        const std::size_t keep =
            std::min<std::size_t>(chunk.size(), run_.options.limits.max_bytes - std::min<std::uint64_t>(
                                                                                    setting_.captured.size(),
                                                                                    run_.options.limits.max_bytes));
        setting_.captured.insert(setting_.captured.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
        last_byte_at = arrived;
        for (auto& attempt : setting_.attempts) {
          if (attempt.framer) push_and_account(attempt, chunk, arrived, setting_.frames_cut);
        }
      } else {
        // A read without bytes still tells the framers that time has passed, which matters to
        // framing that ends a frame by silence.
        flush_all(arrived);
      }
      // This follows the framing, so that frames cut from this read are already counted.
      schedule.observe(setting_.frames_cut);
      if (scan_bytes_ >= read_limit) break;
    }

    const Instant last = run_.now();
    for (auto& attempt : setting_.attempts) {
      if (!attempt.framer) continue;
      // The closing flush is dated later than the last read, so that a silence gap counts as
      // elapsed without waiting for it. A gap of 20 ms gives a flush 21 ms later.
      Duration extra = 1ms;
      if (const auto* gap = attempt.profile().framing.method.get_if<framing::FramingMethod::SilenceGap>()) {
        extra += saturating_millis(gap->gap_ms);
      }
      const Instant at = after(last, extra);
      flush_and_account(attempt, at, setting_.frames_cut);
    }
    schedule.observe(setting_.frames_cut);
    answered_ = schedule.answered();
    // The instant from before the dated flush is used, so the artificial delay does not enter the
    // scan time.
    scan_time_ = last - t0_;
  }

  // Where the end moves when it is reached, or nothing when the scan is over.
  std::optional<Instant> extension(Instant now, Instant follow_end, Instant extended_end,
                                   std::optional<Instant> last_byte_at, Duration& pending_extension) const {
    std::optional<Instant> expected;
    for (const auto& attempt : setting_.attempts) {
      // Only a profile that has decoded something without a fault justifies waiting for its next
      // reading.
      if (!attempt.clean() || attempt.decoded_total() == 0 || !attempt.last_decode_at) continue;
      const auto mean = attempt.mean_interval();
      // The next reading is allowed twice the mean interval plus slack: readings 300 ms apart give
      // 800 ms after the last decode. With too few readings for a mean, the wait is 5 s. The
      // earliest such instant among the profiles is used.
      const Instant next = mean ? after(*attempt.last_decode_at, 2 * *mean + kIntervalSlack)
                                : after(*attempt.last_decode_at, kUnknownInterval);
      expected = expected ? earlier(*expected, next) : next;
    }
    if (expected) {
      const Instant capped = earlier(*expected, follow_end);
      // An overdue reading, or a spent follow time, gives no extension here and falls through to
      // the cases below.
      if (capped > now) return earlier(capped, run_.deadline);
    }
    // Only listening without probes is prolonged on a silent line, and only once, up to
    // extended_end.
    if (scan_bytes_ == 0 && probes_.empty() && talking_ && now < extended_end) {
      return earlier(extended_end, run_.deadline);
    }
    const bool pending = std::any_of(setting_.attempts.begin(), setting_.attempts.end(), [](const ProfileAttempt& a) {
      return a.framer && a.framer->pending_size() > 0;
    });
    // A half-received frame gets 50 ms more while bytes are still fresh. The running total bounds
    // this: with a settle time of 120 ms, at most three such extensions are given, at totals of 0,
    // 50 and 100 ms.
    if (last_byte_at && now - *last_byte_at < kPendingGrace && pending && pending_extension < settle_) {
      pending_extension += kPendingGrace;
      return earlier(after(now, kPendingGrace), run_.deadline);
    }
    return std::nullopt;
  }

  void flush_all(Instant now) {
    for (auto& attempt : setting_.attempts) {
      if (attempt.framer) flush_and_account(attempt, now, setting_.frames_cut);
    }
  }

  std::uint8_t conclude() {
    // A port failure outranks whatever the frames before it would have shown.
    if (failure_) {
      setting_.error = failure_;
      add_time();
      return finish(kScanPortFailure, *failure_);
    }
    // A verdict that ended the loop stands; the last flush does not undo it.
    const Judgement judgement = decided_ ? *decided_ : judge(run_, setting_, scan_line_errors_);
    add_time();
    switch (judgement.verdict) {
      case Verdict::Clear: {
        // The answered probe reaches the run only with a clear verdict; in other cases it is
        // dropped with the scan.
        if (answered_) run_.answered_probe = answered_;
        const auto best = best_score(run_, setting_);
        return finish(kScanClear, fmt::format("{} decodes every frame, ahead of every other profile", best->profile_id));
      }
      case Verdict::SeveralAlike:
        return finish(kScanSeveralAlike, "several profiles decode every frame alike");
      case Verdict::Rejected:
        // The first evidence is kept when the setting is rejected again, while this scan's record
        // carries its own.
        if (!setting_.rejection) setting_.rejection = judgement.evidence;
        return finish(kScanRejected, judgement.evidence);
      case Verdict::NoDecode:
        if (scan_bytes_ == 0) return finish(kScanNothingReceived, "nothing received");
        return finish(kScanUndecided, "no profile decodes these bytes yet");
      case Verdict::NotEnough:
        break;
    }
    return finish(kScanUndecided, "frames decode cleanly, but not enough of them yet");
  }

  void add_time() {
    setting_.time += scan_time_;
    // Errors add up over the setting's scans: 5 and then 2 give 7. A scan without counts leaves
    // the total as it was, unset if it never had one.
    if (scan_line_errors_) setting_.line_errors = setting_.line_errors.value_or(0) + *scan_line_errors_;
  }

  std::uint8_t finish(std::uint8_t code, std::string note) {
    record_.code = code;
    record_.note = std::move(note);
    record_.line_errors = scan_line_errors_;
    record_.duration_ms = millis(scan_time_);
    record_.bytes = scan_bytes_;
    // The frame figures come from the setting's best score, while bytes and duration cover this
    // scan alone. A scan that stopped before listening records zero for those two.
    if (const auto best = best_score(run_, setting_)) {
      // A profile that decoded nothing is not named, though its counts are still recorded.
      if (best->decoded > 0) record_.best_profile = best->profile_id;
      record_.frames = best->frames;
      record_.decoded = best->decoded;
      record_.failed = best->failed;
    }
    run_.scans.push_back(record_);
    run_.emit({.kind = DetectionProgress::Kind::SettingScanned,
               .phase = phase_,
               .settings = setting_.settings,
               .bytes_received = scan_bytes_,
               .code = code,
               .best_score = run_.best_qualifying_score()});
    return code;
  }

  DetectionRun& run_;
  SettingState& setting_;
  const std::uint8_t phase_;
  const Duration duration_;
  const std::vector<PlannedProbe>& probes_;
  ScanRecord record_;
  Duration settle_{};
  bool talking_ = false;  // this is the only setting tried, or something arrived somewhere
  Instant t0_{};
  Duration scan_time_{};
  std::uint64_t scan_bytes_ = 0;
  std::optional<std::uint64_t> scan_line_errors_;
  std::optional<std::string> failure_;
  std::optional<Judgement> decided_;  // the clear, several-alike or rejected verdict that ended the loop
  std::optional<Probe> answered_;
};

}  // namespace

PlannedProbe plan_probe(const DetectionRun& run, const Probe& probe) {
  std::uint64_t wait_ms = run.options.timing.probe_wait_ms;
  if (const protocol::Pipeline* pipeline = run.find_profile(probe.profile_id)) {
    const auto& mode = pipeline->profile().mode;
    // The device's own response timeout replaces the general wait. The clamp below still applies,
    // so a timeout of 5 ms becomes 20 ms.
    if (const auto* poll = mode.get_if<protocol::CommMode::Poll>()) wait_ms = poll->response_timeout_ms;
    if (const auto* on_demand = mode.get_if<protocol::CommMode::OnDemand>()) wait_ms = on_demand->response_timeout_ms;
  }
  // The input checks keep max_probe_wait_ms at 20 or more, so the bounds are in order.
  const std::uint64_t upper = std::max(run.options.timing.max_probe_wait_ms, kMinProbeWaitMs);
  return PlannedProbe{probe, saturating_millis(std::clamp(wait_ms, kMinProbeWaitMs, upper))};
}

std::uint8_t scan_setting(DetectionRun& run, std::size_t setting, std::uint8_t phase, Instant::duration duration,
                          const std::vector<PlannedProbe>& probes) {
  return Scan(run, setting, phase, duration, probes).run();
}

}  // namespace brv_weigh::detection::internal
