// What the canvas tests share: the server-link fixture (the test server, an application over
// temporary folders, a real encrypted database, a manual clock) with a request context over it,
// and readers of the canvas tables.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "canvas/router.h"
#include "canvas/store.h"
#include "station/fixture.h"

namespace canvas_test {

using nlohmann::json;

class CanvasFixture : public station_test::StationFixture {
 protected:
  // A console paired with the test server under the device token.
  void go_online() {
    paired_console();
    settle(station_test::kToken);
  }
  // No device token: nothing is sent.
  void go_offline() { settle(std::nullopt); }
  // A token, but the server does not answer.
  void go_unreachable() { settle(station_test::kToken, station_test::down_url()); }

  canvas::RequestContext context() {
    return canvas::RequestContext{.app = app_,
                                  .store = *store_,
                                  .operator_id = operator_id_,
                                  .clock = clock_,
                                  .start_upload = [this] { ++kicks_; },
                                  .await_upload = [this] { ++awaits_; }};
  }

  json request(std::string_view method, std::string_view path, std::optional<json> body = std::nullopt) {
    return canvas::handle_request(context(), method, path, body);
  }
  json post(std::string_view flow, json ops) {
    return request("POST", "/flows/" + std::string(flow) + "/events", json{{"ops", std::move(ops)}});
  }

  // The stored texts of the flow: base (none for NULL) and current.
  std::optional<std::pair<std::optional<std::string>, std::string>> flow_row(const std::string& flow) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT base, \"current\" FROM canvas_flows WHERE flow = ?1", flow);
    if (!query || !query->step().value_or(false)) return std::nullopt;
    return std::make_pair(query->column_optional_text(0), query->column_text(1));
  }
  json current(const std::string& flow) {
    const auto row = flow_row(flow);
    return row ? json::parse(row->second) : json();
  }
  // The canvas_ops rows: id, flow, ops, state, message, operator.
  struct OpsRow {
    std::int64_t id;
    std::string flow, ops, state;
    std::optional<std::string> message, made_by;
  };
  std::vector<OpsRow> ops_rows() {
    std::vector<OpsRow> rows;
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT id, flow, ops, state, message, operator FROM canvas_ops ORDER BY id");
    while (query && query->step().value_or(false))
      rows.push_back({query->column_int64(0), query->column_text(1), query->column_text(2), query->column_text(3),
                      query->column_optional_text(4), query->column_optional_text(5)});
    return rows;
  }
  std::int64_t count(const std::string& sql) {
    auto locked = store_->lock();
    auto query = locked->prepare(sql);
    return query && query->step().value_or(false) ? query->column_int64(0) : -1;
  }
  void execute(const std::string& sql) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch(sql).has_value());
  }
  void server_flow(const std::string& key, json document) {
    server_.with_organization([&](test_server::Organization& org) { org.add_canvas_flow(key, document); });
  }

  std::optional<std::string> operator_id_ = "op-ada";
  std::atomic<int> kicks_{0};
  std::atomic<int> awaits_{0};
};

// A server copy: the lot card and one step card, at `version`.
inline json server_document(const std::string& key, std::int64_t version) {
  return {{"flow", {{"flow_id", key}, {"name", key}, {"status", "active"}, {"version", version}}},
          {"nodes", json::array({{{"id", "lot"}, {"type", "lot"}, {"data", {{"label", key}}}, {"position", {{"x", 0.0}, {"y", 0.0}}}},
                                 {{"id", "s1"}, {"type", "step"}, {"data", {{"label", "Step"}}}, {"position", {{"x", 1.0}, {"y", 1.0}}}}})},
          {"edges", json::array()}};
}

inline json add_node(const std::string& id, json extra = json::object()) {
  json change = {{"kind", "node.add"}, {"id", id}, {"type", "step"}, {"label", id}};
  change.update(extra);
  return change;
}

}  // namespace canvas_test
