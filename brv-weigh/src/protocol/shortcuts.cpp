// The decoder's shortcuts: the error pattern's prefilter and the status table.
#include "protocol/shortcuts.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>

#include "brv_weigh/protocol/decoder.h"

namespace brv_weigh::protocol {
namespace internal {
namespace {

unsigned char lower_ascii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// `atom` (lower case) at `at` in `text`, ignoring ASCII case.
bool atom_at(std::string_view text, std::size_t at, std::string_view atom) {
  if (text.size() - at < atom.size()) return false;
  for (std::size_t i = 0; i < atom.size(); ++i) {
    if (lower_ascii(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(atom[i])) return false;
  }
  return true;
}

}  // namespace

ErrorPrefilter::ErrorPrefilter(const re2::RE2& pattern) {
  re2::FilteredRE2 filter;
  int id = 0;
  if (filter.Add(pattern.pattern(), pattern.options(), &id) != re2::RE2::NoError) return;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  const auto usable = [](const std::string& atom) {
    return !atom.empty() && std::ranges::all_of(atom, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (atoms.empty() || !std::ranges::all_of(atoms, usable)) return;
  // A pattern the prefilter passes with none of its atoms found must be searched in every frame.
  std::vector<int> passed;
  filter.AllPotentials({}, &passed);
  if (!passed.empty()) return;
  for (const std::string& atom : atoms) {
    const auto first = static_cast<unsigned char>(atom[0]);
    first_bytes_[first] = true;
    if (first >= 'a' && first <= 'z') first_bytes_[first - 'a' + 'A'] = true;
  }
  atoms_ = std::move(atoms);
}

bool ErrorPrefilter::may_match(std::string_view frame) const noexcept {
  if (atoms_.empty()) return true;
  for (std::size_t at = 0; at < frame.size(); ++at) {
    if (!first_bytes_[static_cast<unsigned char>(frame[at])]) continue;
    for (const std::string& atom : atoms_) {
      if (atom_at(frame, at, atom)) return true;
    }
  }
  return false;
}

}  // namespace internal

Decoder::Decoder(DecoderConfig config, std::shared_ptr<const re2::RE2> layout_pattern,
                 std::shared_ptr<const re2::RE2> error_pattern)
    : config_(std::move(config)), layout_pattern_(std::move(layout_pattern)), error_pattern_(std::move(error_pattern)) {
  const auto* ascii = config_.get_if<AsciiConfig>();
  if (ascii == nullptr) return;
  auto shortcuts = std::make_shared<internal::DecoderShortcuts>();
  if (error_pattern_) shortcuts->error_prefilter = internal::ErrorPrefilter(*error_pattern_);
  if (auto table = internal::status_table(*ascii)) {
    shortcuts->status_field = table->first;
    shortcuts->status_by_byte = std::move(table->second);
  }
  shortcuts_ = std::move(shortcuts);
}

}  // namespace brv_weigh::protocol
