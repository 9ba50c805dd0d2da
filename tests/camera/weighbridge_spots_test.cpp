// The weighbridge's camera spots: reading and saving them (by anyone at the console), and the
// photo grab with its per-spot errors.
#include "camera/weighbridge_spots.h"

#include <gtest/gtest.h>

#include "camera/commands.h"
#include "camera/fixture.h"
#include "core/fake_credential_store.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "util/base64.h"

namespace camera {
namespace {

using camera_test::has_picture;
using camera_test::small_camera;
using core::CameraSpot;
using nlohmann::json;

// Runs the weighbridge commands through a real dispatcher, with synthetic cameras and station
// settings kept in the test's folder. The constructor puts the shared objects into the states and
// registers the commands. A test then chooses its cameras with use(), writes spots straight into
// the settings with save_spots(), and calls a command by name. Because the cameras in the states
// and in the fixture are one object, a test can start a preview itself and see what a grab does to
// it.
class WeighbridgeSpotsTest : public operators_test::OperatorsFixture {
 protected:
  WeighbridgeSpotsTest() {
    states_.manage(app_);
    states_.manage(store_);
    states_.manage(ops_);
    // The key store works on a fake credential store and a fixed machine identity, so the test
    // does not depend on the credentials of the PC it runs on.
    states_.manage(std::make_shared<core::KeyStore>(
        folder_ / "keys", core::KeyStoreKind::file,
        core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "test"},
        platform::KeyFileSeal::for_identity("test-machine", 1000)));
    register_commands(dispatcher_);
    add_person("admin", "Ada", operators::OperatorRole::console_admin, "1234");
    add_person("op", "Olu", operators::OperatorRole::operator_, "5678");
  }
  ~WeighbridgeSpotsTest() override {
    // Tests that never call use() have no cameras, hence the check. The stop comes before the
    // members, among them the states, are destroyed.
    if (cameras_) cameras_->stop();
  }

  Cameras& use(std::vector<platform::SyntheticCamera> cameras, bool enumerate_fails = false) {
    // The flag makes the listing of cameras fail, which is a different fault from a listed camera
    // that does not open.
    cameras_ = std::make_shared<Cameras>(platform::synthetic_cameras(std::move(cameras), enumerate_fails));
    states_.manage(cameras_);
    return *cameras_;
  }

  std::vector<CameraSpot> saved_spots() { return core::StationConfig::load(*app_).weighbridge.cameras; }
  void save_spots(std::vector<CameraSpot> spots) {
    // A failed ASSERT leaves this helper but not the test that called it, and it compiles here
    // because the helper returns void.
    ASSERT_TRUE(core::StationConfig::update(*app_, [&](core::StationConfig& settings) {
                  settings.weighbridge.cameras = spots;
                  return util::ok();
                }).has_value());
  }

  json grab() {
    const kernel::Answer answer = dispatcher_.call("capture_weighbridge_photos", json::object());
    EXPECT_TRUE(answer.ok) << answer.sentence;
    // A refused command yields JSON null, so the parse does not throw on a missing answer and the
    // caller's own comparison with an array or a size fails.
    return json::parse(answer.ok ? answer.json : "null");
  }

