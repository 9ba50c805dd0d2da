// The flow document and the eight change kinds: every refusal, what each kind stores, and that the
// inverse of an applied change takes it back.
#include "canvas/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using canvas::apply_change;
using canvas::FlowDoc;
using nlohmann::json;

// Applies changes to a small in-memory flow document and compares the whole result. Each test
// takes a fresh sample, passes a JSON change to apply_change with an actor and this fixed time,
// and then looks at the edited document, the payload that describes the change and the inverse
// changes that undo it. A refusal carries a status and a sentence instead. The inverses are
// ordinary changes, so the tests feed them back through the same function and expect the earlier
// document. The last tests cover the document's JSON form and its version number.
constexpr std::int64_t kNow = 1'717'416'000;

// A lot canvas: the lot card L, cards a and b, and one connection e1 from a to b with a bend.
FlowDoc sample(std::string flow_id = "L-1") {
  // The flow id is a parameter because the length allowed for connection ids depends on it.
  FlowDoc doc;
  doc.flow = {{"flow_id", flow_id}, {"name", "Lot 1"}, {"status", "active"}, {"version", 3}};
  // Later tests reach the cards by index: 0 is the lot card, 1 is a and 2 is b. The type "lot"
  // marks the card that may not be renamed or removed.
  doc.nodes = {json{{"id", "L"}, {"type", "lot"}, {"position", {{"x", 0.0}, {"y", 0.0}}}, {"data", {{"label", "Lot 1"}}}},
               json{{"id", "a"}, {"type", "step"}, {"position", {{"x", 1.0}, {"y", 2.0}}}, {"data", {{"label", "A"}, {"k", 1}}}},
               json{{"id", "b"}, {"type", "step"}, {"position", {{"x", 3.0}, {"y", 4.0}}}, {"data", {{"label", "B"}}}}};
  // Connection e1 starts at iteration 1 with a null target handle, and the iteration test counts
  // on from there. Its bend makes the undo of a removal need an extra step.
  doc.edges = {json{{"id", "e1"},
                    {"source", "a"},
                    {"sourceHandle", "out"},
                    {"target", "b"},
                    {"targetHandle", nullptr},
                    {"data", {{"quantity", 2.5}, {"unit", "t"}, {"iteration", 1}, {"bend", {{"x", 5.0}, {"y", 6.0}}}}},
                    {"created_at", 1}}};
  return doc;
}

