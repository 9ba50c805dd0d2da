// File: vehicle/commands.h
//
// The Vehicle Entry screens' commands, each run inside the dispatcher:
//
//   vehicle_entries         the stored entries with their movements (records.h's view), newest first
//   vehicle_photo           {file}: a stored picture as "data:image/jpeg;base64,..."
//   open_vehicle_document   {file}: opens a stored attachment with the desktop's program; null
//   check_vehicle_document  {name, dataUrl}: null when the document may be attached (documents.h)
//   save_vehicle_entry      {fields, photos, documents}: the new entry's client_ref (entries.h)
//   save_vehicle_movement   {entryRef, fields, photos}: the new movement's client_ref
//
// The pictures and attachments named by `file` are looked up only inside the console's storage
// (files.h): "That photo is not on this console." / "That file is not on this console." otherwise.
//
// The two saves take the signed-in person as the one who saved. While the console knows active
// people nobody may save unsigned ("Sign in first."); a console without people saves with
// whoever operators::Operators::current() names, or nobody. A save starts the upload run
// (station/upload_run.h) after it has written.
#pragma once

#include "kernel/dispatcher.h"

namespace vehicle {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace vehicle
