// File: weighbridge/test_check_flag.h
//
// Who locked the weight and today's test-weight verdict, for the weighing checks
// (weighbridge/checks.h): the lock's operator id, the signed-in person's name when that person
// locked it, and at most one flag from the daily test-weight gate (testweight/gate.h). The date
// is today's in the PC's time zone, by the operators' clock.
//
// Thread-safety: REQUIRES the caller holds the vehicle::Store lock; takes the operators' session
// lock (store lock first, as everywhere).
//
//   auto locked = store.lock();
//   TestCheckAnswer gate = test_check_flag(people, locked.connection(), lock);
#pragma once

#include "core/connection.h"
#include "operators/operators.h"
#include "serial/locked_weight.h"
#include "weighbridge/checks.h"

namespace weighbridge {

TestCheckAnswer test_check_flag(const operators::Operators& people, core::Connection& db,
                                const serial::LockedWeight& lock);

}  // namespace weighbridge
