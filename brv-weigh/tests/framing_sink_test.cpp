// The lean forms of framing and decoding: a FrameSink sees exactly the items the vector answers
// hold, whatever the method and however the stream is cut into chunks; Pipeline::decode_into
// gives the reading `decode` gives, also into a reading reused from another frame; and framing
// plus decoding the simulator's stream allocates nothing per frame once warm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brv_weigh/framing.h"
#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/protocol/profile.h"
#include "allocation_counter.h"
#include "pipeline_test_support.h"

// Every allocation of this test program passes here; the count moves only while a test asks.
namespace brv_weigh::testing {
// Both are atomic because `operator new` runs on whichever thread allocates, and one test below
// starts threads. They need no dynamic initialisation, so allocations made before `main` can read
// them already.
std::atomic<bool> allocation_counting{false};
std::atomic<std::size_t> allocation_count{0};
}  // namespace brv_weigh::testing

namespace {
using brv_weigh::testing::allocation_count;
using brv_weigh::testing::allocation_counting;

// Asks for one byte when the size is zero, since `malloc(0)` may return null, which would be taken
// for a failure here. Relaxed order is enough: the count is only a number and guards no other
// data.
void* counted_allocation(std::size_t size) {
  if (allocation_counting.load(std::memory_order_relaxed)) allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Replaces the global operators for the whole program. New and delete have to change together,
// because memory from `malloc` must go back through `free`.
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The compiler may call these sized forms in place of the plain ones. `free` needs no size, so it
// is ignored.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace brv_weigh {
namespace {

using framing::Discard;
using framing::Frame;
using framing::FramerItem;
using framing::FramingConfig;
using framing::FramingMethod;
using protocol::testing::bytes_of;

// Times are counted from this fixed point and not read from a clock, so timeouts and gaps fall the
// same way in every run.
const Instant t0 = Instant{} + std::chrono::seconds(1);

// Collects what a sink is handed, as owned items.
class Recorded final : public framing::FrameSink {
 public:
  // The bytes are copied during the call, so the recorded item does not depend on how long the
  // framer keeps the view valid.
  void on_frame(bytes::ByteView frame) override { items.emplace_back(Frame{bytes::Bytes(frame.begin(), frame.end())}); }
  void on_discard(const Discard& discard) override { items.emplace_back(discard); }
  std::vector<FramerItem> items;
};

// Turns items into one string, so that a single comparison covers kind, order and content and a
// failure is readable. Three bytes of noise show as "D[3 noise] ", with a space after each item.
std::string shown(const std::vector<FramerItem>& items) {
  std::string text;
  for (const auto& item : items) {
    if (const auto* frame = std::get_if<Frame>(&item)) {
      text += "F[" + std::string(frame->bytes.begin(), frame->bytes.end()) + "] ";
    } else {
      const auto& discard = std::get<Discard>(item);
      text += "D[" + std::to_string(discard.bytes) + " " + std::string(framing::text(discard.reason)) + "] ";
    }
  }
  return text;
}

// Two framers with the same configuration get the same chunks at the same times, one answering
// with vectors and the other calling a sink. The two sequences of items must match for every way
// the stream is cut.
TEST(FrameSink, SeesWhatTheVectorAnswersHold) {
  struct Case {
    std::string name;
    FramingConfig config;
    std::string stream;
  };
  // Some literals are split, as in "\x03" "ab", because a hex escape takes in every hex digit that
  // follows: unsplit, the letters a and b would become part of the escape. The streams are built
  // from plain literals, so a zero byte would end one early.
  const std::vector<Case> cases = {
      {"crlf with noise and an oversized line",
       {FramingMethod::Delimiter{bytes_of("\r\n")}, 12},
       "P+058870\r\n\r\nxxxxxxxxxxxxxxxxxxxxx\r\n@+049450\r\nT+0000"},
      {"crlf kept", {FramingMethod::Delimiter{bytes_of("\r\n"), true}, 12}, "P+058870\r\nA error 05\r\n\r\n"},
      {"stx etx with trailer and restarts",
       {FramingMethod::StxEtx{0x02, 0x03, 2}, 16},
       "zz\x02+12.5\x03" "ab\x02" "cut\x02+7\x03" "cdnoise\x02toolongtoolongtoolong\x03" "ef"},
      {"fixed length after a start", {FramingMethod::FixedLength{5, bytes_of("S")}, 32}, "..S1234S5678xS9"},
      {"length prefixed with bad lengths",
       {FramingMethod::LengthPrefixed{bytes_of("\xAA"), 1, 1}, 16},
       "\xAA\x04xy\xAA\x01\xAA\x05" "abc\xAA\xFFzz"},
      {"start end", {FramingMethod::StartEnd{bytes_of("<<"), bytes_of(">>")}, 12}, "a<<1>>b<<2<<3>>c<<123456789012>>"},
      {"raw pieces", {FramingMethod::Raw{}, 4}, "0123456789"},
      {"silence gap", {FramingMethod::SilenceGap{20}, 8}, "abcdefghijkl"},
      {"small buffer overflows", {FramingMethod::Delimiter{bytes_of("\n")}, 4, 6}, "abcdefghijklmn\nab\n"},
  };
  // One generator with a fixed seed serves all cases in turn. A case added or changed in the
  // middle shifts the cuts of those after it.
  std::mt19937 random(28);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20; ++round) {
      auto by_vector = framing::Framer::create(c.config);
      auto by_sink = framing::Framer::create(c.config);
      ASSERT_TRUE(by_vector && by_sink);
      std::vector<FramerItem> expected;
      Recorded recorded;
      const bytes::Bytes stream = bytes_of(c.stream);
      Instant now = t0;
      for (std::size_t at = 0; at < stream.size();) {
        // Chunks of 1 to 7 bytes, the last one cut to what is left. Over 20 rounds this splits
        // delimiters, starts and length fields between calls.
        const std::size_t size = std::min<std::size_t>(1 + random() % 7, stream.size() - at);
        const bytes::ByteView chunk = bytes::ByteView(stream).subspan(at, size);
        // Steps of 0 to 29 ms lie on both sides of the 20 ms silence gap, so that method ends
        // frames in some places and not in others.
        now += std::chrono::milliseconds(random() % 30);
        for (auto& item : by_vector->push(chunk, now)) expected.push_back(std::move(item));
        by_sink->push(chunk, now, recorded);
        at += size;
      }
      now += std::chrono::seconds(1);
      for (auto& item : by_vector->flush(now)) expected.push_back(std::move(item));
      by_sink->flush(now, recorded);
      EXPECT_EQ(shown(recorded.items), shown(expected));
      // Bytes still waiting appear in no item, so the two framers are compared on those
      // separately.
      EXPECT_EQ(by_sink->pending_size(), by_vector->pending_size());
    }
  }
}

// The second call begins with two more noise bytes, yet they form their own discard and do not
// join the three from the first call. "fg" stays separate as well, because a frame lies between it
// and "de".
TEST(FrameSink, DiscardsOfOneReasonMergeWithinACallOnly) {
  auto framer = framing::Framer::create({FramingMethod::StxEtx{0x02, 0x03, 0}, 16});
  ASSERT_TRUE(framer);
  Recorded first;
  framer->push(bytes_of("abc"), t0, first);
  framer->push(bytes_of("de\x02x\x03" "fg"), t0, first);
  EXPECT_EQ(shown(first.items), "D[3 noise] D[2 noise] F[\x02x\x03] D[2 noise] ");
}

// A reading as text, every member, decimals with their scale.
std::string described(const reading::Reading& r) {
  // An absent decimal or weight shows as "-" and a weight without a unit ends in "?", so absent
  // and present values cannot look alike. A member added to `Reading` has to be added here too, or
  // the tests below will not compare it.
  auto decimal = [](const std::optional<Decimal>& d) { return d ? d->to_string() : std::string("-"); };
  auto weight = [&](const std::optional<reading::Weight>& w) {
    return w ? decimal(w->value) + (w->unit ? std::string(reading::name(*w->unit)) : "?") : std::string("-");
  };
  return r.device + "|" + r.profile_id + "|" + std::to_string(r.profile_version) + "|" +
         std::to_string(r.timestamp.time_since_epoch().count()) + "|" + std::string(r.raw.begin(), r.raw.end()) + "|" +
         reading::to_string(r.status) + "|" + decimal(r.value) + "|" +
         (r.unit ? std::string(reading::name(*r.unit)) : "-") + "|" + r.unit_text.value_or("-") + "|" +
         decimal(r.normalized_kg) + "|" + weight(r.gross) + "|" + weight(r.net) + "|" + weight(r.tare) + "|" +
         std::string(reading::name(r.mode)) + "|" + (r.flags.zero ? "z" : "") + (r.flags.negative ? "n" : "") + "|" +
         std::to_string(static_cast<int>(r.stability)) + std::to_string(static_cast<int>(r.stability_source));
}

// Returns a copy of the shared pointer, which keeps the pipeline alive after the local result is
// gone.
std::shared_ptr<const protocol::Pipeline> simulator() {
  auto profile = protocol::Profile::from_json(protocol::builtin_simulator_profile_json());
  EXPECT_TRUE(profile);
  auto pipeline = protocol::Pipeline::create(std::move(*profile));
  EXPECT_TRUE(pipeline);
  return *pipeline;
}

// Decodes each frame three ways: into a new reading, into one reused from the frame before, and on
// a new thread. All three must agree, on the error text as well when the frame is refused.
TEST(DecodeInto, GivesWhatDecodeGivesIntoAnyEarlierReading) {
  // Gross and unit are optional so that frames can leave members out. After "ST 12.50 LB" the
  // frame "OL" carries neither, and a value left in the reused reading would show up in the
  // comparison.
  const auto tokens = protocol::testing::pipeline_with(
      R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"},
          "status_tokens": [{"match": "ST", "stable": true}, {"match": "OL", "overload": true}],
          "fields": [{"role": "status", "at": {"token": 0}}, {"role": "gross", "at": {"token": 1}, "optional": true},
                     {"role": "unit", "at": {"token": 2}, "optional": true}]})",
      {{"units", R"({"map": {"KG": "kg", "LB": "lb"}})"}});
  const auto sim = simulator();
  ASSERT_TRUE(tokens && sim);
  struct Case {
    // Not owned: the shared pointers `tokens` and `sim` above must outlive the table.
    const protocol::Pipeline* pipeline;
    std::string frame;
  };
  // Each frame decodes into the reading the frame before it left behind.
  const std::vector<Case> frames = {
      {sim.get(), "P+058870"}, {sim.get(), "A error 05"}, {sim.get(), "p+036000"}, {sim.get(), "H+^^^^^^"},
      {sim.get(), "T+000000"}, {sim.get(), "P+05X870"},   {tokens.get(), "ST 12.50 LB"}, {tokens.get(), "OL"},
      {tokens.get(), "ST 7 KG"}, {tokens.get(), "ST 3"},  {sim.get(), "@-000120"},
  };
  const WallTime at = WallTime{} + std::chrono::seconds(1'700'000'000);
  // Declared outside the loop on purpose. A new object for each frame would have nothing left over
  // to detect.
  reading::Reading reused;
  for (const Case& c : frames) {
    SCOPED_TRACE(c.frame);
    const auto fresh = c.pipeline->decode(bytes_of(c.frame), "scale-1", at);
    const auto into = c.pipeline->decode_into(bytes_of(c.frame), "scale-1", at, reused);
    // A thread that decodes nothing else: no record of a frame before it is left over.
    std::optional<error::Result<reading::Reading>> alone;
    // Joined before `alone` is read, so the captured references stay valid and the threads do not
    // race.
    std::thread([&] { alone = c.pipeline->decode(bytes_of(c.frame), "scale-1", at); }).join();
    ASSERT_EQ(into.has_value(), fresh.has_value());
    ASSERT_EQ(alone->has_value(), fresh.has_value());
    // After a refused frame only the errors are compared; nothing is claimed about what `reused`
    // then holds. It still goes into the next decode as it is.
    if (fresh) {
      EXPECT_EQ(described(reused), described(*fresh));
      EXPECT_EQ(described(**alone), described(*fresh));
    } else {
      EXPECT_EQ(into.error().text(), fresh.error().text());
      EXPECT_EQ(alone->error().text(), fresh.error().text());
    }
  }
}

