// The real program with synthetic cameras: listed, previewed through the bridge's camera path with
// the same bytes `capture_camera` answers, and stopped.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "util/base64.h"

namespace {

using nlohmann::json;

// Runs the console as a child process and talks to it over HTTP, as a browser would. The
// constructor hands it the cameras through an environment variable and takes the port and token
// from the first line it prints, and the requests depend on both. The test is one sequence whose
// order matters: no picture before a start, then a moving camera, then a still one in its place,
// then a stop that leaves no picture.
class CameraProgram {
 public:
  // Port 0 lets the system pick a free port, so the printed line is the way to learn it. If that
  // line does not match, the port stays 0 and ready() is false.
  CameraProgram(const std::filesystem::path& data, const std::string& cameras)
      : spawned_({"/usr/bin/env", "DRAVENLEY_CAMERAS=" + cameras, CONSOLE_PROGRAM, "--data-dir", data.string(),
                  "--serve", "127.0.0.1:0"}) {
    std::smatch m;
    if (std::regex_match(spawned_.first_line(), m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=(\w+))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  bool ready() const { return port_ > 0; }

  httplib::Result frame(bool with_token = true) {
    httplib::Client client("127.0.0.1", port_);
    // The sum binds tighter than the conditional, so the token belongs to the first address alone.
    return client.Get(with_token ? "/camera/frame?token=" + token_ : "/camera/frame");
  }
  // The first picture the camera path serves (200, image/jpeg, no-store); empty when none came.
  std::string next_picture() {
    // A status other than 200 is tried again after 10 ms, up to 3000 times; a failed connection
    // ends the wait at once.
    for (int i = 0; i < 3000; ++i) {
      auto res = frame();
      if (!res) return {};
      if (res->status == 200) {
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        return res->body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  std::pair<int, std::string> invoke(const std::string& command, const json& args = json::object()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/invoke/" + command, {{"Authorization", "Bearer " + token_}}, args.dump(),
                           "application/json");
    // A failed connection becomes status 0 with an empty body, so callers fail on the status
    // instead of reading an absent result.
    return res ? std::pair{res->status, res->body} : std::pair{0, std::string()};
  }

 private:
  host_test::SpawnedProgram spawned_;
  int port_ = 0;
  std::string token_;
};

TEST(CameraProgram, ASyntheticPreviewIsListedServedCapturedAndStopped) {
  core_test::TempFolder data("camera-program");
  // The comma separates two cameras, and the second stops sending after one picture.
  CameraProgram program(data.path(), "synthetic:Synthetic Camera,Still/fail-after=1");
  ASSERT_TRUE(program.ready());

  auto refused = program.frame(false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto before = program.frame();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 204);
  EXPECT_EQ(before->get_header_value("Cache-Control"), "no-store");
  EXPECT_TRUE(before->body.empty());

  const auto [listed_status, listed] = program.invoke("list_cameras");
  ASSERT_EQ(listed_status, 200) << listed;
  const json cameras = json::parse(listed);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0]["name"], "Synthetic Camera");
  EXPECT_EQ(cameras[0]["modes"][0], json({{"width", 1280}, {"height", 720}, {"fps", 30}, {"format", "MJPEG"}}));
  EXPECT_EQ(cameras[1]["id"], 1);

  // A moving preview: its pictures arrive on the camera path.
  ASSERT_EQ(program.invoke("start_camera", {{"id", 0}, {"width", 640}, {"height", 480}, {"fps", 30},
                                            {"format", "YUYV"}}).first, 200);
  const std::string first = program.next_picture();
  ASSERT_TRUE(first.starts_with("\xFF\xD8"));

  // A still camera: one picture, kept after it stopped sending; the scheme and the capture agree.
  ASSERT_EQ(program.invoke("start_camera", {{"id", 1}, {"width", 640}, {"height", 480}, {"fps", 30},
                                            {"format", "MJPEG"}}).first, 200);
  const std::string still = program.next_picture();
  ASSERT_FALSE(still.empty());
  // next_picture takes the first 200 it meets, so a picture left over from camera 0 would show up
  // here.
  EXPECT_NE(still, first);
  const auto [captured_status, captured] = program.invoke("capture_camera");
  ASSERT_EQ(captured_status, 200) << captured;
  const std::string url = json::parse(captured).get<std::string>();
  ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  // 23 is the length of the prefix checked above. The bytes can be compared because the still
  // camera sends nothing newer between the two requests.
  EXPECT_EQ(util::base64_decode(url.substr(23)), still);

  ASSERT_EQ(program.invoke("stop_camera").first, 200);
  auto after = program.frame();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 204);
  EXPECT_EQ(after->get_header_value("Cache-Control"), "no-store");
  const auto [none_status, none] = program.invoke("capture_camera");
  EXPECT_EQ(none_status, 400);
  // The body is a JSON string, so its quotes are part of the expected text.
  EXPECT_EQ(none, R"("The camera has not sent a picture yet. Wait a moment and try again.")");
}

}  // namespace
