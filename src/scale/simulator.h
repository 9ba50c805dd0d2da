// File: scale/simulator.h
//
// The built-in scale simulator: a pretend legal weighing indicator for demonstrations and training,
// never legal for trade. This header holds its model: the indicator's range (`Indicator`), the
// settings a device keeps for it (`SimulatorConfig`), what the screen changes while it runs
// (`Controls`), what it is doing now (`Live`), the keys, what the display shows for a weight
// (`Shown`) and the bytes of its frames. The byte source that brv-weigh reads is
// scale/simulator_transport.h; the one-click scenarios are scale/simulator_scenarios.h; JSON is
// scale/simulator_json.h.
//
// Frames: ASCII, CR LF at the end. A weight is a status character (0x40, +0x10 stable, +0x04 centre
// of zero, +0x20 net, +0x02 tare), a sign and six digits of |value| x 10^places, no decimal point
// and no unit: "P+058870". Overload is "H+^^^^^^", underload "H-UUUUUU". This is the format the
// built-in protocol profile "dravenley-simulator" reads.
//
// Units: every weight is in kilograms, as an exact decimal. Times are milliseconds.
//
// Thread-safety: the functions here are pure or work on the caller's values. A device's `Controls`
// and `Live` are shared between the transport (on brv-weigh's worker thread) and the commands, each
// in its own `util::Guarded`; nobody holds both locks at once: `Controls` is copied and its lock let go
// before `Live`'s lock is taken (`Pair` and the functions taking a `Pair` keep that order).
//
//   scale::simulator::Pair pair = scale::simulator::Pair::make();
//   auto done = scale::simulator::press(pair, scale::simulator::Key::Tare);  // or the refusal text
//   std::string bytes = scale::simulator::frame(shown);                       // "P+050000\r\n"
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brv_weigh/decimal.h"
#include "brv_weigh/reading.h"
#include "util/clock.h"
#include "util/guarded.h"
#include "util/result.h"

