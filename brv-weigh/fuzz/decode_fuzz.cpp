// libFuzzer target: any frame given to Pipeline::decode gives a reading or a checksum or decoding
// error; nothing crashes, leaks or trips the sanitizers, and every reading keeps the record's
// invariants. The pipelines are the built-in simulator profile's and those of the seed documents
// in brv-weigh/fuzz/seeds/ (in file-name order); the input's first byte picks one, the rest is
// the frame. Built by brv-weigh/fuzz/run.sh.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/pipeline.h"

namespace {

using brv_weigh::protocol::Pipeline;
using brv_weigh::protocol::Profile;

std::shared_ptr<const Pipeline> pipeline_of(std::string_view document) {
  auto profile = Profile::from_json(document);
  if (!profile) __builtin_trap();
  auto pipeline = Pipeline::create(std::move(*profile));
  if (!pipeline) __builtin_trap();
  return *pipeline;
}

std::vector<std::shared_ptr<const Pipeline>> load_pipelines() {
  std::vector<std::shared_ptr<const Pipeline>> pipelines = {pipeline_of(brv_weigh::protocol::builtin_simulator_profile_json())};
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(BRV_WEIGH_FUZZ_SEEDS_DIR)) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  for (const auto& path : seeds) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    pipelines.push_back(pipeline_of(text.str()));
  }
  return pipelines;
}

void check(const brv_weigh::reading::Reading& reading, const Pipeline& pipeline, brv_weigh::bytes::ByteView frame) {
  using brv_weigh::reading::Stability;
  using brv_weigh::reading::StabilitySource;
  const bool raw_kept = std::equal(reading.raw.begin(), reading.raw.end(), frame.begin(), frame.end());
  const bool stability_consistent =
      (reading.stability == Stability::Unknown) == (reading.stability_source == StabilitySource::Unknown);
  const bool kg_consistent = reading.normalized_kg.has_value() == (reading.value.has_value() && reading.unit.has_value());
  const bool negative_consistent = reading.flags.negative == (reading.value && reading.value->is_negative());
  const bool weight_or_status = reading.value.has_value() || !reading.status.is_normal();
  const bool unit_text_trimmed = !reading.unit_text || !reading.unit_text->empty();
  if (!raw_kept || !stability_consistent || !kg_consistent || !negative_consistent || !weight_or_status ||
      !unit_text_trimmed || reading.profile_id != pipeline.profile().id || reading.device != "fuzz") {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::shared_ptr<const Pipeline>> pipelines = load_pipelines();
  if (size == 0) return 0;
  const Pipeline& pipeline = *pipelines[data[0] % pipelines.size()];
  const brv_weigh::bytes::ByteView frame(data + 1, size - 1);
  auto reading = pipeline.decode(frame, "fuzz", {});
  if (reading) {
    check(*reading, pipeline, frame);
  } else if (reading.error().kind() != brv_weigh::error::Error::Kind::Decode &&
             reading.error().kind() != brv_weigh::error::Error::Kind::Checksum) {
    __builtin_trap();
  }
  return 0;
}
