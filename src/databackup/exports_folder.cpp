#include "databackup/exports_folder.h"

#include "platform/app_folders.h"

namespace databackup {

util::Result<std::filesystem::path> exports_folder() {
  const auto documents = platform::documents_folder(platform::process_environment());
  if (!documents) return util::fail("The Documents folder of this PC could not be found.");
  const auto folder = *documents / kExportsFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error))
    return util::fail("The export folder could not be created in Documents.");
  return folder;
}

}  // namespace databackup