TEST(CanvasDocument, EveryRefusalLeavesTheDocumentAsItWas) {
  // One character past the limits of 40 and 150; the exact limits are shown to pass in a later
  // test.
  const std::string id41(41, 'x');
  const std::string label151(151, 'l');
  struct Case {
    const char* name;
    json change;
    // 400 stands for a change that is malformed or breaks a rule, 404 for a card or connection
    // that is not on the canvas, and 409 for an edit the lot card does not allow.
    std::uint16_t status;
    std::string message;
  };
  // Ids are trimmed before they are compared, so " a " collides with card a, and " a" as a target
  // is a connection from a to itself. A numeric id counts as no id. Text may stand for a number,
  // but a decimal comma, hexadecimal and a blank are refused. "inf" does read as a number and is
  // turned down with the sentence for negative quantities. A missing position is allowed when
  // adding a card but not when moving one.
  const Case cases[] = {
      {"array", json::array(), 400, "Unknown change type."},
      {"string", "node.add", 400, "Unknown change type."},
      {"no kind", {{"id", "n"}}, 400, "Unknown change type."},
      {"kind not text", {{"kind", 1}}, 400, "Unknown change type."},
      {"undo", {{"kind", "undo"}}, 400, "Unknown change type."},
      {"kind in other case", {{"kind", "Node.Add"}}, 400, "Unknown change type."},
      {"add without id", {{"kind", "node.add"}, {"type", "t"}}, 400, "Each node needs an id of up to 40 characters."},
      {"add id of 41", {{"kind", "node.add"}, {"id", id41}, {"type", "t"}}, 400,
       "Each node needs an id of up to 40 characters."},
      {"add id in use", {{"kind", "node.add"}, {"id", " a "}, {"type", "t"}}, 400, "Step a is already on this canvas."},
      {"add without type", {{"kind", "node.add"}, {"id", "n"}}, 400, "Each node type needs an id of up to 40 characters."},
      {"add label of 151", {{"kind", "node.add"}, {"id", "n"}, {"type", "t"}, {"label", label151}}, 400,
       "Keep the node label under 150 characters."},
      {"add x null", {{"kind", "node.add"}, {"id", "n"}, {"type", "t"}, {"x", nullptr}}, 400,
       "The position must be a number."},
      {"add y text", {{"kind", "node.add"}, {"id", "n"}, {"type", "t"}, {"y", "1,5"}}, 400,
       "The position must be a number."},
      {"move without y", {{"kind", "node.move"}, {"id", "a"}, {"x", 1}}, 400, "The position must be a number."},
      {"move hex x", {{"kind", "node.move"}, {"id", "a"}, {"x", "0x10"}, {"y", 1}}, 400, "The position must be a number."},
      {"move unknown card", {{"kind", "node.move"}, {"id", "zz"}, {"x", 1}, {"y", 1}}, 404,
       "This step is no longer on the canvas."},
      {"relabel the lot card", {{"kind", "node.update"}, {"id", "L"}, {"label", "Other"}}, 409,
       "The lot card's name comes from Dravenley and can't be changed here."},
      {"remove the lot card", {{"kind", "node.remove"}, {"id", "L"}}, 409,
       "The lot card comes from Dravenley, so it stays on the canvas."},
      {"remove unknown", {{"kind", "node.remove"}, {"id", "q"}}, 404, "This step is no longer on the canvas."},
      {"edge id in use", {{"kind", "edge.add"}, {"id", "e1"}, {"source", "a"}, {"target", "b"}}, 400,
       "Connection e1 is already on this canvas."},
      {"edge source 0", {{"kind", "edge.add"}, {"id", "e2"}, {"source", 0}, {"target", "b"}}, 400,
       "Each node needs an id of up to 40 characters."},
      {"edge source gone", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "q"}, {"target", "b"}}, 404,
       "This step is no longer on the canvas."},
      {"edge to itself", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", " a"}}, 400,
       "A node can't be connected to itself."},
      {"edge output name of 41", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"sourceHandle", id41}},
       400, "Keep the output name under 40 characters."},
      {"edge input name of 41", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"targetHandle", id41}},
       400, "Keep the input name under 40 characters."},
      {"quantity blank", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"quantity", " "}}, 400,
       "The quantity must be a number."},
      {"quantity true", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"quantity", true}}, 400,
       "The quantity must be a number."},
      {"quantity negative", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"quantity", -0.5}},
       400, "The quantity can't be negative."},
      {"quantity inf", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"quantity", "inf"}}, 400,
       "The quantity can't be negative."},
      {"unit lb", {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"unit", "lb"}}, 400,
       "Use one of these units: kg, g, t, l, pcs."},
      {"unit blank", {{"kind", "edge.update"}, {"id", "e1"}, {"unit", "  "}}, 400, "Use one of these units: kg, g, t, l, pcs."},
      {"update unknown edge", {{"kind", "edge.update"}, {"id", "e9"}}, 404, "This connection is no longer on the canvas."},
      {"bend array", {{"kind", "edge.update"}, {"id", "e1"}, {"bend", json::array({1, 2})}}, 400,
       "The line's shape must be a point."},
      {"bend without y", {{"kind", "edge.update"}, {"id", "e1"}, {"bend", {{"x", 1}}}}, 400,
       "The line position must be a number."},
      {"edge id of 41", {{"kind", "edge.remove"}, {"id", id41}}, 400, "Each connection needs an id of up to 40 characters."},
      {"remove unknown edge", {{"kind", "edge.remove"}, {"id", "e9"}}, 404, "This connection is no longer on the canvas."},
      {"rename blank", {{"kind", "flow.rename"}, {"name", "   "}}, 400, "Give the canvas a name."},
      {"rename of 151", {{"kind", "flow.rename"}, {"name", label151}}, 400, "Keep the canvas name under 150 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sample for each case, so one case cannot hide or cause the failure of another.
    FlowDoc doc = sample();
    const FlowDoc before = doc;
    auto applied = apply_change(doc, c.change, "op-1", kNow);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().status, c.status);
    EXPECT_EQ(applied.error().message, c.message);
    // Comparing the whole document catches a change that was half applied before its fault was
    // found, such as a new connection stored ahead of its unit check.
    EXPECT_EQ(doc, before);
  }
}

