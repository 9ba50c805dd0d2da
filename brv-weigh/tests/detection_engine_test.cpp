// Settings detection over a simulated serial line: the input checks, the order of scanning, the
// verdicts, the parity follow-up, the ranking and the report. The line's clock is manual, so no
// test waits in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "brv_weigh/detection/engine.h"
#include "brv_weigh/detection/progress.h"
#include "detection_fake_line.h"
#include "detection_test_support.h"

namespace brv_weigh::detection {
namespace {

using namespace testing;
using protocol::Parity;

// Runs detect_settings against a simulated scale that sends frames at one serial setting, then
// checks the report. Most tests go through detect, which also verifies what must hold at the end
// of a run; those that need the stream or an error afterwards call the engine themselves. In a
// report, scans are in the order they ran, while settings are ranked with the best first and
// matches describe the settings that can be judged. Phases appear as numbers: 0 for the hint, 1
// fast, 2 extended, 3 probes, 4 full and 5 the parity follow-up.
const SerialSettings k9600_8N1 = line(9600, 8, Parity::None);
const SerialSettings k9600_7E1 = line(9600, 7, Parity::Even);
const SerialSettings k9600_7O1 = line(9600, 7, Parity::Odd);
const SerialSettings k19200_8N1 = line(19200, 8, Parity::None);

// Runs one detection that is expected to succeed and checks on the way out that the transport is
// gone and that the two copies of time and outcome agree. Options refused by the engine cannot be
// tested through here, since a refusal counts as a failure.
DetectionReport detect(const protocol::Registry& registry, const std::vector<SerialSettings>& candidates,
                       const DetectionOptions& options, FakeScale& scale) {
  PortStream stream = fake_stream(scale);
  auto report = detect_settings(registry, candidates, options, stream);
  // The error text is read only when there is no report, since a successful result has no error to
  // ask for.
  EXPECT_TRUE(report) << (report ? "" : report.error().text());
  EXPECT_EQ(stream.transport(), nullptr) << "the transport is closed at the end";
  if (report) {
    EXPECT_EQ(report->totals, (RunTotals{report->elapsed_ms, report->outcome})) << "both copies agree";
  }
  // The failure is already recorded above; a default report lets the caller carry on without
  // reading a result that does not exist.
  return report ? *report : DetectionReport{};
}

// Reduces the scans to pairs in the order they ran, so one comparison pins both the path through
// the phases and each verdict. In the literal pairs below, code 0 is kScanClear and 3 is
// kScanNothingReceived.
std::vector<std::pair<std::uint8_t, std::uint8_t>> phases_and_codes(const DetectionReport& report) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  for (const auto& scan : report.scans) out.emplace_back(scan.phase, scan.code);
  return out;
}

// The checks run in groups: scan limits, then timing, then candidates. Faults within a group are
// joined, but the first group with a fault ends the checking.
TEST(DetectionInputs, RefusesBadOptionsBeforeTouchingThePort) {
  struct Case {
    std::string name;
    // Each edit starts from default options, so a row changes only the values its message is
    // about.
    std::function<void(DetectionOptions&)> edit;
    bool no_candidates = false;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"per_setting_ms 0 and max_bytes 70000, with a bad timing too",
       [](DetectionOptions& o) {
         o.limits.per_setting_ms = 0;
         o.limits.max_bytes = 70000;
         // This bad timing value is absent from the expected text, which shows that faulty limits
         // stop the check before timing is looked at.
         o.timing.fast_ms = 0;
       },
       false, "invalid configuration: scan limits: per_setting_ms must be 1 to 60000; max_bytes must be 1 to 65536"},
      {"total_ms above an hour", [](DetectionOptions& o) { o.limits.total_ms = 3'600'001; }, false,
       "invalid configuration: scan limits: total_ms must be 1 to 3600000"},
      {"timing values out of range",
       [](DetectionOptions& o) {
         // The three values fail in different ways, two at zero and one just above 60000, and are
         // reported in one text.
         o.timing.fast_ms = 0;
         o.timing.switch_settle_ms = 60'001;
         o.timing.max_follow_ms = 0;
       },
       false,
       "invalid configuration: detection timing: fast_ms must be 1 to 60000; switch_settle_ms must be 1 to 60000; "
       "max_follow_ms must be 1 to 60000"},
      {"extended_ms above max_follow_ms",
       [](DetectionOptions& o) {
         // Both values are within their own range, so only the comparison between them can fail:
         // 5000 is above 4000.
         o.timing.extended_ms = 5000;
         o.timing.max_follow_ms = 4000;
       },
       false, "invalid configuration: detection timing: extended_ms must not be above max_follow_ms"},
      {"max_probe_wait_ms below the shortest probe wait", [](DetectionOptions& o) { o.timing.max_probe_wait_ms = 19; },
       false, "invalid configuration: detection timing: max_probe_wait_ms must be at least 20"},
      {"no candidates", [](DetectionOptions&) {}, true, "invalid configuration: no serial settings to scan"},
      {"no candidates and bad limits", [](DetectionOptions& o) { o.limits.max_bytes = 0; }, true,
       "invalid configuration: scan limits: max_bytes must be 1 to 65536"},
  };
  const auto registry = simulator_registry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectionOptions options;
    c.edit(options);
    // A new scale for each row starts the count of opens afresh, so the last check speaks for this
    // row alone.
    FakeScale scale(k9600_8N1);
    PortStream stream = fake_stream(scale);
    const std::vector<SerialSettings> candidates =
        c.no_candidates ? std::vector<SerialSettings>{} : std::vector<SerialSettings>{k9600_8N1};
    const auto report = detect_settings(registry, candidates, options, stream);
    // This has to be fatal, because the lines below read the error of a result that must have
    // failed.
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), error::Error::Kind::Config);
    EXPECT_EQ(report.error().text(), c.text);
    // A refused run must not open the port even once.
    EXPECT_EQ(scale.opens, 0);
  }
}

