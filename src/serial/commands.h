// File: serial/commands.h
//
// The weighing screens' command of the Reader: `lock_scale_weight` ({pin?, role?}) answers a
// LockedWeight from the scale the role follows, or the refusal sentence.
//
// Thread-safety: runs on a dispatcher thread; takes the vehicle::Store lock for the access and PIN
// checks and releases it before the Reader saves its locks.
#pragma once

#include "kernel/dispatcher.h"

namespace serial {

inline constexpr std::string_view ENTER_PIN = "Enter your PIN to lock this weight.";
inline constexpr std::string_view OWN_PIN = "Enter your own PIN, the one you signed in with.";

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace serial
