/*
 * Turns role names into Role values and back; both JSON readers end in one exact, case-sensitive
 * text match, so they accept the same spellings.
 */
#include "serial/role.h"

#include <fmt/format.h>

namespace serial {

std::string_view name(Role role) { return role == Role::prep ? "prep" : "weighbridge"; }

namespace {

util::Result<Role> role_from_text(const std::string& text) {
  if (text == "weighbridge") return Role::weighbridge;
  if (text == "prep") return Role::prep;
  return util::fail(fmt::format("unknown variant `{}`, expected `weighbridge` or `prep`", text));
}

}  // namespace

util::Result<Role> role_from_json(const nlohmann::json& value) {
  if (value.is_string()) return role_from_text(value.get<std::string>());
  // Only the key counts, so {"prep": null} reads as prep; the size check also ensures begin()
  // points at an entry.
  if (value.is_object() && value.size() == 1) return role_from_text(value.begin().key());
  return util::fail(std::string("expected `weighbridge` or `prep`"));
}

util::Result<Role> optional_role_arg(const kernel::Args& args) {
  UTIL_ASSIGN_OR_RETURN(const auto value, args.optional_value("role"));
  if (!value) return Role::weighbridge;
  auto read = role_from_json(*value);
  // The bare cause from role_from_json is tied to the argument's name here.
  if (!read) return util::fail(args.invalid("role", read.error()));
  return *read;
}

}  // namespace serial