// The scale is at 19200 while the profile names 9600, so the right setting comes last and must win
// on its bytes alone.
TEST(Detection, FindsTheScaleAmongGarbledSettingsAndRanksThem) {
  FakeScale scale(k19200_8N1);
  const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1, k19200_8N1}, DetectionOptions{}, scale);

  // The simulator profile names 9600 8N1, so that setting is tried first; the others follow.
  ASSERT_EQ(report.scans.size(), 3u);
  EXPECT_EQ(report.scans[0].settings, k9600_8N1);
  EXPECT_EQ(report.scans[0].code, kScanRejected);
  EXPECT_EQ(report.scans[0].note, "10 parity, framing or overrun errors");
  EXPECT_EQ(report.scans[1].settings, k9600_7E1);
  EXPECT_EQ(report.scans[1].code, kScanRejected);
  EXPECT_EQ(report.scans[2].settings, k19200_8N1);
  EXPECT_EQ(report.scans[2].code, kScanClear);
  EXPECT_EQ(report.scans[2].note, "dravenley-simulator decodes every frame, ahead of every other profile");
  EXPECT_EQ(report.scans[2].best_profile, "dravenley-simulator");
  for (const auto& scan : report.scans) EXPECT_EQ(scan.phase, 1);

  // The opens add up with the scans: the port is opened once for the first setting and switched in
  // place for the other two, which makes three.
  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_EQ(report.follow_phase, 1);
  EXPECT_EQ(report.untried, 0u);
  EXPECT_EQ(report.frame_interval_ms, 100u);
  EXPECT_EQ(report.reopened, 1u);
  EXPECT_EQ(report.switched_in_place, 2u);
  EXPECT_FALSE(report.uncertain);

  ASSERT_EQ(report.settings.size(), 3u);
  // The ranking is not the order of scanning: the clear setting moves from last to first, and the
  // two rejected ones keep the order in which they were tried.
  EXPECT_EQ(report.settings[0].settings, k19200_8N1);
  EXPECT_EQ(report.settings[1].settings, k9600_8N1);
  EXPECT_EQ(report.settings[2].settings, k9600_7E1);
  const auto& found = report.settings[0];
  EXPECT_DOUBLE_EQ(found.text_ratio, 1.0);
  ASSERT_TRUE(found.framing.has_value());
  EXPECT_GT(found.framing_confidence, 0.5);
  // Ten bytes take 29 characters, two digits each and nine spaces between them. They are one whole
  // frame, "P+058870" with its CR and LF.
  EXPECT_EQ(found.hex.substr(0, 29), "50 2B 30 35 38 38 37 30 0D 0A");
  EXPECT_EQ(report.settings[1].text_ratio, 0.0);

  ASSERT_EQ(report.matches.size(), 3u);
  const auto& match = report.matches[0];
  ASSERT_FALSE(match.profiles.empty());
  const auto& best = match.profiles[0];
  EXPECT_EQ(best.profile_id, "dravenley-simulator");
  EXPECT_TRUE(best.qualifies);
  EXPECT_EQ(best.settings_match, 0);  // the profile names 9600
  // That is 0.72. The same frames at the settings the profile names score 0.9, so 0.8 is the price
  // of a speed the profile does not list.
  EXPECT_NEAR(best.score, 0.8 * 0.9, 1e-9);
  EXPECT_EQ(best.failed, 0u);
  ASSERT_TRUE(best.example.has_value());
  // The plus sign and the leading zero of "+058870" do not survive into the decoded value.
  EXPECT_EQ(best.example->value->to_string(), "58870");
  EXPECT_FALSE(match.ambiguous);
  EXPECT_FALSE(match.unmatched);
  EXPECT_TRUE(match.needs_confirmation);  // below 0.85 at a speed the profile does not name
  // Several framings may be guessed for the same bytes; the check asks only that CR LF is among
  // them, not where it ranks.
  EXPECT_TRUE(std::any_of(match.framings.begin(), match.framings.end(), [](const FramingGuess& g) {
    return g.config.method == framing::FramingMethod::Delimiter{{0x0D, 0x0A}, false};
  }));
  // A rejected setting still has a match entry, because bytes did arrive there. Only its lack of a
  // qualifying profile is marked.
  EXPECT_TRUE(report.matches[1].unmatched);
  EXPECT_TRUE(report.matches[1].needs_confirmation);
}

