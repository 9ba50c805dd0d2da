// The refinery's online calls through their commands against the test server: the incoming list,
// accepting and sending back an incoming output, and sending a card for signing; none needs a
// sign-in and each names whoever is signed in (or nobody), ids go as one encoded segment, and
// refusals, a server out of reach and an unpaired console each give their own sentence.
#include "refinery/online.h"

#include <gtest/gtest.h>

#include "refinery/fixture.h"
#include "station/address.h"

namespace refinery {
namespace {

using nlohmann::json;
using test_server::Answer;

constexpr const char* kIncoming = "/api/v1/native/refinery/incoming";

// Runs the commands against the test server, whose organization holds the incoming list and notes
// the steps it took.
class RefineryOnline : public refinery_test::RefineryFixture {
 protected:
  // items_ is declared below but already built when this body runs, so the server gets the full
  // list.
  RefineryOnline() {
    server_.with_organization([this](test_server::Organization& org) { org.documents["refinery/incoming"] = items_; });
    sign_in("op-ada");
  }
  // Made from the address set at the moment of the call, so it must be called again after settle
  // changes the address.
  std::string unreachable() { return station::unreachable_message(*settings().server); }
  // Copies the steps out inside the callback, and the test then works on its own copy.
  std::vector<json> steps() {
    std::vector<json> all;
    server_.with_organization([&](test_server::Organization& org) { all = org.incoming_steps; });
    return all;
  }

  // One id is a text with a slash and needs encoding, the other is a number. The list must pass
  // both through unchanged, and the number is later addressed as the text 12.
  const json items_ = json::array({{{"store", "VAULT"}, {"id", "A/7"}, {"material", "Gold"}, {"quantity", 2.5}},
                                   {{"store", "WAREHOUSE"}, {"id", 12}, {"material", "Silver"}}});
};

TEST_F(RefineryOnline, TheIncomingListAsTheServerSentIt) {
  auto list = call("refinery_incoming");
  ASSERT_TRUE(list.ok) << list.sentence;
  EXPECT_EQ(json::parse(list.json), items_);
  const auto requests = server_.requests_to(kIncoming);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("X-Device-Token"), station_test::kToken);
  EXPECT_EQ(requests[0].header("X-Operator-Id"), "op-ada");