  // The states are declared first because the app and the dispatcher are both built from them;
  // members are constructed in this order and destroyed in reverse.
  kernel::States states_;
  std::shared_ptr<kernel::App> app_ = std::make_shared<kernel::App>(states_, folder_ / "config", folder_ / "data");
  std::shared_ptr<Cameras> cameras_;
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

TEST(ReadWeighbridgeSettings, ObjectsArraysAndTheirFaults) {
  const CameraSpot front{"front", "Gate", 640, 480, 30, "MJPEG"};
  const CameraSpot rear{"rear", "Yard", 1280, 720, 15, "yuyv"};
  struct Case {
    const char* name;
    json settings;
    std::optional<std::vector<CameraSpot>> spots;  // none: refused
  };
  // The extra "note" key must not stop the spot from being read.
  const json front_object = {{"position", "front"}, {"camera", "Gate"}, {"width", 640}, {"height", 480},
                             {"fps", 30},           {"format", "MJPEG"}, {"note", "ignored"}};
  // The same six values by position, without keys; both forms may stand in one list.
  const json rear_array = {"rear", "Yard", 1280, 720, 15, "yuyv"};
  // Settings given as an array hold their fields by position, so the first element is the whole
  // camera list: an empty array means no spots, and two elements are refused. A missing list is
  // fine, but a null one is not. Numbers must be whole and fit 32 unsigned bits: 29.97 is not
  // rounded, and 4294967296 is one past the largest value. A single faulty spot refuses the whole
  // reading.
  const Case cases[] = {
      {"object", {{"cameras", {front_object, rear_array}}}, std::vector{front, rear}},
      {"object without cameras", json::object(), std::vector<CameraSpot>{}},
      {"array of the list", json::array({json::array({front_object})}), std::vector{front}},
      {"empty array", json::array(), std::vector<CameraSpot>{}},
      {"array of two", json::array({json::array(), json::array()}), std::nullopt},
      {"cameras null", {{"cameras", nullptr}}, std::nullopt},
      {"missing fps", {{"cameras", {[&] { json s = front_object; s.erase("fps"); return s; }()}}}, std::nullopt},
      {"negative width", {{"cameras", {{"front", "Gate", -640, 480, 30, "MJPEG"}}}}, std::nullopt},
      {"fractional fps", {{"cameras", {{"front", "Gate", 640, 480, 29.97, "MJPEG"}}}}, std::nullopt},
      {"too large height", {{"cameras", {{"front", "Gate", 640, 4294967296, 30, "MJPEG"}}}}, std::nullopt},
      {"numeric camera", {{"cameras", {{"front", 7, 640, 480, 30, "MJPEG"}}}}, std::nullopt},
      {"five values", {{"cameras", {{"front", "Gate", 640, 480, 30}}}}, std::nullopt},
      {"text", "front", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = read_weighbridge_settings(c.settings);
    // Both sides must agree on refusal before either value is read; the reader's own error goes
    // into the failure text.
    ASSERT_EQ(read.has_value(), c.spots.has_value()) << c.name << ": " << (read ? "" : read.error());
    if (read) {
      EXPECT_EQ(*read, *c.spots) << c.name;
    }
  }
}

TEST_F(WeighbridgeSpotsTest, AnyoneSavesTheSpotsKeepingOnlyNamedOnesWithoutAnAuditEntry) {
  // The second spot has a blank position and the third an empty camera, so both are dropped
  // without an error.
  const json settings = {{"cameras",
                          {{"front", "Gate", 640, 480, 30, "MJPEG"},
                           {"  ", "Gate", 640, 480, 30, "MJPEG"},
                           {"side", "", 640, 480, 30, "MJPEG"},
                           {" rear ", " Yard ", 320, 240, 15, "NV12"}}}};
  // Spaces around a name are kept as sent: " rear " counts as named, yet it is not trimmed when
  // stored.
  const std::vector<CameraSpot> kept = {{"front", "Gate", 640, 480, 30, "MJPEG"},
                                        {" rear ", " Yard ", 320, 240, 15, "NV12"}};
  // Nobody signed in, an operator, a Console Admin: each saves, none is asked for more.
  for (const char* who : {"", "op", "admin"}) {
    SCOPED_TRACE(who);
    // Clearing the list first means that a match below comes from this round's save and not from
    // the round before.
    save_spots({});
    // The round with nobody signed in has to come first, since the loop never signs anyone out.
    if (*who != '\0') sign_in(who);
    // Counted after the sign-in, so an entry made by signing in is not taken for one made by
    // saving.
    const std::size_t audited = audit_actions().size();
    const kernel::Answer saved = dispatcher_.call("save_weighbridge_settings", {{"settings", settings}});
    ASSERT_TRUE(saved.ok) << saved.sentence;
    EXPECT_EQ(saved.json, "null");
    EXPECT_EQ(saved_spots(), kept);
    EXPECT_EQ(audit_actions().size(), audited);
  }
  const kernel::Answer shown = dispatcher_.call("weighbridge_settings", json::object());
  ASSERT_TRUE(shown.ok);
  // The spots were sent as arrays but are shown as objects. Comparing the raw text also fixes the
  // order of the keys, which a parsed object would lose.
  EXPECT_EQ(shown.json,
            R"({"cameras":[{"position":"front","camera":"Gate","width":640,"height":480,"fps":30,"format":"MJPEG"},)"
            R"({"position":" rear ","camera":" Yard ","width":320,"height":240,"fps":15,"format":"NV12"}]})");

  // A spot missing a key fails the whole command and saves nothing.
  const json broken = {{"cameras", {{{"position", "front"}, {"camera", "Gate"}, {"width", 1}, {"height", 1},
                                     {"format", "MJPEG"}}}}};
  const kernel::Answer refused = dispatcher_.call("save_weighbridge_settings", {{"settings", broken}});
  EXPECT_FALSE(refused.ok);
  // The sentence names the argument that could not be read, so the test looks for "settings" in
  // it.
  EXPECT_TRUE(refused.sentence.starts_with("The console ") && refused.sentence.find("\"settings\"") != std::string::npos)
      << refused.sentence;
  EXPECT_EQ(saved_spots(), kept);

  // Without `cameras`, and as an empty array, the list is cleared.
  for (const json& empty : {json::object(), json::array()}) {
    // The list is filled again for each form, so an empty result proves that the save cleared it.
    save_spots(kept);
    ASSERT_TRUE(dispatcher_.call("save_weighbridge_settings", {{"settings", empty}}).ok);
    EXPECT_TRUE(saved_spots().empty());
  }
}

TEST_F(WeighbridgeSpotsTest, EverySpotGetsAPhotoOrItsOwnError) {
  // Two cameras share the name Dock, and the closed one is listed first, so a photo for that spot
  // shows that the search goes on past a camera that fails to open.
  auto closed = small_camera("Dock");
  closed.closed = true;
  auto silent = small_camera("Shed");
  // With fail_after at 0 this camera gives no picture, and the spot gets the same sentence as for
  // a camera that does not open.
  silent.fail_after = 0;
  use({closed, small_camera("Dock"), silent, small_camera("Gate")}, false);
  // "front" and "grey" use the same camera with different outcomes, so an error belongs to the
  // spot and not to the camera. "gate" finds nothing because names are compared with their case.
  save_spots({{"front", "Gate", 64, 48, 200, "MJPEG"},
              {"rear", "Missing", 64, 48, 200, "MJPEG"},
              {"side", "Dock", 64, 48, 200, "YUYV"},  // the first Dock does not open, the second does
              {"roof", "Shed", 64, 48, 200, "MJPEG"},
              {"grey", "Gate", 64, 48, 200, "GRAY"},
              {"case", "gate", 64, 48, 200, "MJPEG"}});
  const json photos = grab();
  ASSERT_EQ(photos.size(), 6u) << photos.dump();
  // Listed in the order the spots were saved, since photos are matched by index; no text here
  // means a photo is expected.
  const std::pair<const char*, std::optional<std::string>> expected[] = {
      {"front", std::nullopt},
      {"rear", "Missing is not connected."},
      {"side", std::nullopt},
      {"roof", "Shed could not be opened. Check it isn't open in another app."},
      {"grey", "Gate could not be opened. Check it isn't open in another app."},
      {"case", "gate is not connected."},
  };
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const json& photo = photos[i];
    EXPECT_EQ(photo["position"], expected[i].first);
    // The three keys are present in both outcomes; the one that does not apply is null rather than
    // left out.
    EXPECT_EQ(photo.size(), 3u);
    if (expected[i].second) {
      EXPECT_EQ(photo["error"], *expected[i].second) << i;
      EXPECT_TRUE(photo["data_url"].is_null()) << i;
    } else {
      EXPECT_TRUE(photo["error"].is_null()) << i;
      const std::string url = photo["data_url"].get<std::string>();
      // Asserted before the cut below, as substr throws when the text is shorter than the 23
      // characters of the prefix.
      ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,")) << url;
      const auto jpeg = util::base64_decode(url.substr(23));
      ASSERT_TRUE(jpeg.has_value());
      EXPECT_TRUE(jpeg->starts_with("\xFF\xD8")) << i;
    }
  }
  // Keys in order.
  EXPECT_TRUE(dispatcher_.call("capture_weighbridge_photos", json::object())
                  .json.starts_with(R"([{"position":"front","data_url":"data:image/jpeg;base64,)"));
}

TEST_F(WeighbridgeSpotsTest, AGrabStopsThePreviewAndDoesNotRestartIt) {
  Cameras& cameras = use({small_camera("Gate")});
  save_spots({{"front", "Gate", 64, 48, 200, "MJPEG"}});
  cameras.start(events_, 0, 64, 48, 200, "MJPEG");
  // The preview must have delivered a picture first; otherwise the empty latest() at the end would
  // prove nothing.
  ASSERT_TRUE(has_picture(cameras));
  const json photos = grab();
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_TRUE(photos[0]["error"].is_null());
  // The grab leaves neither a running preview nor its last picture, so whoever wants the preview
  // back has to start it again.
  EXPECT_FALSE(cameras.latest().has_value());
}

TEST_F(WeighbridgeSpotsTest, NoSpotsNoPhotosAndAFailedListingIsEachSpotsError) {
  use({small_camera("Gate")}, true);
  // With no spots saved the failing listing does no harm: the answer is an empty list, not an
  // error.
  EXPECT_EQ(grab(), json::array());
  save_spots({{"front", "Gate", 64, 48, 200, "MJPEG"}, {"rear", "Gate", 64, 48, 200, "MJPEG"}});
  const json photos = grab();
  ASSERT_EQ(photos.size(), 2u);
  // The command itself still succeeds, which grab() checks, and the listing fault is repeated for
  // both spots.
  for (const json& photo : photos) EXPECT_EQ(photo["error"], "The cameras on this PC could not be listed.");
}

TEST(SpotPhotoJson, ExactlyOneOfPictureAndErrorIsText) {
  EXPECT_EQ(to_json(SpotPhoto{"front", "data:image/jpeg;base64,AA==", std::nullopt}).dump(),
            R"({"position":"front","data_url":"data:image/jpeg;base64,AA==","error":null})");
  EXPECT_EQ(to_json(SpotPhoto{"rear", std::nullopt, "Yard is not connected."}).dump(),
            R"({"position":"rear","data_url":null,"error":"Yard is not connected."})");
  // The bits of FF D8 split into 63, 61 and 32, which base64 writes as "/", "9" and "g", with one
  // "=" to fill the group.
  EXPECT_EQ(jpeg_data_url("\xFF\xD8"), "data:image/jpeg;base64,/9g=");
}

}  // namespace
}  // namespace camera