TEST(Detection, ScaleAtItsProfileSettingsIsClearAtOnce) {
  FakeScale scale(k9600_8N1);
  // The setting named by the profile is listed third and twice, yet is scanned first and once.
  // Being clear, it ends the run before the other two are touched.
  const auto report = detect(simulator_registry(), {k19200_8N1, k9600_7E1, k9600_8N1, k9600_8N1}, {}, scale);
  ASSERT_EQ(report.scans.size(), 1u);
  EXPECT_EQ(report.scans[0].settings, k9600_8N1);
  EXPECT_EQ(report.scans[0].code, kScanClear);
  EXPECT_EQ(report.untried, 2u);  // three distinct candidates, one tried
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_EQ(report.matches[0].profiles[0].settings_match, 1);
  // At 0.9 the score is above the 0.85 mentioned in the first detection test, so no confirmation
  // is asked for.
  EXPECT_NEAR(report.matches[0].score, 0.9, 1e-9);
  EXPECT_FALSE(report.matches[0].needs_confirmation);
}

// The Find Settings candidates: 8N1, 7E1 and 7O1 at each speed.
std::vector<SerialSettings> find_settings_candidates() {
  std::vector<SerialSettings> out;
  // Eight speeds with three character formats each give 24 candidates, the number that the untried
  // count below is taken from.
  for (const std::uint32_t baud : {9600u, 19200u, 4800u, 2400u, 38400u, 57600u, 115200u, 1200u}) {
    out.push_back(line(baud, 8, Parity::None));
    out.push_back(line(baud, 7, Parity::Even));
    out.push_back(line(baud, 7, Parity::Odd));
  }
  return out;
}

TEST(Detection, WithTheFindSettingsOptionsAnEightBitWinnerEndsTheSearch) {
  struct Case {
    std::string name;
    // Measured on the scale's own manual clock, counted from before the run starts.
    std::chrono::milliseconds first_frame;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> scans;
  };
  const std::vector<Case> cases = {
      {"frames from the start: clear in the fast phase", std::chrono::milliseconds(0), {{1, kScanClear}}},
      {"the first frame after the fast look: the extended phase finds it", std::chrono::milliseconds(400),
       {{1, kScanNothingReceived}, {2, kScanClear}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScale scale(k9600_8N1);
    // Must be set before detection starts. At 400 ms the first frame falls after the fast look but
    // within the extended one.
    scale.next_at = scale.clock->monotonic() + c.first_frame;
    const auto report = detect(simulator_registry(), find_settings_candidates(), DetectionOptions{}, scale);
    // In the second row the same setting is scanned twice in a row. The extended look comes before
    // the other candidates get their fast one, so a slow scale at likely settings is found without
    // a tour of all speeds.
    EXPECT_EQ(phases_and_codes(report), c.scans);
    for (const auto& scan : report.scans) EXPECT_EQ(scan.settings, k9600_8N1);
    // No parity, so no follow-up scans; the full phase is skipped.
    for (const auto& timing : report.phases) EXPECT_LT(timing.phase, 4);
    // Untried counts settings, not scans: 24 less the one tried gives 23 in both rows, although
    // the second row has two scans.
    EXPECT_EQ(report.untried, 23u);
    ASSERT_FALSE(report.settings.empty());
    EXPECT_EQ(report.settings[0].settings, k9600_8N1);
    ASSERT_EQ(report.matches.size(), 1u);
    EXPECT_FALSE(report.matches[0].needs_confirmation);
  }
}

// A parity setting that comes out clear is not accepted at once. The engine looks at its siblings
// of the same speed in phase 5, and a clear 8N1 takes the first place.
TEST(Detection, ParityWinnerGivesWayToAClearEightBitSibling) {
  // Every character the scale sends has an even number of one bits, so 7E1 reads it cleanly too.
  FakeScale scale(k9600_8N1);
  scale.frame = "P+053600\n";
  const auto report = detect(registry_of({lf_profile()}), {k9600_7E1, k9600_8N1, k9600_7O1}, {}, scale);

  EXPECT_EQ(phases_and_codes(report), (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, kScanClear}, {5, kScanClear}}));
  EXPECT_EQ(report.scans[1].settings, k9600_8N1);
  // The phase of the first clear scan is kept here, not the 5 of the follow-up that changed the
  // winner.
  EXPECT_EQ(report.follow_phase, 1);
  // The odd parity sibling is left alone, since the follow-up ends once 8N1 is clear.
  EXPECT_EQ(report.untried, 1u);
  ASSERT_EQ(report.settings.size(), 2u);
  EXPECT_EQ(report.settings[0].settings, k9600_8N1);
  EXPECT_EQ(report.settings[1].settings, k9600_7E1);
  EXPECT_FALSE(report.uncertain);
  // The follow-up ran inside phase 1, and its timing was recorded first.
  ASSERT_EQ(report.phases.size(), 2u);
  EXPECT_EQ(report.phases[0].phase, 5);
  EXPECT_EQ(report.phases[0].settings, 1u);
  EXPECT_EQ(report.phases[1].phase, 1);
  EXPECT_EQ(report.phases[1].settings, 1u);
}