TEST(CanvasDocument, NodeAddStoresTheTrimmedCardAndItsPayload) {
  FlowDoc doc = sample();
  // The change mixes untidy values on purpose: spaces around the id and label, x as text, no y,
  // and a second label inside the data.
  auto applied = apply_change(doc,
                              {{"kind", "node.add"},
                               {"id", " A1 "},
                               {"type", "step"},
                               {"label", " Wash "},
                               {"x", "12.5"},
                               {"data", {{"label", "given"}, {"k", 2}}},
                               {"auto", true}},
                              "op-1", kNow);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  // The label of the change wins over the one in the data: "Wash" is stored, not "given". The
  // missing y becomes 0, and the "auto" flag is not stored on the card.
  EXPECT_EQ(doc.nodes.back(), (json{{"id", "A1"},
                                    {"type", "step"},
                                    {"position", {{"x", 12.5}, {"y", 0.0}}},
                                    {"data", {{"label", "Wash"}, {"k", 2}}},
                                    {"created_at", kNow},
                                    {"created_by", "op-1"}}));
  // JSON comparison treats 0 and 0.0 as equal, so the equality above would not notice an integer
  // here.
  EXPECT_TRUE(doc.nodes.back()["position"]["y"].is_number_float());
  // The payload repeats the data as it was sent, so its inner label is still "given", while the
  // id, label and x appear in their cleaned form. This is also where "auto" is kept.
  EXPECT_EQ(applied->payload, (json{{"node", "A1"}, {"type", "step"}, {"label", "Wash"}, {"x", 12.5}, {"y", 0.0},
                                    {"data", {{"label", "given"}, {"k", 2}}}, {"auto", true}}));
  // The inverse names the trimmed id, the one under which the card can be found.
  EXPECT_EQ(applied->inverse, (std::vector<json>{{{"kind", "node.remove"}, {"id", "A1"}}}));
}

