/*
 * Checks one refinery action, fills its scale weights into the payload and stores it as a row for
 * upload. A table of kinds drives both the check that a kind is known and the choice of ids its
 * path needs. save_action runs in two phases: first everything that can be refused without side
 * effects, working on its own copy of the payload, then the lock takes and the insert, which are
 * undone by returning the locks. The JSON and path helpers report failures as results, so the
 * first one ends the save.
 */
#include "refinery/actions.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "util/path_segment.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace refinery {

using nlohmann::json;

namespace {

// The values index the `segments` array in action_path, so lot, run, stage must keep the same
// order in both places.
enum class Id { lot, run, stage };

struct Need {
  Id id;
  std::string_view name;  // the word of "Choose the {name} first."
};

// Each kind with the ids its path holds: the kind's own first, then the others in path order.
struct KindRule {
  std::string_view kind;
  std::vector<Need> needs;
};

// The order inside `needs` decides which absent id is named first: a reroute with no ids at all
// asks for the batch, then the output, then the lot.
const std::vector<KindRule>& kind_rules() {
  static const std::vector<KindRule> rules = {
      {"lot", {}},
      {"run", {{Id::lot, "lot"}}},
      {"stage", {{Id::run, "batch"}, {Id::lot, "lot"}}},
      {"sample", {{Id::run, "batch"}, {Id::lot, "lot"}}},
      {"reroute", {{Id::run, "batch"}, {Id::stage, "output"}, {Id::lot, "lot"}}},
      {"complete", {{Id::stage, "stage"}, {Id::lot, "lot"}, {Id::run, "batch"}}},
      {"outputs", {{Id::stage, "stage"}, {Id::lot, "lot"}, {Id::run, "batch"}}},
  };
  return rules;
}

// The pointer leads into the static table, so it stays valid after the call; null means the kind
// is unknown.
const KindRule* rule_of(std::string_view kind) {
  for (const auto& rule : kind_rules())
    if (rule.kind == kind) return &rule;
  return nullptr;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "+2" gives 2; "+", "2a" and 18446744073709551616 (one past 64 bits) give false, and put_weight
// then treats the segment as a member name.
bool is_index(std::string_view segment, std::uint64_t& index) {
  if (segment.starts_with('+')) segment.remove_prefix(1);
  if (segment.empty()) return false;
  for (const char c : segment)
    if (c < '0' || c > '9') return false;
  const auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  return error == std::errc() && end == segment.data() + segment.size();
}

// "gross" or a path ending in ".gross": the path of its unit member, else none.
std::optional<std::string> unit_path_of(std::string_view path) {
  if (path == "gross") return std::string("unit");
  // Cuts the five letters of "gross" but keeps the dot before them: "items.0.gross" becomes
  // "items.0.unit".
  if (path.ends_with(".gross")) return std::string(path.substr(0, path.size() - 5)) + "unit";
  return std::nullopt;
}

// Gives back every lock in `taken`, newest first.
void give_back(serial::Reader& reader, const std::vector<const serial::LockedWeight*>& taken) {
  for (auto lock = taken.rbegin(); lock != taken.rend(); ++lock) reader.return_lock(**lock);
}

std::string locks_text(const std::vector<Weighed>& weighed) {
  nlohmann::ordered_json locks = nlohmann::ordered_json::array();
  for (const auto& weight : weighed) locks.push_back(serial::to_json(weight.lock));
  // The replace handler swaps bytes that are not valid UTF-8 for a replacement character; the
  // default handler would throw here.
  return locks.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      // An empty text ends here with one empty piece, so put_weight has at least one segment to
      // work on.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

util::Result<Weighed> weighed_from_json(const json& value) {
  const json* path = nullptr;
  const json* unit = nullptr;
  const json* lock = nullptr;
  if (value.is_object()) {
    // Each slot is the address of one pointer above, so the loop can fill all three; with several
    // members missing, the first in this order is reported.
    for (auto [key, slot] : {std::pair{"path", &path}, std::pair{"unit", &unit}, std::pair{"lock", &lock}}) {
      const auto found = value.find(key);
      if (found == value.end()) return util::fail(fmt::format("missing field `{}`", key));
      *slot = &*found;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) return util::fail(fmt::format("invalid length {}, expected path, unit and lock", value.size()));
    path = &value[0];
    unit = &value[1];
    lock = &value[2];
  } else {
    return util::fail(std::string("expected a weighed lock"));
  }
  // Both types are checked before get<std::string>(), which throws on any other JSON type.
  if (!path->is_string()) return util::fail(std::string("invalid type for `path`, expected a string"));
  if (!unit->is_string()) return util::fail(std::string("invalid type for `unit`, expected a string"));
  Weighed weighed{path->get<std::string>(), unit->get<std::string>(), {}};
  UTIL_ASSIGN_OR_RETURN(weighed.lock, serial::locked_weight_from_json(*lock));
  return weighed;
}

std::optional<std::string> id_segment(std::string_view id) {
  std::string segment = util::encode_path_segment(id);
  if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
  return segment;
}

std::string choose_first(std::string_view name) { return fmt::format("Choose the {} first.", name); }

util::Result<std::string> action_path(std::string_view kind, std::string_view lot, const std::optional<std::string>& run,
                                      const std::optional<std::string>& stage) {
  const KindRule* rule = rule_of(kind);
  if (rule == nullptr) return util::fail(std::string(kUnknownAction));
  // An absent run or stage is read as empty text, which id_segment turns into none, so absent and
  // empty ids are refused alike.
  const std::optional<std::string> segments[] = {id_segment(lot), id_segment(run.value_or("")),
                                                  id_segment(stage.value_or(""))};
  // The empty fallback is not reached: every id a path below uses is in that kind's `needs`, and
  // the loop refuses a missing one first.
  const auto segment = [&](Id id) { return segments[static_cast<int>(id)].value_or(""); };
  for (const Need& need : rule->needs)
    if (!segments[static_cast<int>(need.id)]) return util::fail(choose_first(need.name));

  // The path grows one level at a time and each kind returns where its own ends: "complete" with
  // L1, 7 and S3 runs through to lots/L1/runs/7/stages/S3/complete.
  std::string path = std::string(kRefineryApi) + "lots";
  if (kind == "lot") return path;
  path += "/" + segment(Id::lot) + "/runs";
  if (kind == "run") return path;
  path += "/" + segment(Id::run);
  if (kind == "stage") return path + "/stages";
  if (kind == "sample") return path + "/samples";
  if (kind == "reroute") return path + "/outputs/" + segment(Id::stage) + "/reroute";
  return path + "/stages/" + segment(Id::stage) + "/" + std::string(kind);  // complete, outputs
}

std::optional<double> unit_factor(std::string_view unit) {
  std::string lower;
  for (const char c : unit) lower += ascii_lower(c);
  if (lower == "kg") return 1.0;
  if (lower == "g") return 1000.0;
  if (lower == "mg") return 1'000'000.0;
  if (lower == "t" || lower == "mt" || lower == "ton" || lower == "tonne") return 0.001;
  return std::nullopt;
}

util::Result<json> weight_in(double kg, std::string_view unit) {
  const std::optional<double> factor = unit_factor(unit);
  if (!factor) return util::fail(fmt::format("The console can't weigh in {}.", unit));
  // 0.0123456789 kg in "g" is 12.3456789, scaled to 12345678.9, rounded to 12345679 and stored as
  // 12.345679.
  const double value = std::round(kg * *factor * 1'000'000.0) / 1'000'000.0;
  // Tested on the result, not on `kg`, because a huge finite weight can also overflow in the
  // multiplications.
  if (!std::isfinite(value)) return json(nullptr);
  return json(value);
}

util::Status put_weight(json& payload, std::string_view path, const json& value) {
  const std::vector<std::string_view> segments = split_at(path, '.');
  json* current = &payload;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    std::uint64_t index = 0;
    // An index is tried first, so a segment of digits is refused inside a record even when the
    // record has a member of that name.
    if (is_index(segments[i], index)) {
      if (!current->is_array()) return util::fail(fmt::format("{} doesn't point into a list.", path));
      if (index >= current->size()) return util::fail(fmt::format("{} points past the end of the list.", path));
      json& element = (*current)[static_cast<std::size_t>(index)];
      if (last) element = value;
      current = &element;
      continue;
    }
    if (!current->is_object()) return util::fail(fmt::format("{} doesn't point into a record.", path));
    const std::string key(segments[i]);
    if (last) {
      (*current)[key] = value;
    } else if (!current->contains(key)) {
      (*current)[key] = json::object();
    }
    // The member exists by now, so this adds nothing. One that already held another type is kept,
    // and the next turn refuses it: "a.b" fails on {"a":5}.
    current = &(*current)[key];
  }
  return util::ok();
}

util::Result<std::string> save_action(vehicle::Store& store, serial::Reader& reader,
                                      const std::optional<std::string>& operator_id, std::string_view kind,
                                      std::string_view lot, const std::optional<std::string>& run,
                                      const std::optional<std::string>& stage, json payload,
                                      const std::vector<Weighed>& weighed, const util::Clock& clock) {
  // action_path refuses an unknown kind too, but only after the sign-in check; asking here puts
  // the kind first.
  if (rule_of(kind) == nullptr) return util::fail(std::string(kUnknownAction));
  if (!operator_id) return util::fail(std::string(kSignInOnConsole));
  UTIL_ASSIGN_OR_RETURN(const std::string path, action_path(kind, lot, run, stage));

  // Nothing is taken until every weight has been checked and placed.
  for (const Weighed& weight : weighed) {
    // Passing this check reserves nothing, so the takes further down still handle a refusal of
    // their own.
    UTIL_RETURN_IF_ERROR(reader.check_lock(weight.lock));
    UTIL_ASSIGN_OR_RETURN(const json value, weight_in(weight.lock.weight, weight.unit));
    UTIL_RETURN_IF_ERROR(put_weight(payload, weight.path, value));
    // The unit goes beside the gross weight exactly as it was sent, not lower-cased.
    if (const auto unit_path = unit_path_of(weight.path))
      UTIL_RETURN_IF_ERROR(put_weight(payload, *unit_path, json(weight.unit)));
  }
  // A list can get through put_weight by way of an index segment, so the shape is tested again
  // before members are set by name, which throws on a list.
  if (!payload.is_object() && !payload.is_null()) return util::fail(std::string(kPayloadNotRecord));

  // These point into `weighed`, which does not change during the call, so they stay valid for
  // give_back.
  std::vector<const serial::LockedWeight*> taken;
  for (const Weighed& weight : weighed) {
    if (auto took = reader.take_lock(weight.lock); !took) {
      // If the third take fails, the second and then the first lock go back, and the third take's
      // error is the answer.
      give_back(reader, taken);
      return util::fail(std::move(took).error());
    }
    taken.push_back(&weight.lock);
  }

  const std::string client_ref = util::uuid_v7();
  // A null payload gets this far only without weights, because put_weight refuses a null root.
  if (payload.is_null()) payload = json::object();
  // Both assignments overwrite members of the same name that came with the payload. The row, the
  // payload and the answer carry the same client_ref.
  payload["client_ref"] = client_ref;
  payload["operator_id"] = *operator_id;
  auto saved = store.with_connection([&](core::Connection& db) {
    return db.execute(
        "INSERT INTO refinery_ops (client_ref, kind, lot, path, payload, created_at, locks) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        client_ref, std::string(kind), std::string(lot), path,
        payload.dump(-1, ' ', false, json::error_handler_t::replace), util::rfc3339_seconds(clock.now()),
        locks_text(weighed));
  });
  // The locks go back after with_connection has returned; doing it inside the callback would ask
  // the Reader while the store is held.
  if (!saved) {
    give_back(reader, taken);
    return util::fail(std::string(kNotSaved));
  }
  return client_ref;
}

}  // namespace refinery