// The counterpart of the previous test: the scale really uses even parity, so both siblings are
// scanned, neither is clear, and 7E1 keeps its place without any doubt being reported.
TEST(Detection, ParityWinnerStaysWhenItsSiblingsGarble) {
  FakeScale scale(k9600_7E1);
  const auto report = detect(registry_of({unplaced_simulator("sim")}), {k9600_7E1, k9600_8N1, k9600_7O1}, {}, scale);

  ASSERT_EQ(report.scans.size(), 3u);
  EXPECT_EQ(report.scans[0].code, kScanClear);
  EXPECT_EQ(report.scans[1].settings, k9600_8N1);
  EXPECT_EQ(report.scans[1].phase, 5);
  // Only the failure to be clear matters here; which other verdict the garbled bytes lead to is
  // left open.
  EXPECT_NE(report.scans[1].code, kScanClear);
  EXPECT_EQ(report.scans[2].settings, k9600_7O1);
  EXPECT_EQ(report.scans[2].phase, 5);
  // The count is optional, and a missing one is read as 0, so the check also fails if no line
  // errors were recorded at all.
  EXPECT_GT(report.scans[2].line_errors.value_or(0), 0u);
  // Odd and even parity differ only in the parity bit, so the seven data bits still spell valid
  // frames. The line errors are what tell the two settings apart.
  EXPECT_EQ(report.scans[2].note, "frames decode cleanly, but not enough of them yet");
  EXPECT_EQ(report.settings[0].settings, k9600_7E1);
  EXPECT_FALSE(report.uncertain);
  EXPECT_FALSE(report.matches[0].needs_confirmation);
}

// The edit leaves the profile's content as it is, so nothing in the bytes can prefer one profile
// over its twin. The setting is found, but a person has to choose the profile.
TEST(Detection, TwoProfilesAlikeAreAmbiguous) {
  FakeScale scale(k9600_8N1);
  const auto registry = registry_of({std::string(protocol::builtin_simulator_profile_json()),
                                     simulator_variant("dravenley-twin", [](nlohmann::json&) {})});
  const auto report = detect(registry, {k9600_8N1}, {}, scale);
  ASSERT_EQ(report.scans.size(), 1u);
  EXPECT_EQ(report.scans[0].code, kScanSeveralAlike);
  EXPECT_EQ(report.scans[0].note, "several profiles decode every frame alike");
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_TRUE(report.matches[0].ambiguous);
  EXPECT_TRUE(report.matches[0].needs_confirmation);
  EXPECT_EQ(report.matches[0].profiles.size(), 2u);
}

// The same draft is run twice, first with default options and then with drafts included, so the
// option is the only difference between the two results.
TEST(Detection, DraftProfilesTakePartOnlyWhenAsked) {
  const auto draft = simulator_variant("draft-sim", [](nlohmann::json& d) { d["status"] = "draft"; });
  const auto registry = registry_of({draft});
  {
    FakeScale scale(k9600_8N1);
    const auto report = detect(registry, {k9600_8N1}, {}, scale);
    // The match entry exists because bytes arrived, but with the draft left out there is no
    // profile to list in it.
    ASSERT_EQ(report.matches.size(), 1u);
    EXPECT_TRUE(report.matches[0].profiles.empty());
    EXPECT_TRUE(report.matches[0].unmatched);
  }
  // A new scale with its own clock, so the second run does not begin where the first one stopped.
  FakeScale scale(k9600_8N1);
  DetectionOptions options;
  options.include_drafts = true;
  const auto report = detect(registry, {k9600_8N1}, options, scale);
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_TRUE(report.matches[0].profiles[0].qualifies);
  EXPECT_TRUE(report.matches[0].needs_confirmation);  // a draft alone still needs checking
}

// Silence is a result and not an error: the run completes and ranks both settings, but matches
// stay empty because there are no bytes to compare with a profile.
TEST(Detection, SilentPortReportsNothingReceivedEverywhere) {
  FakeScale scale(k9600_8N1);
  scale.silent = true;
  DetectionOptions options;
  options.limits.per_setting_ms = 500;
  const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1}, options, scale);
  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_TRUE(report.matches.empty());
  ASSERT_EQ(report.settings.size(), 2u);
  for (const auto& setting : report.settings) {
    EXPECT_EQ(setting.bytes_received, 0u);
    EXPECT_EQ(setting.text_ratio, 0.0);
    EXPECT_FALSE(setting.framing.has_value());
  }
  // Fast and extended for each group, then the full phase over both.
  EXPECT_EQ(phases_and_codes(report), (std::vector<std::pair<std::uint8_t, std::uint8_t>>{
                                          {1, 3}, {2, 3}, {1, 3}, {2, 3}, {4, 3}, {4, 3}}));
  for (const auto& scan : report.scans) EXPECT_EQ(scan.note, "nothing received");
  // Without a winner there are no frames to take an interval from.
  EXPECT_FALSE(report.frame_interval_ms.has_value());
}

