// Devices on real links: an indicator on a loopback TCP socket and one on a pseudo-terminal that
// goes away and comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "brv_weigh/runtime/runtime.h"
#include "runtime_test_support.h"
#include "serial_pty_support.h"
#include "transport_socket_support.h"

namespace brv_weigh::runtime {
namespace {

using namespace testing;
using Kind = DeviceState::Kind;
using transport::testing::PseudoTerminal;
using transport::testing::TestSocket;

// Linux lists one directory per thread of this process here, and its comm file holds the thread's
// name cut to 15 characters. That is why a worker for "tcp-indicator" is looked up as
// "brv-weigh:tcp-i". A thread that ends while the listing is read leaves an unreadable file, which
// adds only an empty name.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// Keeps the order of arrival and skips events of other kinds. A reading without a value still
// takes a place, as "-", so the count of entries equals the count of readings.
std::vector<std::string> values_of(const std::vector<DeviceEvent>& events) {
  std::vector<std::string> values;
  for (const auto& event : events) {
    if (const auto* got = event.get_if<DeviceEvent::Reading>()) {
      values.push_back(got->reading.value ? got->reading.value->to_string() : "-");
    }
  }
  return values;
}

TEST(RuntimeLinks, ReadsATcpIndicator) {
  // The socket listens before the device starts, so the worker's first connect succeeds even
  // though accept comes later.
  TestSocket listener = transport::testing::bound_loopback(SOCK_STREAM);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  const std::string address = transport::testing::loopback_text(transport::testing::local_port(listener.fd()));

  Runtime runtime(registry_with());
  // Subscribed before the device is added and started, so that Connecting, the first state checked
  // below, is not missed.
  Subscription events = runtime.subscribe("tcp-indicator");
  ASSERT_TRUE(runtime.add_device(DeviceConfig("tcp-indicator", transport::TcpConfig(address), "dravenley-simulator")));
  ASSERT_TRUE(runtime.start("tcp-indicator"));
  TestSocket indicator(::accept(listener.fd(), nullptr, nullptr));
  ASSERT_GE(indicator.fd(), 0);
  EXPECT_TRUE(thread_names().contains("brv-weigh:tcp-i"));

  // Four frames of 10 bytes go out in one send, so bytes_rx must come to 40 however TCP splits
  // them.
  const std::string frames = "P+058870\r\n@+049450\r\nT+000000\r\np+036000\r\n";
  ASSERT_EQ(::send(indicator.fd(), frames.data(), frames.size(), 0), static_cast<ssize_t>(frames.size()));
  std::vector<DeviceEvent> received;
  // Counts readings rather than events, since changes of state arrive in between. The loop ends on
  // the event that brings the fourth reading, so the last one received is a reading and get_if
  // below gives no null.
  while (values_of(received).size() < 4) {
    auto event = events.recv_timeout(5s);
    ASSERT_TRUE(event);
    received.push_back(*event);
  }
  EXPECT_EQ(values_of(received), (std::vector<std::string>{"58870", "49450", "0", "36000"}));
  EXPECT_EQ(states_of(received), (std::vector<DeviceState>{Kind::Connecting, Kind::Connected, Kind::Receiving}));
  const auto& net = received.back().get_if<DeviceEvent::Reading>()->reading;
  EXPECT_EQ(net.mode, reading::WeightMode::Net);
  EXPECT_EQ(net.normalized_kg->to_string(), "36000");
  EXPECT_EQ(net.profile_id, "dravenley-simulator");

  const auto diagnostics = runtime.diagnostics("tcp-indicator");
  EXPECT_EQ(diagnostics->counters.bytes_rx, frames.size());
  EXPECT_EQ(diagnostics->transport.endpoint, address);
  ASSERT_TRUE(runtime.shutdown());
  EXPECT_FALSE(thread_names().contains("brv-weigh:tcp-i"));
}

// A serial indicator reached through a link that the test points at a fresh pseudo-terminal.
class PtyIndicator {
 public:
  explicit PtyIndicator(std::filesystem::path link) : link_(std::move(link)) { plug_in(); }
  bool ready() const { return pty_ && pty_->ready(); }
  // Each pseudo-terminal may have another path, so the link is what stays fixed for the device.
  // The new link is made beside the old one and renamed over it, which replaces it in one step: an
  // open sees the old target or the new one, never a missing link. A leftover staged link is
  // removed first because create_symlink fails on an existing path.
  void plug_in() {
    pty_.emplace();
    const auto staged = link_.string() + ".new";
    std::filesystem::remove(staged);
    std::filesystem::create_symlink(pty_->path(), staged);
    std::filesystem::rename(staged, link_);
  }
  // Closes the terminal but leaves the link in place, pointing at the old path. No send may follow
  // until plug_in has run again, as pty_ is empty.
  void unplug() { pty_.reset(); }
  bool send(const std::string& bytes) { return pty_->send(bytes); }

 private:
  std::filesystem::path link_;
  std::optional<PseudoTerminal> pty_;
};

TEST(RuntimeLinks, ReconnectsToASerialIndicatorThatComesBack) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("brv-weigh-runtime-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto link = folder / "ttyINDICATOR";
  PtyIndicator indicator(link);
  if (!indicator.ready()) GTEST_SKIP() << "no pseudo-terminals here";

  transport::SerialConfig serial(link.string(), 9600);
  serial.settle_ms = 0;
  DeviceConfig config("pty-indicator", serial, "dravenley-simulator");
  config.reconnect = {10, 40, 2, {}};
  Runtime runtime(registry_with());
  Subscription events = runtime.subscribe("pty-indicator");
  ASSERT_TRUE(runtime.add_device(config));
  ASSERT_TRUE(runtime.start("pty-indicator"));

  events_until_state(events, Kind::Connected);
  ASSERT_TRUE(indicator.send("P+001250\r\n"));
  auto first = events_until(events, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::Reading; });
  EXPECT_EQ(values_of(first), std::vector<std::string>{"1250"});

  indicator.unplug();
  // Waiting for a failed open, not just for the disconnect, proves that the worker retried while
  // the terminal was gone.
  auto gone = events_until(events, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::OpenFailed; });
  EXPECT_EQ(states_of(gone), (std::vector<DeviceState>{Kind::Disconnected, Kind::Reconnecting}));

  indicator.plug_in();
  auto back = events_until_state(events, Kind::Connected);
  // Further failed attempts may come before this, but they add no change of state: Connected is
  // the only one.
  EXPECT_EQ(states_of(back), std::vector<DeviceState>{Kind::Connected});
  ASSERT_TRUE(indicator.send("P+001300\r\n"));
  auto again = events_until(events, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::Reading; });
  EXPECT_EQ(values_of(again), std::vector<std::string>{"1300"});
  EXPECT_EQ(states_of(again), std::vector<DeviceState>{Kind::Receiving});

  ASSERT_TRUE(runtime.shutdown());
  const auto diagnostics = runtime.diagnostics("pty-indicator");
  // The number of retries made without a terminal depends on timing, so only a lower bound can be
  // checked.
  EXPECT_GE(diagnostics->counters.reconnects, 2u);
  bool noted_disconnect = false;
  for (const auto& record : diagnostics->monitor) noted_disconnect |= record.note.starts_with("disconnected: ");
  EXPECT_TRUE(noted_disconnect);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace brv_weigh::runtime
