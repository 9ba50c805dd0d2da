/*
 * Turns an Organization into one JSON document and back, and keeps that document in a file. Saving
 * goes from state_of through a temporary file to a rename; loading goes from read_json_file, which
 * checks size, completeness and nesting, to organization_from_state, which checks the contents.
 * The two directions mirror each other: a member has to be read under the name and type it was
 * written with, or loading fails. The conversion back reports by throwing, and load_state turns
 * that into the error text the file functions use.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "json/bounded.h"

namespace test_server {
namespace {

using json = nlohmann::json;

// Written into each document and compared on loading, so raising it makes files of the earlier
// layout be refused rather than misread.
constexpr int kStateVersion = 1;

// JSON object keys are text, so number 12 is kept under "12", and number_key turns it back on
// loading.
json numbered_map(const auto& map) {
  json out = json::object();
  for (const auto& [number, value] : map) out[std::to_string(number)] = value;
  return out;
}

std::int64_t number_key(const std::string& key) {
  std::size_t used = 0;
  const long long number = std::stoll(key, &used);
  // std::stoll stops at the first character that does not fit: "12x" gives 12 with 2 of 3
  // characters used, and is refused here. Text with no number at all makes std::stoll throw by
  // itself.
  if (used != key.size()) throw std::runtime_error("a version number is not a number: " + key);
  return number;
}

json flow_state(const CanvasFlow& flow) {
  return {{"document", flow.document},
          {"versions", flow.versions},
          {"names", numbered_map(flow.names)},
          {"change_sets", flow.change_sets},
          {"notes", numbered_map(flow.notes)}};
}

CanvasFlow flow_from(const json& state) {
  // `at` throws for a missing member, so a flow is read whole or not at all. The two numbered maps
  // start empty because their keys have to be converted first, below.
  CanvasFlow flow{.document = state.at("document"),
                  .versions = state.at("versions").get<std::vector<json>>(),
                  .names = {},
                  .change_sets = state.at("change_sets").get<std::vector<json>>(),
                  .notes = {}};
  for (const auto& [key, name] : state.at("names").items()) flow.names[number_key(key)] = name.get<std::string>();
  for (const auto& [key, note] : state.at("notes").items()) flow.notes[number_key(key)] = note;
  return flow;
}

// Reads errno as it is now, so it belongs directly after the failed call, before another call can
// change it.
std::string errno_text() { return std::strerror(errno); }

// Writes all of `text` to `fd`; false on an error.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from what went out: with 4 of 10
    // bytes written, the next call starts at byte 4 and asks for 6.
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      // A signal came before anything was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

json state_of(const Organization& org) {
  json consoles = json::array();
  for (const auto& console : org.consoles) consoles.push_back({{"auth_code", console.auth_code}, {"device", console.device}});
  json people = json::array();
  for (const auto& person : org.people)
    people.push_back({{"operator_id", person.operator_id}, {"name", person.name}, {"role", person.role},
                      {"pin", person.pin}, {"pin_hash", person.pin_hash}, {"must_change", person.must_change},
                      {"is_active", person.is_active}});
  json flows = json::object();
  for (const auto& [key, flow] : org.canvas_flows) flows[key] = flow_state(flow);
  json uploads = json::array();
  for (const auto& upload : org.uploads)
    uploads.push_back({{"path", upload.path}, {"client_ref", upload.client_ref}, {"id", upload.id},
                       {"received", upload.received}});
  return {{"state_version", kStateVersion},
          {"organization", org.organization},
          {"argon2", {{"m", org.argon2.m}, {"t", org.argon2.t}, {"p", org.argon2.p}}},
          {"consoles", consoles},
          {"paired", org.paired},
          {"people", people},
          {"console_rules", org.console_rules},
          {"setups", org.setups},
          {"weighbridge_weighed", org.weighbridge_list.weighed},
          {"notifications", org.notifications},
          {"documents", org.documents},
          {"canvas_flows", flows},
          {"canvas_bundle", org.canvas_bundle},
          {"uploads", uploads},
          {"incoming_steps", org.incoming_steps},
          {"card_signings", org.card_signings},
          {"next_id", org.next_id}};
}

Organization organization_from_state(const json& state) {
  try {
    if (!state.is_object()) throw std::runtime_error("the state is not a JSON object");
    // A missing version reads as 0 and is refused like a different one. The test comes before the
    // other members are read, so another layout is reported as such and not as a missing member.
    if (state.value("state_version", 0) != kStateVersion)
      throw std::runtime_error("the state was written by another version of the test server");
    Organization org;
    org.organization = state.at("organization");
    const json& cost = state.at("argon2");
    org.argon2 = {cost.at("m").get<std::uint32_t>(), cost.at("t").get<std::uint32_t>(), cost.at("p").get<std::uint32_t>()};
    for (const json& console : state.at("consoles"))
      org.consoles.push_back({console.at("auth_code").get<std::string>(), console.at("device")});
    org.paired = state.at("paired").get<std::vector<std::string>>();
    for (const json& person : state.at("people")) {
      Person kept{.operator_id = person.at("operator_id").get<std::string>(),
                  .name = person.at("name").get<std::string>(),
                  .role = person.at("role").get<std::string>(),
                  .pin = person.at("pin").get<std::string>(),
                  .pin_hash = person.at("pin_hash").get<std::string>(),
                  .must_change = person.at("must_change").get<bool>(),
                  .is_active = person.at("is_active").get<bool>()};
      // One person without a hash refuses the whole state, not just that person.
      if (kept.pin_hash.empty()) throw std::runtime_error("a person has no PIN hash");
      org.people.push_back(std::move(kept));
    }
    org.console_rules = state.at("console_rules");
    org.setups = state.at("setups").get<std::map<std::string, json>>();
    org.weighbridge_list.weighed = state.at("weighbridge_weighed").get<std::map<std::string, json>>();
    org.notifications = state.at("notifications");
    org.documents = state.at("documents").get<std::map<std::string, json>>();
    for (const auto& [key, flow] : state.at("canvas_flows").items()) org.canvas_flows[key] = flow_from(flow);
    org.canvas_bundle = state.at("canvas_bundle").get<std::map<std::string, std::string>>();
    // Set by position, so the four values must stay in the order in which the upload type declares
    // its members.
    for (const json& upload : state.at("uploads"))
      org.uploads.push_back({upload.at("path").get<std::string>(), upload.at("client_ref").get<std::string>(),
                             upload.at("id").get<std::uint64_t>(), upload.at("received").get<int>()});
    org.incoming_steps = state.at("incoming_steps").get<std::vector<json>>();
    org.card_signings = state.at("card_signings").get<std::vector<json>>();
    org.next_id = state.at("next_id").get<std::uint64_t>();
    return org;
  } catch (const json::exception& e) {
    // json::exception does not derive from std::logic_error, so each has its own handler. The
    // runtime_errors thrown above match neither and pass through with their own text.
    throw std::runtime_error(std::string("the state does not fit: ") + e.what());
  } catch (const std::logic_error& e) {  // a version number that is not a number
    throw std::runtime_error(std::string("the state does not fit: ") + e.what());
  }
}

bool save_state(const Organization& organization, const std::string& path, std::string& error) {
  // A strict dump throws on bytes that are not UTF-8. Here they are replaced, so the save goes
  // through, but those bytes do not come back on loading.
  const std::string text = state_of(organization).dump(-1, ' ', false, json::error_handler_t::replace);
  // mkstemp puts the name it chose in place of the six X's. The file is made in the target's own
  // folder because rename does not work across filesystems.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "could not make a file beside " + path + ": " + errno_text();
    return false;
  }
  // Flushed before the rename; otherwise a power cut could leave the final name on a file whose
  // contents never reached the disk.
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  // Kept now because close may set errno itself, and the message has to give the reason of the
  // call that failed first.
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    error = "could not write " + temporary + ": " + std::strerror(written ? errno : write_errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "could not put the state in place as " + path + ": " + errno_text();
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  // The folder of "state.json" is ".", that of "run/state.json" is "run/". If it cannot be opened
  // the save still counts as done, since the new file is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<json> read_json_file(const std::string& path, std::string& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = errno_text();
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "it is not a file";
    return std::nullopt;
  }
  // A file of exactly the limit still passes. The test comes before the buffer of that size is
  // allocated.
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxStateBytes) {
    error = "it is larger than " + std::to_string(kMaxStateBytes / (1024 * 1024)) + " MiB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that could not be opened or shrank after stat fails the read, and one that grew still
  // has a byte to peek at.
  if (!in || in.peek() != std::char_traits<char>::eof()) {
    error = "it could not be read whole";
    return std::nullopt;
  }
  // Read under the budget of its size, so a file nested deep or dense with values is refused
  // as soon as it passes the budget instead of being built whole first.
  auto value = ::json::read_bounded(text, ::json::ValueBudget{.max_depth = kMaxStateDepth});
  if (!value) {
    error = "it is not JSON that can be read: " + value.error();
    return std::nullopt;
  }
  return *std::move(value);
}

std::optional<Organization> load_state(const std::string& path, std::string& error) {
  const std::optional<json> state = read_json_file(path, error);
  if (!state) return std::nullopt;
  try {
    return organization_from_state(*state);
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace test_server