TEST(Detection, BytesThatNoProfileCutsYetLeaveTheSettingUndecided) {
  FakeScale scale(k9600_8N1);
  scale.frame = "xyz";  // never a line end
  DetectionOptions options;
  // Quick leaves it at one scan, so the report shows the first verdict and not what a longer look
  // would make of the bytes.
  options.thoroughness = Thoroughness::Quick;
  const auto report = detect(simulator_registry(), {k9600_8N1}, options, scale);
  ASSERT_EQ(report.scans.size(), 1u);
  // Undecided differs from rejected: bytes that might still grow into a frame do not rule the
  // setting out.
  EXPECT_EQ(report.scans[0].code, kScanUndecided);
  EXPECT_EQ(report.scans[0].note, "no profile decodes these bytes yet");
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_TRUE(report.matches[0].unmatched);
}

TEST(Detection, MaxMatchesZeroGivesNoMatches) {
  FakeScale scale(k9600_8N1);
  DetectionOptions options;
  // Zero is taken literally as no matches, not as no limit. The ranked settings are still
  // reported.
  options.max_matches = 0;
  const auto report = detect(simulator_registry(), {k9600_8N1}, options, scale);
  EXPECT_TRUE(report.matches.empty());
  EXPECT_EQ(report.settings.size(), 1u);
}

// The flag is raised inside the progress callback as soon as the first scan is reported, so the
// engine meets it before the next scan begins.
TEST(Detection, CancelStopsBeforeTheNextScan) {
  FakeScale scale(k9600_8N1);
  scale.silent = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  DetectionOptions options;
  options.cancel = cancel;
  options.progress = [&](const DetectionProgress& event) {
    if (event.kind == DetectionProgress::Kind::SettingScanned) cancel->store(true);
  };
  const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1}, options, scale);
  EXPECT_EQ(report.outcome, RunOutcome::Cancelled);
  // The stop leaves a trace of its own: the second entry holds the note and an undecided verdict,
  // so a reader can see where the run was cut short.
  ASSERT_EQ(report.scans.size(), 2u);
  EXPECT_EQ(report.scans[1].note, "detection stopped");
  EXPECT_EQ(report.scans[1].code, kScanUndecided);
}

TEST(Detection, TotalTimeEndsTheRun) {
  FakeScale scale(k9600_8N1);
  scale.silent = true;
  DetectionOptions options;
  // With a silent line the run would go on through several scans, so 250 ms ends it in the middle.
  options.limits.total_ms = 250;
  const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1}, options, scale);
  EXPECT_EQ(report.outcome, RunOutcome::OutOfTime);
  EXPECT_GE(report.elapsed_ms, 250u);
  // The end may overshoot, since time is not checked at every instant, but by less than 100 ms.
  EXPECT_LT(report.elapsed_ms, 350u);
}

// The run's time and outcome are held twice, the second time beside the ranked settings, with the
// same values however the run ended.
TEST(Detection, TotalsBesideTheSettingsRepeatTheRun) {
  struct Case {
    const char* name;
    // At 60000 the limit is far enough away for the run to finish or be cancelled first; 250 makes
    // time itself the reason for stopping.
    std::uint64_t total_ms;
    bool cancel_after_first_scan;
    RunOutcome outcome;
  } cases[] = {
      {"completed", 60000, false, RunOutcome::Completed},
      {"cancelled", 60000, true, RunOutcome::Cancelled},
      {"out of time", 250, false, RunOutcome::OutOfTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScale scale(k9600_8N1);
    scale.silent = true;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    DetectionOptions options;
    options.cancel = cancel;
    options.limits.total_ms = c.total_ms;
    options.limits.per_setting_ms = 500;
    // Only the cancelled row has a progress callback, so the other two also show that a run works
    // without one.
    if (c.cancel_after_first_scan) {
      options.progress = [&](const DetectionProgress& event) {
        if (event.kind == DetectionProgress::Kind::SettingScanned) cancel->store(true);
      };
    }
    const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1}, options, scale);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(report.totals.outcome, c.outcome);
    // Guards the comparison below, which two untouched zeros would pass as well.
    EXPECT_GT(report.elapsed_ms, 0u);
    EXPECT_EQ(report.totals.elapsed_ms, report.elapsed_ms);
  }
}

TEST(Detection, ProgressNeverWaitsForAReaderThatStopped) {
  FakeScale scale(k9600_8N1);
  scale.silent = true;
  // With room for one event, the queue is full after the first, and the engine has to give up
  // events instead of waiting.
  ProgressQueue queue(1);  // nobody reads it
  DetectionOptions options;
  options.progress = queue.callback();
  options.limits.per_setting_ms = 200;
  const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1}, options, scale);
  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_GT(queue.dropped(), 0u);
  // A timeout of zero takes what is already there. The one event left is the final one, so a full
  // queue gives up older news and never the end of the run.
  const auto last = queue.recv_timeout(std::chrono::milliseconds(0));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->kind, DetectionProgress::Kind::Finished);
  EXPECT_EQ(last->phase, kNoPhase);
}

