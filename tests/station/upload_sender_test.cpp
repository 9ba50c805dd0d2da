// The upload sender: how an answer becomes accepted, refused, failed or unreachable, how an id the
// server sent is read, how an id is kept to one path segment and a stored server path under the
// console's API, and a multipart form and a time-out on the wire.
#include "station/upload_sender.h"

#include <gtest/gtest.h>

#include "test_server.h"

namespace station {
namespace {

using json = nlohmann::json;

// A status from 200 to 299 is accepted only when the body is JSON whose "success" is the boolean
// true; otherwise it failed. A 400 is refused whatever its body says, any other status here
// failed, and no answer at all is unreachable.
TEST(UploadSender, SortsAnswersIntoTheFourOutcomes) {
  struct Case {
    const char* name;
    std::optional<HttpAnswer> answer;
    UploadOutcome expected;
  };
  // The text comes from "message" when that key is present, and from "error" only when it is
  // absent. An empty message is kept as it is, while a null one counts as no text. Without text a
  // refusal gets the standard sentence, but a failure carries none.
  const Case cases[] = {
      {"201 with data", HttpAnswer{201, R"({"success":true,"data":{"vehicle_entry_id":17}})"},
       Accepted{{{"vehicle_entry_id", 17}}}},
      {"200 without data", HttpAnswer{200, R"({"success":true,"message":"dropped"})"}, Accepted{nullptr}},
      {"299 is still a success", HttpAnswer{299, R"({"success":true,"data":1})"}, Accepted{1}},
      {"success false is a failure, not a refusal", HttpAnswer{200, R"({"success":false,"message":"No."})"},
       Failed{"No."}},
      {"success as text", HttpAnswer{200, R"({"success":"true"})"}, Failed{std::nullopt}},
      {"200 that is not JSON", HttpAnswer{200, "<html>ok</html>"}, Failed{std::nullopt}},
      {"200 whose body could not be read", HttpAnswer{200, std::nullopt}, Failed{std::nullopt}},
      {"400 empty", HttpAnswer{400, ""}, Refused{std::string(kNotAcceptedRecord)}},
      {"400 empty message", HttpAnswer{400, R"({"message":""})"}, Refused{""}},
      {"400 error text", HttpAnswer{400, R"({"error":"Bad plate."})"}, Refused{"Bad plate."}},
      {"400 null message hides error", HttpAnswer{400, R"({"message":null,"error":"Bad plate."})"},
       Refused{std::string(kNotAcceptedRecord)}},
      {"400 success true is still refused", HttpAnswer{400, R"({"success":true,"message":"x"})"}, Refused{"x"}},
      {"500 with message", HttpAnswer{500, R"({"message":"Busy."})"}, Failed{"Busy."}},
      {"404 page", HttpAnswer{404, "<h1>Not Found</h1>"}, Failed{std::nullopt}},
      {"401 error", HttpAnswer{401, R"({"error":"Who?"})"}, Failed{"Who?"}},
      {"a JSON array body", HttpAnswer{500, R"(["message"])"}, Failed{std::nullopt}},
      {"no answer", std::nullopt, Unreachable{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_upload_answer(c.answer), c.expected);
  }
}

TEST(UploadSender, ReadsAnIdAsText) {
  struct Case {
    const char* name;
    std::optional<json> value;
    std::optional<std::string> expected;
  };
  // Only numbers and text can be ids. A number is written in its shortest form, so 12.50 becomes
  // "12.5", and text is trimmed, no-break spaces included. Text with nothing left after trimming
  // is no id.
  const Case cases[] = {
      {"integer", json(17), "17"},
      {"negative", json(-4), "-4"},
      {"fraction", json::parse("12.50"), "12.5"},
      {"padded text", json("  17 \u00a0"), "17"},
      {"spaces only", json("   "), std::nullopt},
      {"empty text", json(""), std::nullopt},
      {"boolean", json(true), std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {"object", json::object({{"id", 1}}), std::nullopt},
      {"absent", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent value is passed as a null pointer, which is not the same input as a JSON null;
    // both must give no text.
    EXPECT_EQ(value_text(c.value ? &*c.value : nullptr), c.expected);
  }
}

// Letters, digits and - . _ ~ stay as they are, and every other byte becomes % and two capital hex
// digits, so the two UTF-8 bytes of é give %C3%A9. "." and ".." have no usable encoding, since
// URLs treat them as steps between directories even when escaped, so they give nothing, as does an
// empty id. "..." is an ordinary name.
TEST(UploadSender, KeepsAnIdToOnePathSegment) {
  struct Case {
    std::string id;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"0b3c1f2e-9d4a-4c1b-8f5e-2a7d6c9b1e03", "0b3c1f2e-9d4a-4c1b-8f5e-2a7d6c9b1e03"},
      {"a.b_c~d", "a.b_c~d"},
      {"../x", "..%2Fx"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"user@evil.example", "user%40evil.example"},
      {"a\\b", "a%5Cb"},
      {"a b%", "a%20b%25"},
      {std::string("n\0l", 3), "n%00l"},
      {"\xc3\xa9", "%C3%A9"},
      {"...", "..."},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(path_segment(c.id), c.expected);
  }
}

// The path must start with /api/v1/native/, final slash included, because a stored path is joined
// straight onto the server's address. There a leading "@" would turn the real host into a user
// name and make the text after it the host. Dot segments, backslashes, "?" and "#" are refused
// even after the right start.
TEST(UploadSender, AcceptsOnlyStoredServerPathsUnderTheConsolesApi) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"/api/v1/native/refinery/canvas/lot-1/events", true},
      {"/api/v1/native/", true},
      {"/api/v1/native", false},
      {"/api/v1/other/x", false},
      {"//evil.example/api/v1/native/x", false},
      {"@evil.example/api/v1/native/x", false},
      {"/api/v1/native/x@evil.example", false},
      {"/api/v1/native/../../admin", false},
      {"/api/v1/native/x\\y", false},
      {"/api/v1/native/x?next=1", false},
      {"/api/v1/native/x#frag", false},
      {"https://evil.example/api/v1/native/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_safe_server_path(c.path), c.safe);
  }
}

TEST(UploadSender, SendsAMultipartFormOnTheWireAndCallsATimeOutUnreachable) {
  test_server::TestServer server;
  ASSERT_TRUE(server.start());
  server.script("POST", "/api/v1/native/forms", test_server::Answer::accepted({{"ok", 1}}, 201));
  HttpClient client;
  HttpRequest request{.method = "POST", .url = server.url() + "/api/v1/native/forms",
                      .headers = {{"X-Device-Token", "T"}}};
  // The image bytes include a zero, so the string is built with its length, 4; without it the text
  // would end after two bytes.
  request.form = std::vector<FormPart>{{.name = "client_ref", .content = "r-1"},
                                       {.name = "vehicle_front_image", .content = std::string("\xff\xd8\0x", 4),
                                        .file_name = "front-1.jpg", .content_type = "image/jpeg"}};
  EXPECT_EQ(send_upload(client, request), UploadOutcome(Accepted{{{"ok", 1}}}));
  const auto sent = server.requests_to("/api/v1/native/forms");
  ASSERT_EQ(sent.size(), 1u);
  // Only the start is compared, as the boundary that follows is not fixed by the request.
  EXPECT_TRUE(sent[0].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(sent[0].parts.size(), 2u);
  EXPECT_EQ(sent[0].parts[0].name, "client_ref");
  // A part given no content type must arrive without one, so that it reads as a plain field and
  // not as a file.
  EXPECT_EQ(sent[0].parts[0].content_type, "");
  EXPECT_EQ(sent[0].parts[0].content, "r-1");
  EXPECT_EQ(sent[0].parts[1].filename, "front-1.jpg");
  EXPECT_EQ(sent[0].parts[1].content_type, "image/jpeg");
  EXPECT_EQ(sent[0].parts[1].content, std::string("\xff\xd8\0x", 4));

  server.script("POST", "/api/v1/native/forms", test_server::Answer{.delay = std::chrono::seconds(30)});
  // The answer would take 30 seconds and the sender waits 300 milliseconds, so the request ends
  // with no answer. That must count as unreachable and not as failed, even though the server did
  // receive it.
  EXPECT_EQ(send_upload(client, request, std::chrono::milliseconds(300)), UploadOutcome(Unreachable{}));
  EXPECT_EQ(upload_timeout(), std::chrono::seconds(60));
}

}  // namespace
}  // namespace station