  // The HTTP status alone decides between a list and a refusal: with 200, even success false is
  // ok. Whatever data holds is passed on, and without it the list is empty. A refusal gives the
  // server's message even when that is empty; the general sentence stands in only when there is no
  // message text.
  const struct {
    const char* name;
    Answer answer;
    bool ok;
    const char* expected;  // the list, or the sentence
  } cases[] = {
      {"a list instead of a record", Answer::json_text(200, "[1,2]"), true, "[]"},
      {"a record without data", Answer::json_text(200, R"({"success":true})"), true, "[]"},
      {"not JSON", Answer::html(200), true, "[]"},
      {"data of any kind", Answer::json_text(200, R"({"success":false,"data":{"x":1}})"), true, R"({"x":1})"},
      {"refused with an empty message", Answer::refused(403, ""), false, ""},
      {"refused with its message", Answer::refused(409, "Busy."), false, "Busy."},
      {"refused without one", Answer::html(500), false, "The list could not be loaded."},
      {"a message that is no text", Answer::refused(500, 7), false, "The list could not be loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("GET", kIncoming, c.answer);
    auto answer = call("refinery_incoming");
    EXPECT_EQ(answer.ok, c.ok);
    // Compared as parsed JSON, so blanks and the order of members don't matter.
    if (c.ok) EXPECT_EQ(json::parse(answer.json), json::parse(c.expected));
    else EXPECT_EQ(answer.sentence, c.expected);
  }

  // A connection closed without an answer and an address where nothing answers give the same kind
  // of sentence, each with the address in use at the time.
  server_.script("GET", kIncoming, Answer::closed());
  EXPECT_EQ(call("refinery_incoming").sentence, unreachable());
  settle(station_test::kToken, station_test::down_url());
  EXPECT_EQ(call("refinery_incoming").sentence, unreachable());
}

TEST_F(RefineryOnline, AnOutputIsAcceptedOrSentBackByItsEncodedId) {
  // The blanks around the id are trimmed before the encoding, so the path ends in A%2F7 and not in
  // encoded blanks.
  auto accepted = call("refinery_incoming_step", {{"store", "VAULT"}, {"output", " A/7 "}, {"step", "accept"}});
  ASSERT_TRUE(accepted.ok) << accepted.sentence;
  EXPECT_EQ(accepted.json, "null");
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/native/refinery/incoming/VAULT/A%2F7/accept");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("X-Operator-Id"), "op-ada");
  // The person goes in the body as well as in the header, and a reason left out is sent as null
  // instead of being dropped.
  EXPECT_EQ(json::parse(sent.body), json::parse(R"({"operator_id":"op-ada","reason":null})"));

  auto returned =
      call("refinery_incoming_step", {{"store", "WAREHOUSE"}, {"output", "12"}, {"step", "return"}, {"reason", "Wet."}});
  ASSERT_TRUE(returned.ok) << returned.sentence;
  // What the server understood, in order: the encoded id arrives there as A/7 again.
  EXPECT_EQ(steps(), (std::vector<json>{
                         {{"store", "VAULT"}, {"output", "A/7"}, {"step", "accept"}, {"operator_id", "op-ada"},
                          {"reason", nullptr}},
                         {{"store", "WAREHOUSE"}, {"output", "12"}, {"step", "return"}, {"operator_id", "op-ada"},
                          {"reason", "Wet."}},
                     }));

  // No longer waiting: the server's own words.
  EXPECT_EQ(call("refinery_incoming_step", {{"store", "VAULT"}, {"output", "A/7"}, {"step", "accept"}}).sentence,
            "That output is not waiting at VAULT.");
  // B isn't in the list, but the scripted answers stand in for the server's own, so this part
  // tests only how answers turn into sentences.
  const std::string path = "/api/v1/native/refinery/incoming/VAULT/B/accept";
  server_.script("POST", path, Answer::html(500));
  EXPECT_EQ(call("refinery_incoming_step", {{"store", "VAULT"}, {"output", "B"}, {"step", "accept"}}).sentence,
            "That did not go through.");
  // An empty message is shown as it is and isn't replaced by the general sentence.
  server_.script("POST", path, Answer::refused(400, ""));
  EXPECT_EQ(call("refinery_incoming_step", {{"store", "VAULT"}, {"output", "B"}, {"step", "accept"}}).sentence, "");
  server_.script("POST", path, Answer::closed());
  EXPECT_EQ(call("refinery_incoming_step", {{"store", "VAULT"}, {"output", "B"}, {"step", "accept"}}).sentence,
            unreachable());
}

// Store and step must match exactly, capitals included. A blank id or one of two dots gets the
// same sentence, because it would leave an empty segment in the path or name the folder above.
TEST_F(RefineryOnline, OnlyAStoreAndAStepItKnowsAreSent) {
  const struct {
    const char* store;
    const char* output;
    const char* step;
  } cases[] = {
      {"warehouse", "A", "accept"}, {"VAULT", "A", "Accept"}, {"VAULTS", "A", "return"},
      {"VAULT", "A", "reject"},     {"VAULT", "  ", "accept"}, {"VAULT", "..", "accept"},
  };
  // The count before and after shows that the refusals come from the console; the sentence alone
  // would not prove that nothing was sent.
  const auto before = server_.requests().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.store) + "/" + c.output + "/" + c.step);
    EXPECT_EQ(call("refinery_incoming_step", {{"store", c.store}, {"output", c.output}, {"step", c.step}}).sentence,
              kNotAStep);
  }
  EXPECT_EQ(server_.requests().size(), before);
}

// The lot's colon stays and the slash in the card becomes %2F, the same encoding as in the stored
// action paths.
TEST_F(RefineryOnline, ACardIsSentForSigningUnderItsLot) {
  auto signing = call("refinery_card_signing", {{"lot", "ref:0190ab"}, {"card", "c/1"}, {"label", "Melting"}});
  ASSERT_TRUE(signing.ok) << signing.sentence;
  EXPECT_EQ(json::parse(signing.json), json::parse(R"({"card":"c/1","next_label":"PIC","state":"requested"})"));
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.target, "/api/v1/native/refinery/lots/ref:0190ab/cards/c%2F1/signing");
  // The body holds the label only; the person goes in the header, unlike in an incoming step.
  EXPECT_EQ(sent.body, R"({"label":"Melting"})");
  EXPECT_EQ(sent.header("X-Operator-Id"), "op-ada");

  // The first case does reach the server, which refuses the empty label in its own words. The
  // other two stop at the console, as their ids can't form a path.
  const struct {
    const char* name;
    json args;
    const char* sentence;
  } refusals[] = {
      {"refused by the server", {{"lot", "L"}, {"card", "c"}, {"label", ""}}, "Name the card to sign."},
      {"no lot", {{"lot", " "}, {"card", "c"}, {"label", "x"}}, "Choose the lot first."},
      {"a card of dots", {{"lot", "L"}, {"card", ".."}, {"label", "x"}}, "Choose the card first."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("refinery_card_signing", c.args).sentence, c.sentence);
  }

  const json args = {{"lot", "L"}, {"card", "c"}, {"label", "x"}};
  // A lost connection gives a fixed sentence here, not the one with the server's address that the
  // incoming calls use.
  server_.script("POST", "/api/v1/native/refinery/lots/L/cards/c/signing", Answer::closed());
  EXPECT_EQ(call("refinery_card_signing", args).sentence, kCardUnreachable);
  // Taking the token away unpairs the console. The same arguments then get another sentence, so
  // the two failures can be told apart.
  settle(std::nullopt);
  EXPECT_EQ(call("refinery_card_signing", args).sentence, "This console is not connected to Dravenley.");
}