TEST(Detection, ProgressEventsFollowTheRun) {
  FakeScale scale(k9600_8N1);
  std::vector<DetectionProgress> events;
  DetectionOptions options;
  options.progress = [&](const DetectionProgress& event) { events.push_back(event); };
  const auto report = detect(simulator_registry(), {k9600_8N1}, options, scale);
  // A setting that is clear at once gives the shortest sequence: the phase starts, the setting
  // starts, the scan is reported and the run finishes.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, DetectionProgress::Kind::PhaseStarted);
  EXPECT_EQ(events[0].phase, 1);
  EXPECT_EQ(events[1].kind, DetectionProgress::Kind::SettingStarted);
  EXPECT_EQ(events[1].settings, k9600_8N1);
  EXPECT_EQ(events[2].kind, DetectionProgress::Kind::SettingScanned);
  EXPECT_EQ(events[2].code, kScanClear);
  EXPECT_EQ(events[2].bytes_received, report.scans[0].bytes);
  ASSERT_TRUE(events[2].best_score.has_value());
  // The event carries the same 0.9 that the report gives for a match at the profile's own
  // settings.
  EXPECT_NEAR(*events[2].best_score, 0.9, 1e-9);
  EXPECT_EQ(events[3].kind, DetectionProgress::Kind::Finished);
}

// A port that will not open is a verdict on each setting, not an error of the whole call. Both
// settings are tried, both keep the text of the failure, and the run still counts as completed.
TEST(Detection, PortFailuresStayWithTheirSetting) {
  FakeScale scale(k9600_8N1);
  scale.fail_open = true;
  DetectionOptions options;
  options.thoroughness = Thoroughness::Quick;
  const auto report = detect(simulator_registry(), {k9600_8N1, k9600_7E1}, options, scale);
  ASSERT_EQ(report.scans.size(), 2u);
  for (const auto& scan : report.scans) {
    EXPECT_EQ(scan.code, kScanPortFailure);
    EXPECT_EQ(scan.note, "could not open /dev/ttyFAKE: No such file or directory");
  }
  ASSERT_EQ(report.settings.size(), 2u);
  EXPECT_EQ(report.settings[0].error, "could not open /dev/ttyFAKE: No such file or directory");
  EXPECT_EQ(report.outcome, RunOutcome::Completed);
}

// After the first refusal the stream stops trying to switch, so each of the three scans opens the
// port anew. Compare the first detection test, where the same three candidates need one open and
// two switches.
TEST(Detection, RefusedSwitchInPlaceReopensForTheRestOfTheRun) {
  FakeScale scale(k19200_8N1);
  scale.refuse_switch_in_place = true;
  // The stream is made here and not in detect, because its switch_in_place state is read after the
  // run.
  PortStream stream = fake_stream(scale);
  const std::vector<SerialSettings> candidates{k9600_8N1, k9600_7E1, k19200_8N1};
  const auto report = detect_settings(simulator_registry(), candidates, DetectionOptions{}, stream);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->switched_in_place, 0u);
  EXPECT_EQ(report->reopened, 3u);
  EXPECT_EQ(scale.opens, 3);
  EXPECT_FALSE(stream.switch_in_place());
  EXPECT_TRUE(scale.switched.empty());
  for (const auto& scan : report->scans) EXPECT_TRUE(scan.reopened);
}

// The scale speaks only when it receives its poll, so the two listening phases hear nothing and
// the probe in phase 3 brings the first frame.
TEST(Detection, ProbesWakeAPolledScale) {
  FakeScale scale(k9600_8N1);
  scale.poll = "W\r\n";
  const auto report = detect(registry_of({polled_profile()}), {k9600_8N1}, DetectionOptions{}, scale);
  ASSERT_FALSE(report.scans.empty());
  const auto& last = report.scans.back();
  EXPECT_EQ(last.phase, 3);
  EXPECT_EQ(last.code, kScanClear);
  // The report gives the name of the probe, while the scale records the bytes that were sent.
  EXPECT_EQ(last.probes, std::vector<std::string>{"read"});
  EXPECT_EQ(report.settings[0].probes_sent, std::vector<std::string>{"read"});
  EXPECT_EQ(phases_and_codes(report), (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 3}, {2, 3}, {3, 0}}));
  // Only the beginning is compared, since the poll may have been repeated during the scan.
  EXPECT_EQ(scale.written.substr(0, 3), "W\r\n");
}

TEST(Detection, NoProbesWhenProbingIsOff) {
  FakeScale scale(k9600_8N1);
  scale.poll = "W\r\n";
  DetectionOptions options;
  options.probe_commands = false;
  options.limits.per_setting_ms = 300;
  const auto report = detect(registry_of({polled_profile()}), {k9600_8N1}, options, scale);
  // The scale sees no byte at all, which matters for devices that must not be written to; it then
  // stays silent, and there is nothing to match.
  EXPECT_TRUE(scale.written.empty());
  EXPECT_TRUE(report.matches.empty());
}