// The device, profile id and frame bytes copied into a reused reading, at every length from
// none to past the short-copy sizes, growing and shrinking, and changed at the same length.
TEST(DecodeInto, CopiesTextsAndFramesOfEveryLength) {
  const auto tokens = protocol::testing::pipeline_with(
      R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"},
          "status_tokens": [{"match": "OL", "overload": true}],
          "fields": [{"role": "status", "at": {"token": 0}}, {"role": "gross", "at": {"token": 1}, "optional": true}]})");
  const auto sim = simulator();
  ASSERT_TRUE(tokens && sim);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  // Tests before it decrements, so the unsigned counter gives 40 down to 0 and ends the loop
  // without a further pass on a wrapped value. Together with the loop above this makes 82 lengths,
  // with 40 twice in a row.
  for (std::size_t n = 41; n-- > 0;) lengths.push_back(n);
  const WallTime at = WallTime{} + std::chrono::seconds(1'700'000'000);
  reading::Reading reused;
  for (const std::size_t n : lengths) {
    // Two fills at each length: a copy skipped because the length had not changed would leave the
    // old letters behind.
    for (const char fill : {'a', 'b'}) {
      std::string device;
      // The letters cycle through 20 values, a to t for the first fill and b to u for the second.
      // Every position differs between the fills, and neighbouring bytes differ too, so a shifted
      // copy is noticed.
      for (std::size_t i = 0; i < n; ++i) device.push_back(static_cast<char>(fill + i % 20));
      // The frame: "OL" then n spaces, and the simulator's frame with n bytes after its fields.
      for (const auto& [pipeline, frame] :
           {std::pair{tokens.get(), "OL" + std::string(n, ' ')}, std::pair{sim.get(), "P+058870" + device}}) {
        SCOPED_TRACE(frame);
        const auto fresh = pipeline->decode(bytes_of(frame), device, at);
        ASSERT_TRUE(fresh);
        // Both pipelines write into the same reading in turn, so what it holds from one profile
        // must be fully replaced by the other.
        ASSERT_TRUE(pipeline->decode_into(bytes_of(frame), device, at, reused));
        EXPECT_EQ(described(reused), described(*fresh));
      }
    }
  }
}

