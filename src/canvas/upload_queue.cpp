/*
 * Turns waiting canvas change sets into uploads and settles each by its answer. A flow's rows
 * become records that own their flow and set, so they can make a request without the database;
 * only mark_accepted and mark_refused touch it again, finding the row by the set's id. Database
 * failures while listing yield fewer or no records, not an error.
 */
#include "canvas/upload_queue.h"

#include <iterator>
#include <optional>
#include <vector>

#include "canvas/change_set.h"
#include "canvas/server.h"
#include "canvas/store.h"
#include "util/path_segment.h"

namespace canvas {
namespace {

constexpr std::string_view kNoLotCode =
    "These card changes belong to a lot with no code Dravenley can take, so they were not sent.";

class ChangeSetRecord final : public station::UploadRecord {
 public:
  ChangeSetRecord(std::string flow, PendingSet set, std::optional<std::string> made_by,
                  const std::function<std::string()>& operator_id)
      : flow_(std::move(flow)), set_(std::move(set)), made_by_(std::move(made_by)), operator_id_(operator_id) {}

  util::Result<station::UploadRequest> request(const core::AppHandle&) const override {
    const std::string segment = util::encode_path_segment(flow_);
    // A dot segment would change the address: "/api/v1/native/refinery/canvas/../events" resolves
    // to "/api/v1/native/refinery/events". An empty one would leave no flow in the path, so these
    // fail before anything is sent.
    if (segment.empty() || segment == "." || segment == "..") return util::fail(std::string(kNoLotCode));
    station::UploadRequest upload{.path = "/api/v1/native/refinery/canvas/" + segment + "/events"};
    upload.json = json{{"ops", json(set_.changes)}};
    upload.headers.emplace_back("X-Operator-Id", made_by_.value_or(""));
    return upload;
  }

  util::Status mark_accepted(core::Connection& db, const json&, const std::string&) const override {
    return db.execute("DELETE FROM canvas_ops WHERE id = ?1", set_.id);
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return db.execute("UPDATE canvas_ops SET state = 'failed', message = ?2 WHERE id = ?1", set_.id, message);
  }

  // A set delivered before a crash cut off its delete is refused when sent again (its cards are
  // there already): the server's copy tells whether it holds the set.
  bool held_by_server(const core::AppHandle& app) const override {
    // Asks as the person signed in now, not as made_by_. When the fetch fails the set counts as
    // not held.
    const auto server = fetch_server_flow(app, flow_, operator_id_());
    return server && holds_change_set(*server, set_.changes);
  }

  std::optional<std::string> group() const override { return flow_; }

 private:
  std::string flow_;
  PendingSet set_;
  std::optional<std::string> made_by_;
  const std::function<std::string()>& operator_id_;  // the queue's, which outlives the run
};

// A step that fails drops the flows read so far, so the result is the whole list or nothing. With
// sets 3 and 9 in flow A and 5 in flow B, A comes first, by its MIN(id) of 3.
std::vector<std::string> pending_flows(core::Connection& db) {
  std::vector<std::string> flows;
  auto query = db.prepare(kPendingFlowsSql);
  if (!query) return flows;
  for (;;) {
    auto step = query->step();
    if (!step) return {};
    if (!*step) break;
    if (query->column_type(0) == core::ValueType::text) flows.push_back(query->column_text(0));
  }
  return flows;
}

// Whether a refinery action of the flow's lot is still waiting; a query that fails does not hold it.
bool flow_waits(core::Connection& db, const std::string& flow) {
  // The one bound value serves all three tests on ?1. For instance, a pending 'lot' action with
  // client_ref "7" holds back the flow "ref:7".
  auto query = db.prepare(kFlowWaitsSql, flow);
  if (!query) return false;
  auto step = query->step();
  return step && *step;
}

// No row, a null operator and a failed query all give nullopt, which request() sends as an empty
// X-Operator-Id.
std::optional<std::string> made_by(core::Connection& db, std::int64_t id) {
  auto query = db.prepare("SELECT operator FROM canvas_ops WHERE id = ?1", id);
  if (!query) return std::nullopt;
  auto step = query->step();
  if (!step || !*step || query->column_type(0) != core::ValueType::text) return std::nullopt;
  return query->column_text(0);
}

}  // namespace

std::vector<std::unique_ptr<station::UploadRecord>> CanvasQueue::pending(core::Connection& db) const {
  std::vector<std::unique_ptr<station::UploadRecord>> out;
  for (const auto& flow : pending_flows(db)) {
    auto sets = pending_in(db, flow);
    std::move(sets.begin(), sets.end(), std::back_inserter(out));
  }
  return out;
}

std::optional<std::vector<std::string>> CanvasQueue::groups(core::Connection& db) const { return pending_flows(db); }

std::vector<std::unique_ptr<station::UploadRecord>> CanvasQueue::pending_in(core::Connection& db,
                                                                           const std::string& flow) const {
  std::vector<std::unique_ptr<station::UploadRecord>> out;
  if (flow_waits(db, flow)) return out;
  for (auto& set : pending_ops(db, flow)) {
    // Must come before the push_back below, which moves `set` away.
    auto by = made_by(db, set.id);
    out.push_back(std::make_unique<ChangeSetRecord>(flow, std::move(set), std::move(by), operator_id_));
  }
  return out;
}

void CanvasQueue::group_answered(const core::AppHandle& app, vehicle::Store& store, const std::string& flow) const {
  // Fetched before with_connection, so the store is not held during the network wait. Without a
  // server copy the stored base stays as it was.
  const auto server = fetch_server_flow(app, flow, operator_id_());
  if (!server) return;
  store.with_connection([&](core::Connection& db) { (void)save_snapshot(db, flow, *server); });
}

}  // namespace canvas
