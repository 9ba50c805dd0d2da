// Events the back end pushes to the front end ("scale-reading", "station-online", ...). Every front
// door implements EventSink; the hub hands each event to every sink attached at that moment.
// Thread-safe: events are emitted from device threads, tasks and commands alike.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kernel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the event's payload as JSON text. Must not block for long: a slow door queues.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

class EventHub {
 public:
  using SinkId = std::uint64_t;

  SinkId attach(EventSink* sink);
  void detach(SinkId id);

  // Writes `payload` once and hands it to every attached sink.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

 private:
  std::mutex mutex_;
  SinkId next_id_ = 1;                    // guarded by mutex_
  std::map<SinkId, EventSink*> sinks_;    // guarded by mutex_
};

}  // namespace kernel
