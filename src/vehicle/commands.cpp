/*
 * Connects the Vehicle Entry screens to the store and the file lookup. Each handler first reads
 * its arguments by name, and the first one that fails ends the command with its sentence. The file
 * commands share one lookup, and the two saves share one context builder, write first and then
 * start the upload run. register_commands ties the handlers to their names and argument lists.
 */
#include "vehicle/commands.h"

#include <limits>

#include "kernel/app.h"
#include "operators/operators.h"
#include "platform/file_io.h"
#include "platform/opener.h"
#include "station/upload_run.h"
#include "util/base64.h"
#include "vehicle/documents.h"
#include "vehicle/entries.h"
#include "vehicle/files.h"
#include "vehicle/store.h"

namespace vehicle {
namespace {

using kernel::Call;
using kernel::CommandResult;

constexpr std::string_view kPhotoNotHere = "That photo is not on this console.";
constexpr std::string_view kFileNotHere = "That file is not on this console.";

// The stored file `file` names, or `not_here` (the data folder's own sentence when it is missing).
util::Result<std::filesystem::path> stored_file(Call& call, std::string_view file, std::string_view not_here) {
  // Refuses two dots in a row wherever they stand, so a name such as "a..b.jpg" is turned down as
  // well as a step to a parent folder. The answer is the same as for a missing file.
  if (file.find("..") != std::string_view::npos) return util::fail(std::string(not_here));
  auto found = find_stored_file(call.states.get<kernel::App>(), file);
  if (found) return *found;
  if (found.error().kind == StoredFileMiss::Kind::folder_problem) return util::fail(found.error().sentence);
  return util::fail(std::string(not_here));
}

// The entries are read inside with_connection and turned into JSON after it has returned, so the
// store is not held while the answer is built.
CommandResult vehicle_entries(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<Store>("store"));
  const auto entries =
      store->with_connection([](core::Connection& db) { return list_vehicle_entries(db, std::nullopt); });
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& entry : entries) answer.push_back(to_json(entry));
  return answer;
}

CommandResult vehicle_photo(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const std::string file, call.args.text("file"));
  UTIL_ASSIGN_OR_RETURN(const auto path, stored_file(call, file, kPhotoNotHere));
  // No size limit is set, so the whole picture is held in memory. Its Base64 text is a third
  // longer again: 3 MB of picture becomes about 4 MB of answer.
  auto bytes = platform::read_regular_file(path, std::numeric_limits<std::size_t>::max());
  if (!bytes) return util::fail(std::string(kPhotoNotHere));
  return "data:image/jpeg;base64," + util::base64_encode(*bytes);
}

CommandResult open_vehicle_document(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const std::string file, call.args.text("file"));
  // The folder name needs a slash on both sides: "x/documents/a.pdf" passes, while
  // "documents/a.pdf" does not. A stored file outside these folders is refused before the lookup.
  if (file.find("/attachments/") == std::string::npos && file.find("/documents/") == std::string::npos)
    return util::fail(std::string(kFileNotHere));
  UTIL_ASSIGN_OR_RETURN(const auto path, stored_file(call, file, kFileNotHere));
  const auto opener = call.states.try_get<platform::DesktopOpener>();
  // A registered opener with its function set takes the place of the desktop call; a missing state
  // or an empty function falls back to the platform.
  const auto opened = opener && opener->open ? opener->open(path) : platform::open_file_with_desktop(path);
  if (!opened) return util::fail("This PC has no program to open that file.");
  return nullptr;
}

// A null answer means the document passed. Nothing is kept from this call, so a later save has to
// send the document again.
CommandResult check_vehicle_document_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const std::string name, call.args.text("name"));
  UTIL_ASSIGN_OR_RETURN(const std::string data_url, call.args.text("dataUrl"));
  UTIL_RETURN_IF_ERROR(check_vehicle_document(name, data_url));
  return nullptr;
}

// The gate is recorded whoever is at the console, signed in or not.
util::Result<SaveContext> save_context(Call& call) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<Store, operators::Operators>("store", "operators")));
  auto& [store, people] = taken;
  // The save takes its clock from the operators state, so both work from the same time source.
  return SaveContext{call.states.get<kernel::App>(), store, people.clock()};
}

CommandResult save_vehicle_entry(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto fields, call.args.value("fields"));
  UTIL_ASSIGN_OR_RETURN(const auto photos, call.args.read<std::vector<PhotoIn>>("photos", PhotoIn::read_list));
  // Only `documents` is read as optional; `fields` and `photos` go through the required readers.
  UTIL_ASSIGN_OR_RETURN(const auto documents,
                        call.args.optional_read<std::vector<DocumentIn>>("documents", DocumentIn::read_list));
  UTIL_ASSIGN_OR_RETURN(const auto context, save_context(call));
  UTIL_ASSIGN_OR_RETURN(std::string client_ref, save_entry(context, fields, photos, documents));
  // Reached only when the save succeeded, since a failure has already returned above. Starting the
  // run earlier could let it look for work before the new entry is written.
  station::kick_upload(call.states);
  return client_ref;
}

CommandResult save_vehicle_movement(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const std::string entry_ref, call.args.text("entryRef"));
  UTIL_ASSIGN_OR_RETURN(const auto fields, call.args.value("fields"));
  UTIL_ASSIGN_OR_RETURN(const auto photos, call.args.read<std::vector<PhotoIn>>("photos", PhotoIn::read_list));
  UTIL_ASSIGN_OR_RETURN(const auto context, save_context(call));
  // `entry_ref` names the entry the movement belongs to, while the returned reference is the
  // movement's own.
  UTIL_ASSIGN_OR_RETURN(std::string client_ref, save_movement(context, entry_ref, fields, photos));
  station::kick_upload(call.states);
  return client_ref;
}

void add(kernel::Dispatcher& dispatcher, std::string name, std::vector<std::string> args,
         CommandResult (*run)(Call&)) {
  // Handlers are plain function pointers and carry no state; whatever they need comes from the
  // Call. Every command here runs in the same mode.
  dispatcher.add({std::move(name), std::move(args), kernel::Mode::Inline, run});
}

}  // namespace

// The argument names listed here must match those the handlers read from `call.args`, so a rename
// has to be made in both places.
void register_commands(kernel::Dispatcher& dispatcher) {
  add(dispatcher, "vehicle_entries", {}, vehicle_entries);
  add(dispatcher, "vehicle_photo", {"file"}, vehicle_photo);
  add(dispatcher, "open_vehicle_document", {"file"}, open_vehicle_document);
  add(dispatcher, "check_vehicle_document", {"name", "dataUrl"}, check_vehicle_document_command);
  add(dispatcher, "save_vehicle_entry", {"fields", "photos", "documents"}, save_vehicle_entry);
  add(dispatcher, "save_vehicle_movement", {"entryRef", "fields", "photos"}, save_vehicle_movement);
}

}  // namespace vehicle
