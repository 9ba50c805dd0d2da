// The preview: the capture thread's pictures and failure events, `Cameras` start and stop, the
// camera list and its modes, and the preview commands through the dispatcher.
#include "camera/cameras.h"

#include <gtest/gtest.h>

#include "camera/commands.h"
#include "camera/fixture.h"
#include "kernel/dispatcher.h"
#include "util/base64.h"

namespace camera {
namespace {

using camera_test::eventually;
using camera_test::has_picture;
using camera_test::small_camera;
using nlohmann::json;
using platform::PixelFormat;
using platform::SyntheticCamera;

// The log renders an event as its name, a space and the payload as JSON, which is why the sentence
// stands in quotes.
const std::string kNotOpened = "camera-error \"That camera could not be opened. It may be in use by another app.\"";
const std::string kStopped =
    "camera-error \"The camera stopped sending pictures. Check its cable and pick it again.\"";

class CamerasTest : public ::testing::Test {
 protected:
  CamerasTest() { sink_ = events_.attach(&log_); }
  ~CamerasTest() override {
    // The preview is stopped first because its thread can still send events. The sink is then
    // detached by hand, since `log_` is destroyed before `events_`, which would otherwise keep a
    // pointer to it. `cameras_` is null when a test never called `use`.
    if (cameras_) cameras_->stop();
    events_.detach(sink_);
  }

  // The state over these synthetic cameras, its commands registered.
  Cameras& use(std::vector<SyntheticCamera> cameras, bool enumerate_fails = false) {
    cameras_ = std::make_shared<Cameras>(platform::synthetic_cameras(std::move(cameras), enumerate_fails));
    // The dispatcher's commands and the tests' direct calls work on the same object, so a test can
    // start a preview through one and look at it through the other.
    states_.manage(cameras_);
    register_commands(dispatcher_);
    return *cameras_;
  }

  std::vector<std::string> events() const { return log_.events(); }