namespace scale::simulator {

using brv_weigh::Decimal;
using brv_weigh::reading::WeightMode;

// The product and description of the simulator's port, and the legal label of a simulated device.
inline constexpr std::string_view LABEL = "SIMULATOR \u2014 not legal for trade";
// The start of the simulator's port path.
inline constexpr std::string_view PORT_PREFIX = "sim://";
// The name of the simulator's port; its path is PORT_PREFIX followed by it.
inline constexpr std::string_view PORT_NAME = "SIM-1";
// How long the empty platform takes to show stable while no scenario runs.
inline constexpr std::uint64_t SETTLE_MS = 1500;
// The largest figure the six digits of a frame carry.
inline constexpr std::uint64_t MAX_DIGITS = 999'999;

// A legal indicator's range. Both figures are above 0 when read from JSON (scale/simulator_json.h).
struct Indicator {
  Decimal capacity;  // Max, kg
  Decimal division;  // the scale interval e, kg; its decimal places are those of every weight sent
  friend bool operator==(const Indicator& a, const Indicator& b) {
    return a.capacity.identical(b.capacity) && a.division.identical(b.division);
  }
};

// The legal weighbridge indicator the simulator starts as: Max 60000 kg, e 10 kg.
Indicator default_indicator();

// A device's `simulator` settings, read each time a transport is opened.
struct SimulatorConfig {
  std::uint64_t interval_ms = 100;  // between two sends; below 10 counts as 10
  std::uint64_t seed = 24301;       // start of the wobble generator; 0 counts as 1
  std::optional<Indicator> indicator;  // none: the default weighbridge indicator
  friend bool operator==(const SimulatorConfig&, const SimulatorConfig&) = default;
};

// What the screen changes while the simulator runs.
struct Controls {
  Indicator indicator = default_indicator();
  // While a tare is held, send gross, tare and net frames; off: only what the display shows.
  bool send_gross_tare_net = false;
  friend bool operator==(const Controls&, const Controls&) = default;
};

enum class Condition : std::uint8_t { Normal, Overload, Underload };

// The indicator's keys; in JSON "zero", "tare" and "clear_tare".
enum class Key : std::uint8_t { Zero, Tare, ClearTare };

// How the weight moves during one scenario step.
enum class Motion : std::uint8_t {
  Approach,  // climbs or falls toward the target, then holds it, stable
  Moving,    // wobbles around the target, never stable
  Steady,    // holds the target, stable
  Drift,     // shows stable but creeps up one step every frame
  Silent,    // sends nothing
};

// One scenario step. Without `ms` the last step lasts until another scenario is started, and an
// earlier one lasts until a weight is locked from the scale.
struct Phase {
  Decimal target;  // kg
  Motion motion = Motion::Steady;
  std::optional<std::uint64_t> ms;
  friend bool operator==(const Phase& a, const Phase& b) {
    return a.target.identical(b.target) && a.motion == b.motion && a.ms == b.ms;
  }
};

// One frame as the simulator sent it: its text without CR LF and the decimals of its digits.
struct SentFrame {
  std::string text;
  std::uint32_t places = 0;
};

// How many sent frames Live remembers.
inline constexpr std::size_t SENT_FRAMES_KEPT = 32;

// What the simulator is doing now. The screen polls it; the transport and the keys change it.
struct Live {
  Decimal zero_offset;           // platform weight taken off by the last Zero
  std::optional<Decimal> tare;   // the tare held; none: the indicator shows gross
  Decimal platform;              // the weight on the platform before zero and tare, as of the last send
  Decimal shown;                 // the value the display shows, in steps of e
  std::uint32_t places = 0;      // the decimals sent (those of e)
  std::string state;             // "weight", "overload", "underload" or "silent"; empty before any send
  bool stable = false;           // the last send showed stable
  bool net = false;              // the display shows NET
  bool zero = false;             // the last send showed centre of zero
  std::string message;           // the answer to the last key or preset tare
  std::optional<std::string> scenario;  // the running scenario's description
  bool running = false;          // a transport of this simulator is open and sending
  // Internal, never written out: the running scenario's remaining steps and when the first of them
  // began (monotonic).
  std::deque<Phase> steps;
  std::optional<util::MonoTime> step_started;
  // Internal, never written out: the last frames sent (without CR LF), newest last, each with the
  // decimals its digits carry, so a reader can tell where a frame's decimal point stands even when
  // the indicator's division changed since it was sent.
  std::deque<SentFrame> sent;
};

// What the indicator shows for one weight.
struct Shown {
  Decimal value;
  bool stable = false;
  Condition condition = Condition::Normal;
  WeightMode mode = WeightMode::Gross;  // gross, net or tare
  bool zero = false;
  std::uint32_t places = 0;
  friend bool operator==(const Shown& a, const Shown& b) {
    return a.value.identical(b.value) && a.stable == b.stable && a.condition == b.condition &&
           a.mode == b.mode && a.zero == b.zero && a.places == b.places;
  }
};

// A 64-bit xorshift generator (shifts 13, 7, 17); its state is never 0.
class Rng {
 public:
  // Starts at the larger of `seed` and 1.
  explicit Rng(std::uint64_t seed) : state_(seed == 0 ? 1 : seed) {}
  std::uint64_t next();
  // 0 when n is 0, else next() modulo n.
  std::uint64_t below(std::uint64_t n);
  // amplitude x (below(2001) - 1000) / 1000: -amplitude to +amplitude in steps of amplitude / 1000.
  Decimal spread(const Decimal& amplitude);
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// The simulator's port, with the members of a listed port (path, name, manufacturer, product,
// description, the fingerprint's vid, pid, serial number, location and interface, warning).
struct SimPort {
  std::string path;
  std::string name;
  std::string manufacturer;
  std::string product;
  std::string description;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string serial_number;
  std::optional<std::string> location;
  std::string interface;  // "virtual"
  std::optional<std::string> warning;
};

SimPort port();

// --- the indicator ---

// `value` rounded to a whole number of `unit`s, halves away from zero, with the decimal places of
// `unit`: (25, 10) gives 30, (-25, 10) -30, (12.5031, 0.005) 12.505. A unit of 0 or below gives
// `value` unchanged. None when the result is beyond the decimal type.
std::optional<Decimal> to_unit(const Decimal& value, const Decimal& unit);

// The indicator's gross for a platform weight: to_unit(platform - zero offset, e). None when beyond
// the decimal type.
std::optional<Decimal> gross_of(const Controls& controls, const Live& live, const Decimal& platform);

// What the display shows for a platform weight. Above Max + 9e the condition is overload, below
// -20e underload; a gross or a displayed value whose digits do not fit in a frame's six is an
// overload (above zero) or an underload (below), never a clipped figure.
Shown shown_of(const Controls& controls, const Live& live, const Decimal& platform, bool stable);

// The bytes of one frame, CR LF included: "P+058870\r\n", "H+^^^^^^\r\n", "H-UUUUUU\r\n".
std::string frame(const Shown& shown);

// The decimals the digits of `frame_text` (a frame as received, CR LF optional) carry: those of
// the newest remembered frame with the same text, else those of the last send.
std::uint32_t places_of_frame(const Live& live, std::string_view frame_text);

// The frames of one send, in order: with a tare held, `send_gross_tare_net` on and the condition
// normal, the gross, the tare and the net; otherwise the one frame of what the display shows.
std::vector<std::string> frames_shown(const Controls& controls, const Live& live, const Shown& shown);

// Presses a key as a legal indicator allows it. Gives the done text or fails with the refusal;
// either text is stored in live.message, and a refusal changes nothing else.
[[nodiscard]] util::Result<std::string> press(const Controls& controls, Live& live, Key key);

// Enter Tare with a typed-in figure, at any time. Gives the done text or fails with the refusal;
// either is stored in live.message.
[[nodiscard]] util::Result<std::string> preset_tare(const Controls& controls, Live& live, const Decimal& value);

// --- the shared pair ---

// A device's shared `Controls` and `Live`, as the Reader keeps them per device id. Copies share the
// same two values.
struct Pair {
  std::shared_ptr<util::Guarded<Controls>> controls;
  std::shared_ptr<util::Guarded<Live>> live;

  // A new pair: these controls (the defaults unless given) and a fresh Live.
  static Pair make(Controls controls = {});
};

// `press` on a shared pair: copies Controls, then holds Live's lock for the key.
[[nodiscard]] util::Result<std::string> press(const Pair& pair, Key key);
// `preset_tare` on a shared pair, with the same lock order.
[[nodiscard]] util::Result<std::string> preset_tare(const Pair& pair, const Decimal& value);

}  // namespace scale::simulator