TEST(CanvasDocument, LimitsAreCountedInCharactersAndBoundariesPass) {
  struct Case {
    const char* name;
    std::string flow_id;
    json change;
    bool applies;
  };
  const std::string forty_chars = std::string(38, 'x') + "éé";  // 40 characters, 42 bytes
  // A flow id starting with "ref:" raises the limit for connection ids from 40 to 80 characters.
  const std::string ref = "ref:" + std::string(36, 'r');
  // The pairs sit on either side of a limit: 80 passes and 81 fails on the ref flow, while 41
  // already fails on an ordinary one.
  const Case cases[] = {
      {"card id of 40 characters", "L-1", {{"kind", "node.add"}, {"id", forty_chars}, {"type", "t"}}, true},
      {"label of 150", "L-1", {{"kind", "node.add"}, {"id", "n"}, {"type", "t"}, {"label", std::string(150, 'l')}}, true},
      {"name of 150", "L-1", {{"kind", "flow.rename"}, {"name", std::string(150, 'n')}}, true},
      {"connection id of 80 on a ref flow", ref,
       {{"kind", "edge.add"}, {"id", std::string(80, 'e')}, {"source", "a"}, {"target", "b"}}, true},
      {"connection id of 81 on a ref flow", ref,
       {{"kind", "edge.add"}, {"id", std::string(81, 'e')}, {"source", "a"}, {"target", "b"}}, false},
      {"connection id of 41 elsewhere", "L-1",
       {{"kind", "edge.add"}, {"id", std::string(41, 'e')}, {"source", "a"}, {"target", "b"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDoc doc = sample(c.flow_id);
    // A null actor is accepted, so a change does not need a signed-in person at this level.
    auto applied = apply_change(doc, c.change, nullptr, kNow);
    EXPECT_EQ(applied.has_value(), c.applies);
    if (!applied) {
      // The two refused cases share this sentence, also on the ref flow where the limit is 80.
      EXPECT_EQ(applied.error().message, "Each connection needs an id of up to 40 characters.");
    }
  }
}

TEST(CanvasDocument, QuantitiesAndUnitsAreNormalised) {
  struct Case {
    json quantity;
    json unit;
    json stored_quantity;
    std::string stored_unit;
  };
  // An empty text stores no quantity, unlike a blank one, which is refused. Quantities are rounded
  // to three decimals: 1.2345 becomes 1.235 and 1.2344 becomes 1.234. Units are trimmed and put in
  // lower case, and a missing unit becomes kg. Minus zero is not counted as negative.
  const Case cases[] = {
      {"", nullptr, nullptr, "kg"},     {1.2345, " PCS ", 1.235, "pcs"}, {1.2344, "L", 1.234, "l"},
      {"  7 ", "g", 7.0, "g"},          {-0.0, "t", -0.0, "t"},          {"2e3", nullptr, 2000.0, "kg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity.dump());
    FlowDoc doc = sample();
    json change = {{"kind", "edge.add"}, {"id", "e2"}, {"source", "a"}, {"target", "b"}, {"quantity", c.quantity}};
    // A null unit in the table means that the key is left out of the change, not that null is
    // sent.
    if (!c.unit.is_null()) change["unit"] = c.unit;
    auto applied = apply_change(doc, change, nullptr, kNow);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(doc.edges.back()["data"]["quantity"], c.stored_quantity);
    EXPECT_EQ(doc.edges.back()["data"]["unit"], c.stored_unit);
  }
}

TEST(CanvasDocument, IterationsCountConnectionsBetweenTheSameHandles) {
  FlowDoc doc = sample();
  // No target handle is given, which matches the null stored on e1, so these connections count as
  // being between the same handles as e1.
  const json base = {{"kind", "edge.add"}, {"source", "a"}, {"target", "b"}, {"sourceHandle", "out"}};
  json first = base, second = base, other = base;
  first["id"] = "e2";
  second["id"] = "e3";
  other["id"] = "e4";
  // Another source handle on the same two cards starts a count of its own.
  other["sourceHandle"] = "side";
  ASSERT_TRUE(apply_change(doc, first, nullptr, kNow));   // e1 (iteration 1) shares out -> null
  ASSERT_TRUE(apply_change(doc, second, nullptr, kNow));
  ASSERT_TRUE(apply_change(doc, other, nullptr, kNow));
  // Index 0 is e1 from the sample. e2 follows it with 2 and e3 with 3, while e4 leaves from "side"
  // and starts again at 1.
  EXPECT_EQ(doc.edges[1]["data"]["iteration"], 2);
  EXPECT_EQ(doc.edges[2]["data"]["iteration"], 3);
  EXPECT_EQ(doc.edges[3]["data"]["iteration"], 1);
}

TEST(CanvasDocument, NodeRemoveTakesItsConnectionsAndItsInverseRestoresThem) {
  FlowDoc doc = sample();
  // e1 leaves card a and e2 arrives at it, so the removal has to look at both ends of a
  // connection.
  ASSERT_TRUE(apply_change(doc, {{"kind", "edge.add"}, {"id", "e2"}, {"source", "b"}, {"target", "a"}}, nullptr, kNow));
  ASSERT_TRUE(apply_change(doc, {{"kind", "edge.add"}, {"id", "e3"}, {"source", "L"}, {"target", "b"}}, nullptr, kNow));
  // e3 and e4 do not touch card a and must survive in their order; two of them would show a
  // neighbour being skipped while others are erased.
  ASSERT_TRUE(apply_change(doc, {{"kind", "edge.add"}, {"id", "e4"}, {"source", "L"}, {"target", "b"}}, nullptr, kNow));
  auto applied = apply_change(doc, {{"kind", "node.remove"}, {"id", "a"}}, nullptr, kNow);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->payload, (json{{"node", "a"}, {"edges", {"e1", "e2"}}}));
  ASSERT_EQ(doc.edges.size(), 2u);
  EXPECT_EQ(doc.edges[0]["id"], "e3");
  EXPECT_EQ(doc.edges[1]["id"], "e4");
  ASSERT_EQ(applied->inverse.size(), 4u);  // the card, e1 and its bend, e2
  // The card comes back first, because adding a connection is refused with 404 while one of its
  // ends is missing.
  EXPECT_EQ(applied->inverse[0]["kind"], "node.add");
  EXPECT_EQ(applied->inverse[1]["kind"], "edge.add");
  // The bend is restored by an update of its own, which has to follow the step that adds e1 again.
  EXPECT_EQ(applied->inverse[2], (json{{"kind", "edge.update"}, {"id", "e1"}, {"bend", {{"x", 5.0}, {"y", 6.0}}}}));
  EXPECT_EQ(applied->inverse[3]["id"], "e2");
}

// The members an inverse must bring back, without times, actors and iterations.
json comparable(const FlowDoc& doc) {
  json out = {{"flow", doc.flow}, {"nodes", json::array()}, {"edges", json::array()}};
  // The loop works on copies, so erasing members here leaves the document under test as it is.
  for (json node : doc.nodes) {
    node.erase("created_at");
    node.erase("created_by");
    out["nodes"].push_back(node);
  }
  for (json edge : doc.edges) {
    edge.erase("created_at");
    // Erasing by key throws on a value that is not an object, so data of another type is left
    // alone.
    if (edge["data"].is_object()) edge["data"].erase("iteration");
    out["edges"].push_back(edge);
  }
  // Sorting by id removes the effect of order: a card that was removed and added again may stand
  // at another place in its list.
  auto by_id = [](const json& a, const json& b) { return a["id"].dump() < b["id"].dump(); };
  std::sort(out["nodes"].begin(), out["nodes"].end(), by_id);
  std::sort(out["edges"].begin(), out["edges"].end(), by_id);
  return out;
}

TEST(CanvasDocument, TheInverseOfEveryKindTakesItBack) {
  // The lot card takes part because its label, once trimmed, equals the one it has, so the update
  // passes and changes just the data. Removing b takes e1 with it, as removing a does. The long
  // edge.update clears the source handle with an empty text and the bend with null, so the inverse
  // has to bring back values that are gone.
  const json changes[] = {
      {{"kind", "node.add"}, {"id", "n"}, {"type", "t"}, {"label", "N"}, {"x", 1}, {"y", 2}, {"data", {{"k", 1}}}},
      {{"kind", "node.move"}, {"id", "a"}, {"x", 9}, {"y", "8"}},
      {{"kind", "node.update"}, {"id", "a"}, {"label", "New"}, {"data", {{"z", 1}}}},
      {{"kind", "node.update"}, {"id", "L"}, {"label", " Lot 1 "}, {"data", {{"z", 1}}}},
      {{"kind", "node.remove"}, {"id", "a"}},
      {{"kind", "node.remove"}, {"id", "b"}},
      {{"kind", "edge.add"}, {"id", "e2"}, {"source", "b"}, {"target", "a"}, {"quantity", 3}},
      {{"kind", "edge.update"}, {"id", "e1"}, {"quantity", 1}, {"unit", "g"}, {"sourceHandle", ""}, {"targetHandle", "in"},
       {"bend", nullptr}},
      {{"kind", "edge.update"}, {"id", "e1"}, {"bend", {{"x", 1}, {"y", "2"}}}},
      {{"kind", "edge.remove"}, {"id", "e1"}},
      {{"kind", "flow.rename"}, {"name", "Renamed"}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.dump());
    FlowDoc doc = sample();
    const json before = comparable(doc);
    auto applied = apply_change(doc, change, "op-1", kNow);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    // Without this check a change that did nothing would pass, since its inverse would have
    // nothing to restore.
    EXPECT_NE(comparable(doc), before);
    // The inverses run in the order given. Another actor and a later time are used on purpose, as
    // comparable() leaves those members out.
    for (const auto& inverse : applied->inverse)
      ASSERT_TRUE(apply_change(doc, inverse, "op-2", kNow + 5)) << inverse.dump();
    EXPECT_EQ(comparable(doc), before);
  }
}

TEST(CanvasDocument, InversesOfMissingValuesAreRefusedOrDefaulted) {
  FlowDoc doc = sample();
  // Three values that an inverse would normally copy are taken away, to see what happens when
  // there is no old value to go back to.
  doc.flow.erase("name");
  doc.nodes[1].erase("position");
  doc.edges[0]["data"].erase("unit");

  FlowDoc moved = doc;
  // The move itself does not need the old position, so it succeeds on a card that has none.
  auto move = apply_change(moved, {{"kind", "node.move"}, {"id", "a"}, {"x", 1}, {"y", 1}}, nullptr, kNow);
  ASSERT_TRUE(move);
  // The inverse has no old numbers to give, so it meets the same check as any move without a
  // position and is refused.
  EXPECT_EQ(apply_change(moved, move->inverse[0], nullptr, kNow).error().message, "The position must be a number.");

  FlowDoc updated = doc;
  auto update = apply_change(updated, {{"kind", "edge.update"}, {"id", "e1"}, {"unit", "g"}}, nullptr, kNow);
  ASSERT_TRUE(update);
  ASSERT_TRUE(apply_change(updated, update->inverse[0], nullptr, kNow));
  // The connection had no unit before the change, and taking the change back leaves it with the
  // default, kg, instead of none.
  EXPECT_EQ(updated.edges[0]["data"]["unit"], "kg");

  FlowDoc renamed = doc;
  auto rename = apply_change(renamed, {{"kind", "flow.rename"}, {"name", "X"}}, nullptr, kNow);
  ASSERT_TRUE(rename);
  // The missing old name is recorded as null, and the inverse below then fails the check for a
  // blank name.
  EXPECT_EQ(rename->payload, (json{{"before", nullptr}, {"after", "X"}}));
  EXPECT_EQ(apply_change(renamed, rename->inverse[0], nullptr, kNow).error().message, "Give the canvas a name.");
}

TEST(CanvasDocument, NodeUpdateKeepsOrReplacesData) {
  FlowDoc doc = sample();
  ASSERT_TRUE(apply_change(doc, {{"kind", "node.update"}, {"id", "a"}, {"label", "A2"}}, nullptr, kNow));
  // A label on its own leaves the rest of the data in place, so k is still there.
  EXPECT_EQ(doc.nodes[1]["data"], (json{{"label", "A2"}, {"k", 1}}));
  auto applied = apply_change(doc, {{"kind", "node.update"}, {"id", "a"}, {"data", {{"m", 2}}}}, nullptr, kNow);
  ASSERT_TRUE(applied);
  // New data replaces the old as a whole, so k is gone, but the label is not part of that exchange
  // and stays "A2".
  EXPECT_EQ(doc.nodes[1]["data"], (json{{"label", "A2"}, {"m", 2}}));
  // The old data is given back without its label, because this change did not touch the label.
  EXPECT_EQ(applied->inverse[0], (json{{"kind", "node.update"}, {"id", "a"}, {"data", {{"k", 1}}}}));
}

TEST(CanvasDocument, ReadsAndWritesItsJsonForm) {
  EXPECT_FALSE(FlowDoc::from_value(json::array()));
  // The flow must be an object; a text in its place refuses the whole document.
  EXPECT_FALSE(FlowDoc::from_value({{"flow", "x"}}));
  EXPECT_FALSE(FlowDoc::from_text("{not json"));
  // More is forgiven around the flow: nodes that are not a list and edges that are missing are
  // both read as empty, and unknown members are dropped.
  const auto doc = FlowDoc::from_value({{"flow", {{"b", 1}, {"a", 2}}}, {"nodes", "x"}, {"extra", 1}});
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->nodes.empty());
  // Keys are written in sorted order, so "a" comes before "b" although it was given second; equal
  // documents therefore give equal text.
  EXPECT_EQ(doc->to_text(), R"({"edges":[],"flow":{"a":2,"b":1},"nodes":[]})");
  FlowDoc with_nan = *doc;
  with_nan.nodes.push_back({{"position", {{"x", NAN}, {"y", 1.0}}}});
  // JSON has no way to write NaN, so x comes out as null while y keeps its value, and the text can
  // still be parsed.
  EXPECT_EQ(with_nan.to_text(), R"({"edges":[],"flow":{"a":2,"b":1},"nodes":[{"position":{"x":null,"y":1.0}}]})");
}

TEST(CanvasDocument, FlowVersionReadsOnlySignedIntegers) {
  EXPECT_EQ(canvas::flow_version({{"version", 7}}), 7);
  EXPECT_EQ(canvas::flow_version({{"version", -3}}), -3);
  // This is 2^63, one more than a signed 64-bit integer can hold; it reads as 0 instead of
  // wrapping to a negative version.
  EXPECT_EQ(canvas::flow_version({{"version", 9223372036854775808ULL}}), 0);
  // A whole number stored as a float does not count either, and neither does text. A result of 0
  // can therefore also mean that there was no usable version.
  EXPECT_EQ(canvas::flow_version({{"version", 7.0}}), 0);
  EXPECT_EQ(canvas::flow_version({{"version", "7"}}), 0);
  EXPECT_EQ(canvas::flow_version(json::object()), 0);
}

}  // namespace
