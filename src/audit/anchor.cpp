#include "audit/anchor.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

namespace audit {
namespace {

// The installed store; null until the first set_anchor_hook. Never freed once installed (outside
// tests), so a reader never sees it go away.
std::atomic<const AnchorStore*> installed_store{nullptr};

}  // namespace

std::string anchor_text(std::int64_t seq, std::string_view hash) {
  std::string text = std::to_string(seq);
  text += ':';
  text += hash;
  return text;
}

void set_anchor_hook(AnchorStore store) {
  if (!store || installed_store.load(std::memory_order_acquire) != nullptr) return;
  auto candidate = std::make_unique<const AnchorStore>(std::move(store));
  const AnchorStore* expected = nullptr;
  if (installed_store.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel))
    candidate.release();
}

bool anchor_hook_installed() { return installed_store.load(std::memory_order_acquire) != nullptr; }

void write_anchor(std::int64_t seq, std::string_view hash) {
  const AnchorStore* store = installed_store.load(std::memory_order_acquire);
  if (store == nullptr) return;
  // The entry is stored either way; the next start compares against the last anchor kept.
  if (auto stored = (*store)(anchor_text(seq, hash)); !stored) {
    fmt::print(stderr, "audit: the anchor of entry {} was not kept: {}\n", seq, stored.error());
  }
}

void reset_anchor_hook_for_test() { delete installed_store.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace audit
