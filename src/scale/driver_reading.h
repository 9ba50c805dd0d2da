// File: scale/driver_reading.h
//
// The console's reading (scale/runner.h) made from a reading the weighing library decoded, and
// the software stability judge for scales whose lines say nothing about motion.
//
// Thread-safety: pure functions; a judge belongs to one device thread.
//
//   auto judge = scale::driver::stability_judge(device);
//   if (judge) judge->update(library_reading, now);
//   scale::runner::Reading reading = scale::driver::console_reading(library_reading, device);
#pragma once

#include <optional>

#include "brv_weigh/reading.h"
#include "brv_weigh/stability.h"
#include "scale/config.h"
#include "scale/runner.h"

namespace scale::driver {

// The console reading of `reading` from `device`: state, error code, mode, stability and flags
// (stable or motion first, then zero, negative, overload, underload, error, gross, net, tare where
// they hold), value and unit as the library gave them, the kilogram figure as `kg` and `display`,
// the frame as lossy UTF-8 and as upper-case hex pairs, the decoding time in epoch milliseconds
// (0 before 1970), the device's id and legal-for-trade rule.
runner::Reading console_reading(const brv_weigh::reading::Reading& reading, const config::DeviceConfig& device);

// The library's estimator with the device's software stability settings (readings at least 2,
// window at least 1 ms and as the sample age, band as the largest spread, no hold time); none
// when the device's judgement is off, the device is the simulator, or the library refuses them.
std::optional<brv_weigh::stability::StabilityEstimator> stability_judge(const config::DeviceConfig& device);

}  // namespace scale::driver