// Feeds the stream through the framer into decode_into, counting the readings.
class DecodingSink final : public framing::FrameSink {
 public:
  // Keeps a reference only, so the pipeline has to outlive the sink.
  explicit DecodingSink(const protocol::Pipeline& pipeline) : pipeline_(pipeline) {}
  void on_frame(bytes::ByteView frame) override {
    // Only successful decodes count, so a refused frame shows up as a missing reading in the
    // test's total.
    if (pipeline_.decode_into(frame, "scale-1", WallTime{}, reading_)) ++readings;
  }
  void on_discard(const Discard&) override { ++discards; }
  std::size_t readings = 0;
  std::size_t discards = 0;

 private:
  const protocol::Pipeline& pipeline_;
  // Kept between frames so that its strings and buffers can reuse the memory they already have. A
  // local reading in `on_frame` would start empty each time.
  reading::Reading reading_;
};

// Pushes the same stream twice for each chunk size and counts allocations only in the second pass.
// The number of readings is checked along with it, since a pass that decoded nothing would
// allocate nothing either.
TEST(LeanPipeline, FramingAndDecodingAllocateNothingOnceWarm) {
  const auto sim = simulator();
  ASSERT_TRUE(sim);
  auto framer = framing::Framer::create(sim->profile().framing);
  ASSERT_TRUE(framer);
  std::string text;
  // 2000 lines of 10 bytes make 20000 bytes. Two different frames alternate, so each decode has to
  // change the reading.
  for (int i = 0; i < 2000; ++i) text += i % 2 == 0 ? "P+058870\r\n" : "@-001250\r\n";
  const bytes::Bytes stream = bytes_of(text);
  DecodingSink sink(*sim);

  const auto push_all = [&](std::size_t chunk) {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // The last chunk is cut to the remainder: with chunks of 7 it holds 1 byte, as 2857 x 7 =
      // 19999. The time stays at `t0`, so no timeout can play a part.
      framer->push(bytes::ByteView(stream).subspan(at, std::min(chunk, stream.size() - at)), t0, sink);
    }
  };
  // A chunk of 7 meets the 10-byte lines at shifting places, while the last size hands over the
  // whole stream in one call.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1024}, stream.size()}) {
    SCOPED_TRACE(chunk);
    push_all(chunk);  // warm: the framer's buffer grows to what this chunk size needs, once
    // Taken after the warm-up pass, whose readings must not count towards the 2000.
    const std::size_t before = sink.readings;
    allocation_count = 0;
    allocation_counting = true;
    push_all(chunk);
    // Counting stops before the checks, because the test framework may allocate while it evaluates
    // or reports them.
    allocation_counting = false;
    EXPECT_EQ(allocation_count.load(), 0u);
    // The stream ends on a line end, so no partial line is carried from one pass into the next and
    // each pass gives exactly 2000.
    EXPECT_EQ(sink.readings - before, 2000u);
  }
  // Covers the warm-up passes too: no chunk size may turn part of this well-formed stream into a
  // discard.
  EXPECT_EQ(sink.discards, 0u);
}

}  // namespace
}  // namespace brv_weigh