TEST_F(RefineryOnline, NoCallNeedsASignInAndEachNamesWhoeverIsSignedIn) {
  const struct {
    const char* command;
    json args;
    const char* path;
  } calls[] = {
      {"refinery_incoming", json::object(), kIncoming},
      {"refinery_incoming_step", {{"store", "VAULT"}, {"output", "B7"}, {"step", "accept"}},
       "/api/v1/native/refinery/incoming/VAULT/B7/accept"},
      {"refinery_card_signing", {{"lot", "L"}, {"card", "c"}, {"label", "x"}},
       "/api/v1/native/refinery/lots/L/cards/c/signing"},
  };
  // The empty text stands for nobody. Since the fixture has already signed in op-ada, each round
  // signs out first, and op-bo in the second round shows that the name is looked up anew for each
  // call.
  for (const char* person : {"", "op-bo"}) {
    sign_out();
    if (*person != '\0') sign_in(person);
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.command) + " as '" + person + "'");
      // The list is fetched with GET and the other two are posted. The same answer with empty data
      // is enough for all three, as only the request matters here.
      server_.script(c.command == std::string("refinery_incoming") ? "GET" : "POST", c.path,
                     Answer::json_text(200, R"({"success":true,"data":[]})"));
      const auto answer = call(c.command, c.args);
      EXPECT_TRUE(answer.ok) << answer.sentence;
      const auto sent = server_.requests_to(c.path);
      // Stops the test before back() is called on an empty list.
      ASSERT_FALSE(sent.empty());
      // Nobody signed in: the header is sent empty (the test server keeps no empty header).
      EXPECT_EQ(sent.back().header("X-Operator-Id").value_or(""), person);
    }
  }
  // The first request to this path belongs to the round with nobody signed in, so the body names
  // an empty person and still has the member.
  EXPECT_EQ(json::parse(server_.requests_to(calls[1].path).front().body),
            json::parse(R"({"operator_id":"","reason":null})"));
}

TEST_F(RefineryOnline, AnUnpairedConsoleIsToldSoWhoeverIsSignedIn) {
  const std::pair<const char*, json> calls[] = {
      {"refinery_incoming", json::object()},
      {"refinery_incoming_step", {{"store", "VAULT"}, {"output", "A/7"}, {"step", "accept"}}},
      {"refinery_card_signing", {{"lot", "L"}, {"card", "c"}, {"label", "x"}}},
  };
  // Matched to calls by position: the card call has its own wording for an unpaired console.
  const char* sentences[] = {"Connect this console to Dravenley first.", "Connect this console to Dravenley first.",
                             "This console is not connected to Dravenley."};
  settle(std::nullopt);
  // The signed-in round must come first, since the second one deletes the people for good.
  for (const bool signed_in : {true, false}) {
    if (!signed_in) {
      // Nobody signed in, and nobody who could: the console has no people yet.
      sign_out();
      // Held only to the end of this block, so the store is free again when the commands below
      // run.
      auto locked = store_->lock();
      ASSERT_TRUE(locked->execute("DELETE FROM operators").has_value());
    }
    for (std::size_t k = 0; k < std::size(calls); ++k) {
      SCOPED_TRACE(std::string(calls[k].first) + (signed_in ? " signed in" : " nobody"));
      EXPECT_EQ(call(calls[k].first, calls[k].second).sentence, sentences[k]);
    }
    // The step's own check comes before anything else.
    EXPECT_EQ(call("refinery_incoming_step", {{"store", "vault"}, {"output", "A"}, {"step", "accept"}}).sentence,
              kNotAStep);
  }
  // Covers both rounds: without a token no command sends a request, not even one without a person.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace refinery
