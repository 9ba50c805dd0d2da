// A sysfs tree in a temporary folder, shaped like the kernel's: ttys under /class/tty whose
// `device` links lead into /devices, subsystems as links into /bus. Removed again at the end.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform::testing {

class FakeSysfs {
 public:
  FakeSysfs() {
    static std::atomic<int> made{0};
    root_ = std::filesystem::temp_directory_path() /
            ("console_fake_sysfs_" + std::to_string(::getpid()) + "_" + std::to_string(made++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "class" / "tty");
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;
  ~FakeSysfs() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

  void file(const std::filesystem::path& at, const std::string& content) {
    std::filesystem::create_directories((root_ / at).parent_path());
    std::ofstream(root_ / at) << content;
  }
  void link(const std::filesystem::path& at, const std::filesystem::path& target) {
    std::filesystem::create_directories((root_ / at).parent_path());
    std::filesystem::create_directories(root_ / target);
    std::filesystem::create_directory_symlink(root_ / target, root_ / at);
  }
  // `dir` belongs to `subsystem`.
  void subsystem(const std::filesystem::path& dir, const std::string& subsystem) {
    link(dir / "subsystem", std::filesystem::path("bus") / subsystem);
  }
  // A tty whose device is `device` (none: a virtual terminal) in `subsystem`.
  void tty(const std::string& name, const std::filesystem::path& device = {}, const std::string& subsystem = {}) {
    std::filesystem::create_directories(root_ / "class" / "tty" / name);
    file(std::filesystem::path("class") / "tty" / name / "dev", "4:64\n");
    if (device.empty()) return;
    link(std::filesystem::path("class") / "tty" / name / "device", device);
    this->subsystem(device, subsystem);
  }
  // A USB device at `device` with these attributes (an empty text leaves the attribute out).
  void usb_device(const std::filesystem::path& device, const std::string& vid, const std::string& pid,
                  const std::string& serial = "", const std::string& manufacturer = "",
                  const std::string& product = "") {
    file(device / "idVendor", vid + "\n");
    file(device / "idProduct", pid + "\n");
    if (!serial.empty()) file(device / "serial", serial + "\n");
    if (!manufacturer.empty()) file(device / "manufacturer", manufacturer + "\n");
    if (!product.empty()) file(device / "product", product + "\n");
    subsystem(device, "usb");
  }

 private:
  std::filesystem::path root_;
};

}  // namespace platform::testing
