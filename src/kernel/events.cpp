#include "kernel/events.h"

#include "json/write.h"

namespace kernel {

EventHub::SinkId EventHub::attach(EventSink* sink) {
  std::lock_guard lock(mutex_);
  const SinkId id = next_id_++;
  sinks_.emplace(id, sink);
  return id;
}

void EventHub::detach(SinkId id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  const std::string text = json::compact(payload);
  // Sinks are called under the lock so a detached sink is never called after detach() returns.
  std::lock_guard lock(mutex_);
  for (auto& [id, sink] : sinks_) sink->emit(event, text);
}

}  // namespace kernel
