#include "json/bounded.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/tree.h"

static_assert(json::kTooManyValues == json::detail::text::too_many_values);
static_assert(json::kTooDeep == json::detail::text::recursion_limit);

namespace json {
namespace {

// What the library holds for each kind of value, as counted against the budget (64-bit, with the
// allocator's own share of each block): an array's element with its share of the array's spare
// room and of the old room while the array grows, an object's member with its tree node and key,
// a string's own block, and a container's.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kElementBytes = 3 * sizeof(nlohmann::json);
constexpr std::size_t kMemberBytes = 32 + sizeof(std::string) + sizeof(nlohmann::json) + kBlock;
constexpr std::size_t kStringBytes = sizeof(std::string) + kBlock;
constexpr std::size_t kContainerBytes = 48 + kBlock;

// The heap block of a string of `size` bytes beyond what its object holds in place.
std::size_t text_bytes(std::size_t size) { return size < 16 ? 0 : size + 1 + kBlock; }

// Builds the value from the library's reading events, counting what it makes.
class BoundedBuilder {
 public:
  using json_t = nlohmann::json;

  BoundedBuilder(const ValueBudget& budget, std::size_t budget_bytes) : budget_(budget), budget_bytes_(budget_bytes) {}

  bool null() { return add(nullptr, 0) != nullptr; }
  bool boolean(bool value) { return add(value, 0) != nullptr; }
  bool number_integer(json_t::number_integer_t value) { return add(value, 0) != nullptr; }
  bool number_unsigned(json_t::number_unsigned_t value) { return add(value, 0) != nullptr; }
  bool number_float(json_t::number_float_t value, const json_t::string_t&) { return add(value, 0) != nullptr; }
  bool string(json_t::string_t& value) { return add(value, kStringBytes + text_bytes(value.size())) != nullptr; }
  bool binary(json_t::binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json_t::object()); }
  bool start_array(std::size_t) { return open(json_t::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json_t::string_t& key) {
    json_t& object = *stack_.back();
    if (!budget_.keep_last_repeated && object.contains(key)) return refuse(fmt::format("duplicate field `{}`", key));
    if (!spend(kMemberBytes + text_bytes(key.size()))) return false;
    member_ = &object[key];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (!fault_) fault_ = error.what();
    return false;
  }

  json_t take() { return std::move(root_); }
  std::string fault() const { return fault_.value_or("the text is not JSON"); }

 private:
  bool refuse(std::string fault) {
    if (!fault_) fault_ = std::move(fault);
    return false;
  }

  bool spend(std::size_t bytes) {
    spent_ += bytes;
    if (spent_ > budget_bytes_) return refuse(std::string(kTooManyValues));
    return true;
  }

  // Places a value where the reading stands: the root, the next element, or the member whose key
  // came last. `bytes`: what it holds beyond its place.
  template <class Value>
  json_t* add(Value&& value, std::size_t bytes) {
    if (++values_ > budget_.max_values) {
      refuse(std::string(kTooManyValues));
      return nullptr;
    }
    if (stack_.empty()) {
      if (!spend(sizeof(json_t) + bytes)) return nullptr;
      root_ = json_t(std::forward<Value>(value));
      return &root_;
    }
    json_t& parent = *stack_.back();
    if (parent.is_array()) {
      if (!spend(kElementBytes + bytes)) return nullptr;
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    if (!spend(bytes)) return nullptr;
    *member_ = json_t(std::forward<Value>(value));
    return member_;
  }

  bool open(json_t container) {
    if (stack_.size() + 1 >= budget_.max_depth) return refuse(std::string(detail::text::recursion_limit));
    json_t* placed = add(std::move(container), kContainerBytes);
    if (placed == nullptr) return false;
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const ValueBudget& budget_;
  const std::size_t budget_bytes_;
  json_t root_;
  std::vector<json_t*> stack_;  // the open containers, innermost last
  json_t* member_ = nullptr;    // the member whose key came last
  std::size_t spent_ = 0;
  std::size_t values_ = 0;
  std::optional<std::string> fault_;
};

}  // namespace

std::size_t ValueBudget::bytes_for(std::size_t size) const {
  const std::size_t scaled = size > std::numeric_limits<std::size_t>::max() / std::max<std::size_t>(factor, 1)
                                 ? std::numeric_limits<std::size_t>::max()
                                 : size * factor;
  return std::max(scaled, floor);
}

util::Result<nlohmann::json> read_bounded(std::string_view text, const ValueBudget& budget) {
  // The library passes over a byte-order mark; the strict reader takes none.
  if (text.starts_with("\xef\xbb\xbf")) return util::fail(std::string(detail::text::expected_value));
  BoundedBuilder builder(budget, budget.bytes_for(text.size()));
  const bool read = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
  if (!read) return util::fail(builder.fault());
  return builder.take();
}

bool is_over_budget(std::string_view fault) { return fault == kTooManyValues || fault == kTooDeep; }

ValueBudget stored_text_budget(std::size_t size) {
  return ValueBudget{.max_values = 65'536 + size / 1024, .keep_last_repeated = true};
}

nlohmann::json read_stored(std::string_view text) {
  auto value = read_bounded(text, stored_text_budget(text.size()));
  if (!value) return nlohmann::json(nlohmann::json::value_t::discarded);
  return *std::move(value);
}

}  // namespace json
