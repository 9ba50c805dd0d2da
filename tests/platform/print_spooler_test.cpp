// The CUPS spooler against a private scheduler: the test starts its own cupsd on 127.0.0.1 with
// one raw queue whose backend (a small script of the test's, in the scheduler's own program
// folder) writes each job into a file, and checks the queue is listed and a job arrives byte for
// byte. Skipped, saying why, on a machine without cupsd.
//
// Debian's cupsd has no backend for `file:` device addresses, so a job to such a queue completes
// without writing anything; the capture backend stands in for the printer.
#include "platform/print_spooler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "core/loopback_port.h"
#include "core/temp_folder.h"
#include "util/child_wait.h"

namespace platform {
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class PrivateCups {
 public:
  explicit PrivateCups(const core_test::TempFolder& folder)
      : root_(folder.path()), port_(core_test::closed_loopback_port()) {
    for (const char* sub : {"state", "cache", "spool", "tmp", "ppd", "bin/backend", "bin/filter", "bin/cgi-bin"})
      std::filesystem::create_directories(root_ / sub);
    // The scheduler starts every backend through its helper in the program folder's daemon/.
    std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", root_ / "bin" / "daemon");
    // A backend is run with the job's file as its sixth argument or the job on its standard input,
    // and the queue's device address in DEVICE_URI. Mode 0700: cupsd runs it as its own user.
    const auto backend = root_ / "bin" / "backend" / "capture";
    std::ofstream(backend) << "#!/bin/sh\n"
                              "[ $# -eq 0 ] && exit 0\n"
                              "out=\"${DEVICE_URI#capture://}\"\n"
                              "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                              "mv \"$out.part\" \"$out\"\n";
    std::filesystem::permissions(backend, std::filesystem::perms::owner_all);
    std::ofstream(root_ / "cupsd.conf") << fmt::format(
        "Listen 127.0.0.1:{}\nLogLevel warn\nDefaultAuthType None\nWebInterface No\nBrowsing No\n"
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n",
        port_);
    std::ofstream(root_ / "cups-files.conf") << fmt::format(
        "ServerRoot {0}\nStateDir {0}/state\nCacheDir {0}/cache\nRequestRoot {0}/spool\nTempDir {0}/tmp\n"
        "ServerBin {0}/bin\nDataDir /usr/share/cups\n"
        "ErrorLog {0}/error_log\nAccessLog {0}/access_log\nPageLog {0}/page_log\n",
        root_.string());
    std::ofstream(root_ / "printers.conf") << fmt::format(
        "<Printer Ticket>\nDeviceURI capture://{}\nState Idle\nAccepting Yes\nShared No\n</Printer>\n", output().string());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(kCupsd, kCupsd, "-f", "-c", (root_ / "cupsd.conf").c_str(), "-s", (root_ / "cups-files.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PrivateCups() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)test_util::wait_for_child(pid_);
    }
  }

  // True once the scheduler accepts connections (within ten seconds).
  bool up() const {
    for (int k = 0; k < 200; ++k) {
      if (accepts_connections(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string server() const { return fmt::format("127.0.0.1:{}", port_); }
  std::filesystem::path output() const { return root_ / "ticket-out.bin"; }
  std::string log() const {
    std::ifstream in(root_ / "error_log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

TEST(CupsSpooler, RawJobArrivesByteForByte) {
  if (!std::filesystem::exists(kCupsd)) GTEST_SKIP() << "cupsd is not installed; the CUPS queue test needs it";
  core_test::TempFolder folder("cups");
  PrivateCups cups(folder);
  if (!cups.up()) GTEST_SKIP() << "the private cupsd did not start: " << cups.log();
  ::setenv("CUPS_SERVER", cups.server().c_str(), 1);

  auto spooler = cups_spooler();
  const auto queues = spooler->installed_printers();
  EXPECT_NE(std::find(queues.begin(), queues.end(), "Ticket"), queues.end());

  std::string job = "\x1B@TICKET\n";
  for (int b = 0; b < 256; ++b) job.push_back(static_cast<char>(b));
  job += std::string("\x1D\x56\x42\x00", 4);
  auto sent = spooler->print_raw("Ticket", "Dravenley ticket", job);
  ASSERT_TRUE(sent) << cups.log();
  std::string written;
  for (int k = 0; k < 200 && written.size() < job.size(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(cups.output(), std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(written, job) << cups.log();

  auto missing = spooler->print_raw("No such queue", "Dravenley ticket", job);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), SpoolFault::not_installed);
  ::unsetenv("CUPS_SERVER");
}

}  // namespace
}  // namespace platform