  kernel::States states_;
  kernel::EventHub events_;
  operators_test::EventLog log_;
  kernel::EventHub::SinkId sink_ = 0;
  std::shared_ptr<Cameras> cameras_;
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

TEST_F(CamerasTest, APreviewKeepsTheNewestPictureUntilStopped) {
  Cameras& cameras = use({small_camera("Gate")});
  EXPECT_FALSE(cameras.latest().has_value());
  cameras.start(events_, 0, 64, 48, 200, "YUYV");
  ASSERT_TRUE(has_picture(cameras));
  const auto picture = cameras.latest();
  ASSERT_TRUE(picture.has_value());
  // These two bytes open every JPEG file. The camera was asked for YUYV, so frames are encoded
  // before they are kept.
  EXPECT_TRUE(picture->starts_with("\xFF\xD8"));
  // The pattern moves: a later picture replaces the first.
  EXPECT_TRUE(eventually([&] { return cameras.latest() != picture; }));
  cameras.stop();
  EXPECT_FALSE(cameras.latest().has_value());
  EXPECT_TRUE(events().empty());  // a stop sends nothing
}

TEST_F(CamerasTest, AnIndexWithoutACameraReportsItCouldNotBeOpenedOnce) {
  Cameras& cameras = use({small_camera("Gate"), [] {
                            auto closed = small_camera("Dock");
                            closed.closed = true;
                            return closed;
                          }()});
  struct Case {
    std::uint32_t index;
    const char* format;
  };
  // No camera at 5; camera 1 is closed; GRAY is offered but is not a capture format.
  const Case cases[] = {{5, "MJPEG"}, {1, "MJPEG"}, {0, "GRAY"}};
  std::size_t expected = 0;
  for (const Case& c : cases) {
    cameras.start(events_, c.index, 64, 48, 200, c.format);
    // The expected count rises with each case, so a start waits until the previous case has sent
    // its event. Starting sooner could replace a capture before it had reported.
    ASSERT_TRUE(log_.wait_for(++expected)) << c.index << " " << c.format;
  }
  cameras.stop();
  // Three events for three starts shows that each failure is reported once.
  EXPECT_EQ(events(), std::vector<std::string>(3, kNotOpened));
  EXPECT_FALSE(cameras.latest().has_value());
}

TEST_F(CamerasTest, ThirtyFailedFramesInARowAreBorneTheThirtyFirstEndsTheCapture) {
  auto recovers = small_camera("Gate");
  // These two cameras sit on either side of the limit: after 30 failures the next frame of the
  // first one arrives and the capture goes on without an event, while the 31st failure in a row
  // ends the second.
  recovers.fail_first = 30;
  auto gives_up = small_camera("Yard");
  gives_up.fail_first = 31;
  Cameras& cameras = use({recovers, gives_up});

  cameras.start(events_, 0, 64, 48, 200, "MJPEG");
  ASSERT_TRUE(has_picture(cameras));
  EXPECT_TRUE(events().empty());

  cameras.start(events_, 1, 64, 48, 200, "MJPEG");
  EXPECT_FALSE(cameras.latest().has_value());  // the old preview's picture went with it
  ASSERT_TRUE(log_.wait_for(1));
  EXPECT_EQ(events(), std::vector<std::string>{kStopped});
  EXPECT_FALSE(cameras.latest().has_value());
}

TEST_F(CamerasTest, AThreadThatGaveUpKeepsItsLastPictureUntilStopped) {
  auto failing = small_camera("Gate");
  // Three frames arrive before the failures begin, so a picture exists when the capture gives up.
  // The event does not clear it; only the later `stop` does.
  failing.fail_after = 3;
  Cameras& cameras = use({failing});
  cameras.start(events_, 0, 64, 48, 200, "RGB");
  ASSERT_TRUE(log_.wait_for(1));
  EXPECT_EQ(events(), std::vector<std::string>{kStopped});
  EXPECT_TRUE(cameras.latest().has_value());
  cameras.stop();
  EXPECT_FALSE(cameras.latest().has_value());
}

TEST_F(CamerasTest, FramesThatCannotBeConvertedAreDroppedWithoutAnEvent) {
  auto odd = small_camera("Gate");
  // NV12 shares one colour sample between two neighbouring columns, so a width of 641 leaves the
  // last column without a partner and the frame cannot be converted.
  odd.modes = {{641, 480, 200, PixelFormat::nv12}};
  // Dropped frames give a test nothing to wait for. The failures after frame 40 produce an event,
  // and its arrival tells the test that the capture is over.
  odd.fail_after = 40;  // then the camera stops sending
  Cameras& cameras = use({odd});
  cameras.start(events_, 0, 641, 480, 200, "NV12");
  ASSERT_TRUE(log_.wait_for(1));
  // The dropped frames made no event and no picture; only the camera's stop did.
  EXPECT_EQ(events(), std::vector<std::string>{kStopped});
  EXPECT_FALSE(cameras.latest().has_value());
}

TEST(ListedModes, OneModePerSizeTheFastestOrMjpegLargestFirst) {
  using enum PixelFormat;
  struct Case {
    const char* name;
    std::vector<platform::CameraMode> reported;
    std::vector<CameraMode> listed;
  };
  // At an equal rate MJPEG wins in either order, but a faster mode beats it: 30 YUYV replaces 15
  // MJPEG and then holds against 20 MJPEG. Sizes are ordered by pixel count, so 1280x720 at 10
  // comes before 640x480 at 30. The three sizes of 307,200 pixels are ordered by rate, and the two
  // at 15 keep their reported order.
  const Case cases[] = {
      {"mjpeg wins an equal rate", {{1280, 720, 30, yuyv}, {1280, 720, 30, mjpeg}}, {{1280, 720, 30, "MJPEG"}}},
      {"mjpeg first stays", {{1280, 720, 30, mjpeg}, {1280, 720, 30, yuyv}}, {{1280, 720, 30, "MJPEG"}}},
      {"a higher rate wins", {{640, 480, 15, mjpeg}, {640, 480, 30, yuyv}, {640, 480, 20, mjpeg}},
       {{640, 480, 30, "YUYV"}}},
      {"largest first", {{640, 480, 30, mjpeg}, {1280, 720, 10, mjpeg}}, {{1280, 720, 10, "MJPEG"}, {640, 480, 30, "MJPEG"}}},
      {"equal pixels by rate, then as reported",
       {{480, 640, 15, gray}, {640, 480, 30, rgb}, {320, 960, 15, bgr}},
       {{640, 480, 30, "RGB"}, {480, 640, 15, "GRAY"}, {320, 960, 15, "BGR"}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(listed_modes(c.reported), c.listed) << c.name;
}

TEST_F(CamerasTest, TheListLeavesOutCamerasThatCannotBeUsedAndStopsThePreview) {
  auto closed = small_camera("Dock");
  closed.closed = true;
  auto no_modes = small_camera("Blank");
  no_modes.modes.clear();
  Cameras& cameras = use({small_camera("Gate"), closed, no_modes, small_camera("Yard")});
  cameras.start(events_, 0, 64, 48, 200, "MJPEG");
  ASSERT_TRUE(has_picture(cameras));

  const kernel::Answer listed = dispatcher_.call("list_cameras", json::object());
  ASSERT_TRUE(listed.ok) << listed.sentence;
  // Keys in their order: id, name, modes; width, height, fps, format.
  EXPECT_EQ(listed.json,
            R"([{"id":0,"name":"Gate","modes":[{"width":64,"height":48,"fps":200,"format":"MJPEG"}]},)"
            R"({"id":3,"name":"Yard","modes":[{"width":64,"height":48,"fps":200,"format":"MJPEG"}]}])");
  // The picture was there before the call, so its absence shows that listing ended the running
  // preview.
  EXPECT_FALSE(cameras.latest().has_value());
}

TEST_F(CamerasTest, AFailedEnumerationIsTheListsSentence) {
  use({small_camera("Gate")}, true);
  const kernel::Answer listed = dispatcher_.call("list_cameras", json::object());
  EXPECT_FALSE(listed.ok);
  EXPECT_EQ(listed.sentence, "The cameras on this PC could not be listed.");
}

TEST_F(CamerasTest, CaptureCameraAnswersTheNewestPictureAsADataUrl) {
  auto one_picture = small_camera("Gate");
  // One frame and then failures leave a picture that no longer changes. With a running camera, a
  // newer frame could arrive between `latest()` and the command, and the comparison below would
  // fail at random.
  one_picture.fail_after = 1;
  Cameras& cameras = use({one_picture});
  const kernel::Answer none = dispatcher_.call("capture_camera", json::object());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.sentence, "The camera has not sent a picture yet. Wait a moment and try again.");

  ASSERT_TRUE(dispatcher_.call("start_camera", {{"id", 0}, {"width", 64}, {"height", 48}, {"fps", 200},
                                                {"format", "BGR"}}).ok);
  ASSERT_TRUE(log_.wait_for(1));  // one picture, then the camera gave up: the picture stays
  const auto shown = cameras.latest();
  ASSERT_TRUE(shown.has_value());
  const kernel::Answer taken = dispatcher_.call("capture_camera", json::object());
  ASSERT_TRUE(taken.ok) << taken.sentence;
  const std::string url = json::parse(taken.json).get<std::string>();
  ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  // The prefix is 23 characters long: 5 for `data:`, 10 for `image/jpeg` and 8 for `;base64,`.
  // What follows must decode to exactly the bytes of the kept picture.
  EXPECT_EQ(util::base64_decode(url.substr(23)), shown);

  ASSERT_TRUE(dispatcher_.call("stop_camera", json::object()).ok);
  EXPECT_FALSE(dispatcher_.call("capture_camera", json::object()).ok);
}

TEST_F(CamerasTest, BadPreviewArgumentsFailWithTheArgumentError) {
  use({small_camera("Gate")});
  const json good = {{"id", 0}, {"width", 64}, {"height", 48}, {"fps", 200}, {"format", "MJPEG"}};
  struct Case {
    const char* key;
    json value;
  };
  // Each value is wrong in its own way: negative for an index, a fraction, a number given as text,
  // a number where text belongs, and null. They are put one at a time into a copy of good
  // arguments, so the sentence must name that key.
  const Case cases[] = {{"id", -1}, {"width", 64.5}, {"fps", "30"}, {"format", 3}, {"height", nullptr}};
  for (const Case& c : cases) {
    json args = good;
    args[c.key] = c.value;
    const kernel::Answer answer = dispatcher_.call("start_camera", args);
    EXPECT_FALSE(answer.ok) << c.key;
    EXPECT_TRUE(answer.sentence.starts_with("The console was given \"" + std::string(c.key) + "\" as "))
        << answer.sentence;
  }
  json missing = good;
  missing.erase("fps");
  EXPECT_FALSE(dispatcher_.call("start_camera", missing).ok);
  // None of the refused calls may have started a preview on the way to its error.
  EXPECT_FALSE(cameras_->latest().has_value());
}

}  // namespace
}  // namespace camera