TEST(Detection, TrustedConfirmedHintEndsTheSearch) {
  FakeScale scale(k9600_8N1);
  scale.poll = "W\r\n";
  DetectionOptions options;
  // The hinted setting is listed second among the candidates but is scanned first, in phase 0. The
  // scale needs its poll to answer, so probing has to happen within that phase already.
  options.hint = SettingsHint{k9600_8N1, "polled-sim", 500, true};
  const auto report = detect(registry_of({polled_profile()}), {k19200_8N1, k9600_8N1}, options, scale);
  EXPECT_EQ(report.hint_outcome, HintOutcome::Confirmed);
  EXPECT_EQ(report.follow_phase, 0);
  ASSERT_EQ(report.scans.size(), 1u);
  EXPECT_EQ(report.scans[0].phase, 0);
  EXPECT_EQ(report.scans[0].code, kScanClear);
  // Two candidates less the hinted one: the confirmed hint spares the other setting its scan.
  EXPECT_EQ(report.untried, 1u);
}

TEST(Detection, HintOutcomes) {
  struct Case {
    std::string name;
    SettingsHint hint;
    HintOutcome outcome;
  };
  // The hint goes wrong in three ways: its settings are not listed, its settings are right but its
  // profile is not, and its settings hear a scale that sends at another speed.
  const std::vector<Case> cases = {
      {"settings not among the candidates", {line(2400, 8, Parity::None), "dravenley-simulator", {}, true},
       HintOutcome::NotListed},
      {"another profile answers", {k9600_8N1, "someone-else", {}, false}, HintOutcome::OtherProfile},
      {"nothing at the hinted settings", {k19200_8N1, "dravenley-simulator", {}, true}, HintOutcome::Undecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScale scale(k9600_8N1);
    DetectionOptions options;
    options.hint = c.hint;
    const auto report = detect(simulator_registry(), {k19200_8N1, k9600_8N1}, options, scale);
    EXPECT_EQ(report.hint_outcome, c.outcome);
    // Whatever became of the hint, the scale is found at its settings.
    ASSERT_FALSE(report.settings.empty());
    EXPECT_EQ(report.settings[0].settings, k9600_8N1);
    EXPECT_EQ(report.outcome, RunOutcome::Completed);
  }
}

// The lead is the tail of a frame, so the first piece cut from the bytes cannot be decoded.
// Counting it would hold the moment of opening against the profile.
TEST(Detection, FirstFrameAfterASwitchNeverCountsAsFailed) {
  FakeScale scale(k9600_8N1);
  scale.lead = "870\r\n";  // the line opens in the middle of a frame
  const auto report = detect(simulator_registry(), {k9600_8N1}, {}, scale);
  ASSERT_EQ(report.scans.size(), 1u);
  EXPECT_EQ(report.scans[0].code, kScanClear);
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_EQ(report.matches[0].profiles[0].failed, 0u);
}

TEST(Detection, FlowControlAloneKeepsTheProfileSettingsMatch) {
  FakeScale scale(k9600_8N1);
  // A copy that differs in flow control alone, so a change in settings_match or score could come
  // from nothing else.
  SerialSettings hardware = k9600_8N1;
  hardware.flow_control = protocol::FlowControl::Hardware;
  const auto report = detect(simulator_registry(), {hardware}, {}, scale);
  ASSERT_EQ(report.matches.size(), 1u);
  // Flow control is left out when settings are compared with a profile, so the score stays at 0.9
  // and does not drop to the 0.72 of a wrong speed.
  EXPECT_EQ(report.matches[0].profiles[0].settings_match, 1);
  EXPECT_NEAR(report.matches[0].score, 0.9, 1e-9);
}

// Two settings that read equally well leave the answer open when their speeds differ. 8N1 and 7E1
// at one speed are the exception, since 8N1 is preferred there by rule.
TEST(Detection, TopTwoAlikeAreUncertainUnlessTheyAreTheParityPair) {
  struct Case {
    std::string name;
    std::string profile;
    std::string frame;
    std::vector<SerialSettings> candidates;
    bool uncertain;
    SerialSettings first;
  };
  const std::vector<Case> cases = {
      {"two speeds", unplaced_simulator("sim"), "P+058870\r\n", {k9600_8N1, k19200_8N1}, true, k9600_8N1},
      {"8N1 and 7E1 at one speed, 7E1 tried first", lf_profile(), "P+053600\n", {k9600_7E1, k9600_8N1}, false,
       k9600_8N1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScale scale(k9600_8N1);
    // Lets both speeds read the frames cleanly, which makes the two settings of the first row
    // truly alike.
    scale.any_speed = true;
    scale.frame = c.frame;
    DetectionOptions options;
    // An exhaustive run goes on after a clear setting, so both candidates get a scan and can be
    // compared in the ranking.
    options.thoroughness = Thoroughness::Exhaustive;
    options.limits.per_setting_ms = 300;
    const auto report = detect(registry_of({c.profile}), c.candidates, options, scale);
    EXPECT_EQ(report.uncertain, c.uncertain);
    ASSERT_EQ(report.settings.size(), 2u);
    EXPECT_EQ(report.settings[0].settings, c.first);
    ASSERT_EQ(report.matches.size(), 2u);
    for (const auto& match : report.matches) {
      EXPECT_TRUE(match.profiles[0].qualifies);
      // The doubt is passed on to both matches, although each of them has a qualifying profile
      // when seen alone.
      EXPECT_EQ(match.needs_confirmation, c.uncertain);
    }
    EXPECT_EQ(report.follow_phase, 1);  // recorded, but an exhaustive run names no winner
    // The interval belongs to a winner, so it stays empty here even though frames did arrive.
    EXPECT_FALSE(report.frame_interval_ms.has_value());
  }
}

TEST(Detection, RejectsBytesThatNothingExplains) {
  struct Case {
    std::string name;
    std::string profile;
    // Despite the name, the text is searched for anywhere in the note, so wording or counts around
    // it may change.
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"frames too long for the profile", lf_profile(), "no profile explains the bytes (nothing decodes)"},
      {"no start marker ever comes",
       simulator_variant("marked", [](nlohmann::json& d) {
         d["framing"] = {{"method", "start_end"}, {"start", "P"}, {"end", "\\r\\n"}, {"max_frame_len", 32}};
       }),
       "bytes without a single decoded frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScale scale(k9600_8N1);
    // Forty characters without a line end or a "P" satisfy neither profile: one never finds its
    // end of frame, the other never its start.
    scale.frame = std::string(40, '#');
    // Frames every 5 ms pile up bytes quickly, so there is enough evidence for a rejection, where
    // the few bytes of "xyz" above stay undecided.
    scale.interval = std::chrono::milliseconds(5);
    const auto report = detect(registry_of({c.profile}), {k9600_8N1}, {}, scale);
    // The evidence ends the setting's scanning for good.
    ASSERT_FALSE(report.scans.empty());
    EXPECT_EQ(report.scans.back().code, kScanRejected);
    EXPECT_NE(report.scans.back().note.find(c.prefix), std::string::npos) << report.scans.back().note;
    EXPECT_EQ(report.matches.size(), 1u);
    EXPECT_TRUE(report.matches[0].unmatched);
  }
}

// Without a checksum almost any bytes make a valid binary number, so such a profile has to decode
// two frames beyond the minimum: with min_frames 3 it needs 5, while the ascii profile needs 3.
TEST(Detection, ABinaryProfileWithoutChecksumNeedsTwoMoreFrames) {
  struct Case {
    std::string name;
    std::string profile;
    std::uint64_t decoded_when_clear;
  };
  const std::vector<Case> cases = {
      {"ascii decoder: the minimum", unplaced_simulator("ascii-sim"), 3},
      {"binary decoder without a checksum: two more",
       simulator_variant("binary-sim",
                         [](nlohmann::json& d) {
                           // Without serial settings the profile has no preferred speed, like the
                           // unplaced one in the first row, which leaves the decoder as the
                           // difference that counts.
                           d.erase("serial");
                           d["decoder"] = nlohmann::json::parse(
                               R"({"format": "binary", "big_endian": true,
                                   "fields": [{"role": "value", "offset": 0, "kind": "u16"}]})");
                           // The first two characters read as one big-endian number: "P" is 0x50
                           // and "+" is 0x2B, so 0x502B gives 20523. The sample has to agree with
                           // the replaced decoder.
                           d["samples"][0]["expect"] = {{"value", "20523"}};  // "P+"
                         }),
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScale scale(k9600_8N1);
    DetectionOptions options;
    options.min_frames = 3;
    const auto report = detect(registry_of({c.profile}), {k9600_8N1}, options, scale);
    ASSERT_FALSE(report.scans.empty());
    const auto& clear = report.scans.back();
    EXPECT_EQ(clear.code, kScanClear);
    // The scan ends as soon as the setting is clear.
    EXPECT_EQ(clear.decoded, c.decoded_when_clear);
  }
}

TEST(Detection, AVerdictThatEndsTheScanStandsAfterTheLastFlush) {
  // At 7 data bits with mark parity every character arrives intact but with a parity error. A
  // profile that cuts frames at a silence only sees the frame in the flush after the loop, once
  // the line errors have already rejected the setting.
  FakeScale scale(k9600_8N1);
  // With no delimiter to look for, a frame ends only when the line has been quiet for 20 ms, which
  // is why it is still open when the loop stops.
  const auto gap_profile = simulator_variant("gap-sim", [](nlohmann::json& d) {
    d.erase("serial");
    d["framing"] = {{"method", "silence_gap"}, {"gap_ms", 20}, {"max_frame_len", 32}};
  });
  DetectionOptions options;
  // A single scan is enough, and it keeps a later phase from covering up the verdict under test.
  options.thoroughness = Thoroughness::Quick;
  const auto report = detect(registry_of({gap_profile}), {line(9600, 7, Parity::Mark)}, options, scale);
  ASSERT_EQ(report.scans.size(), 1u);
  EXPECT_EQ(report.scans[0].code, kScanRejected);
  // One error for each of the ten characters of a frame: the eighth bit of plain text is 0, while
  // mark parity expects a 1 in that place.
  EXPECT_EQ(report.scans[0].note, "10 parity, framing or overrun errors");
}

}  // namespace
}  // namespace brv_weigh::detection
