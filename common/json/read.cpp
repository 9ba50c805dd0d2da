/*
 * Turns an already parsed node tree into typed values, and reports the fault that comes first in
 * the text. A whole-document entry point makes a Document, wraps its root in an Input and hands
 * that to a reader, which descends through Record, read_tagged, read_sequence, read_map or
 * read_any to the scalar readers. Results go into the caller's variables, while faults travel back
 * up as Status; one raised without an index is given one by the nearest enclosing container whose
 * Input is positioned. The tree may be partial after a syntax fault, so containers read the
 * children they have before they test complete(). That order lets an earlier typed fault win over
 * a later syntax fault.
 */
#include "json/read.h"

#include <fmt/format.h>

#include "json/debug_text.h"
#include "json/tree.h"
#include "json/write.h"

namespace json {
namespace {

// The four bytes JSON allows between tokens; std::isspace would also accept vertical tab and form
// feed.
bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Returns text.size() when nothing but white space is left, so callers compare the result with the
// size before they index with it.
std::size_t skip_white_space(std::string_view text, std::size_t index) {
  while (index < text.size() && is_white_space(text[index])) ++index;
  return index;
}

const detail::Tree& tree_of(Node node) { return node.tree(); }

// Needs at least one name: an empty list would give "one of " with nothing after it, which is why
// both callers handle that case first.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

// A member whose value never began (the colon was missing).
bool value_missing(Node member) { return member.broken() && member.start() == detail::kNoOffset; }

}  // namespace

Fault missing_field(std::string_view key) { return Fault{fmt::format("missing field `{}`", key), std::nullopt}; }

Fault duplicate_field(std::string_view key) {
  return Fault{fmt::format("duplicate field `{}`", key), std::nullopt};
}

Fault unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) return Fault{fmt::format("unknown field `{}`, there are no fields", key), std::nullopt};
  return Fault{fmt::format("unknown field `{}`, expected {}", key, one_of(expected)), std::nullopt};
}

Fault unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return Fault{fmt::format("unknown variant `{}`, there are no variants", name), std::nullopt};
  return Fault{fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)), std::nullopt};
}

// --- Input ---

Input Input::root(const Document& doc) { return Input(doc.root(), doc.has_positions(), {}); }

bool Input::sound() const { return !node_.broken() && node_.fault() == nullptr; }

// A broken node is answered with the document's syntax fault before its own fault is looked at. An
// unpositioned Input drops the index kept on the node, because the placed_ functions leave an
// existing index alone; without one, a positioned container further out can place the fault.
std::optional<Fault> Input::value_fault() const {
  if (node_.broken()) return syntax_fault();
  if (const Fault* fault = node_.fault()) {
    return positioned_ ? *fault : Fault{fault->message, std::nullopt};
  }
  return std::nullopt;
}

// The fallback text keeps an empty optional from being dereferenced if a caller gets here without
// a recorded syntax fault.
Fault Input::syntax_fault() const {
  const auto& syntax = tree_of(node_).syntax;
  return syntax ? *syntax : Fault{"syntax fault", std::nullopt};
}

// Both integer kinds read as "integer", so the text does not show how the number is stored. The
// value accessors match the kind, and invalid_type calls this after ruling out a fault on the
// value itself.
std::string Input::unexpected() const {
  switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return node_.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer: return fmt::format("integer `{}`", node_.unsigned_integer());
    case Kind::signed_integer: return fmt::format("integer `{}`", node_.signed_integer());
    case Kind::floating: return fmt::format("floating point `{}`", number_text(node_.floating()));
    case Kind::string: return "string " + detail::debug_quoted(node_.string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

// Readers can send both an unsound value and one of the wrong kind here, since the value's own
// fault takes precedence. In `{"a": "15"}` with a number expected, the string covers bytes 6 to 9
// and the index is 10; in `{"a": []}` with a string expected, the index is 6, the opening bracket.
Fault Input::invalid_type(std::string_view expected) const {
  if (auto fault = value_fault()) return *fault;
  Fault fault{fmt::format("invalid type: {}, expected {}", unexpected(), expected), std::nullopt};
  if (positioned_) {
    const bool container = kind() == Kind::array || kind() == Kind::object;
    fault.index = container ? node_.start() : node_.end();
  }
  return fault;
}

// Expects a sound value: unlike invalid_type, it does not look for a fault on the value first, so
// the integer readers test sound() before they come here.
Fault Input::invalid_value(std::string_view expected) const {
  Fault fault{fmt::format("invalid value: {}, expected {}", unexpected(), expected), std::nullopt};
  if (positioned_) fault.index = node_.end();
  return fault;
}

Fault Input::fail(std::string message) const {
  Fault fault{std::move(message), std::nullopt};
  if (positioned_) fault.index = node_.end();
  return fault;
}

// Every container reader calls this before it touches the children. The kind is settled first, so
// a wrong type is reported even at the nesting limit.
std::optional<Fault> Input::enter(Kind container, std::string_view expected) const {
  if (!sound() || kind() != container) return invalid_type(expected);
  const auto& tree = tree_of(node_);
  // A container whose depth equals max_depth is already refused. Unpositioned input skips the
  // test: for a tagged variant of positioned input, read_tagged has already walked the members
  // with it. The index is clamped to the text's size.
  if (positioned_ && node_.depth() >= tree.limits.max_depth) {
    return Fault{std::string(detail::text::recursion_limit), std::min(tree.text.size(), node_.start() + 1)};
  }
  return std::nullopt;
}

// Imitates where a reader would stand after the member: past white space and past a closing brace,
// but not past a comma. In `{"a": 1 , "b": 2}` a fault with stand 7 lands on the comma at 8; in
// `{"a": 1}` the same stand gives 8, just after the brace.
Fault Input::placed_in_object(Fault fault, std::size_t stand) const {
  if (fault.index || !positioned_) return fault;
  const std::string_view text = tree_of(node_).text;
  std::size_t index = skip_white_space(text, stand);
  if (index < text.size() && text[index] == '}') ++index;
  fault.index = index;
  return fault;
}

// Differs from the object rule at a comma, which is stepped over together with the white space
// behind it. In `[1 , 2]` a fault on the first element has stand 2, meets the comma at 3 and lands
// on the next element at 5; in `[1 ]` it lands at 4, after the bracket.
Fault Input::placed_in_array(Fault fault, std::size_t stand) const {
  if (fault.index || !positioned_) return fault;
  const std::string_view text = tree_of(node_).text;
  std::size_t index = skip_white_space(text, stand);
  if (index < text.size() && text[index] == ']') {
    ++index;
  } else if (index < text.size() && text[index] == ',') {
    index = skip_white_space(text, index + 1);
  }
  fault.index = index;
  return fault;
}

Fault Input::placed_at_end(Fault fault) const {
  if (!fault.index && positioned_) fault.index = node_.end();
  return fault;
}

// Here node_ is the member's value, so key_end() belongs to its own key. Once the index is set,
// placed_in_object of the enclosing object passes the fault on unchanged.
Fault Input::placed_at_key(Fault fault) const {
  if (fault.index || !positioned_) return fault;
  fault.index = skip_white_space(tree_of(node_).text, node_.key_end());
  return fault;
}

// A complete member passes even if its value carries a fault of its own, because a skipped value
// is not interpreted. For an incomplete one the text is scanned again from the value's start, as
// skipping can meet a different fault than parsing did. The missing-value test must come first,
// since such a member has no start offset to scan from.
std::optional<Fault> Input::skip_fault(Node member) const {
  if (member.complete() && !member.broken()) return std::nullopt;
  if (value_missing(member)) return syntax_fault();
  auto fault = detail::skip_value(tree_of(member).text, member.start());
  return fault ? *fault : syntax_fault();
}

char Input::first_byte() const {
  const std::string_view text = tree_of(node_).text;
  const std::size_t start = node_.start();
  return start < text.size() ? text[start] : '\0';
}

// --- Record ---

Record::Record(Input in, std::string_view expecting, UnknownKeys unknown)
    : in_(in), expecting_(expecting), unknown_(unknown) {}

// fields_ and keys_ grow together; keys_ exists so that the names can be passed as one span to
// unknown_field. Keys are held as views, so their characters must stay alive until read() returns.
Record& Record::add(std::string_view key, Presence presence, Reader reader) {
  fields_.push_back(Field{key, presence, std::move(reader)});
  keys_.push_back(key);
  return *this;
}

Record& Record::optional(std::string_view key, Reader reader) {
  return add(key, Presence::defaulted, [reader = std::move(reader)](Input in) -> Status {
    if (in.is_null()) return {};
    // A value that breaks off in `nul` was on its way to being null, so its own fault is returned
    // at once; a reader such as read_enum would answer it with a different text. An unsound value
    // has a value_fault, which makes the dereference valid.
    if (!in.sound() && in.first_byte() == 'n') return json::fail(*in.value_fault());
    return reader(in);
  });
}

// One pass over the members in text order, then the checks that need the whole object. Within a
// member the order is key fault, unknown key, repeated key, missing value, value, which follows
// the text from left to right.
Status Record::read() {
  if (auto fault = in_.enter(Kind::object, expecting_)) return fail(*std::move(fault));
  std::vector<bool> seen(fields_.size(), false);
  const std::string_view hidden = in_.hidden_key();
  for (Node member : in_.node().children()) {
    const std::string_view key = member.key();
    // The tag of a tagged record was consumed by read_tagged; without this skip,
    // UnknownKeys::refuse would report it as unknown.
    if (!hidden.empty() && key == hidden) continue;
    if (const Fault* fault = member.key_fault()) return fail(*fault);
    std::size_t index = 0;
    while (index < fields_.size() && fields_[index].key != key) ++index;
    if (index == fields_.size()) {
      if (unknown_ == UnknownKeys::refuse) return fail(in_.placed_in_object(unknown_field(key, keys_), member.key_end()));
      if (auto fault = in_.skip_fault(member)) return fail(*std::move(fault));
      continue;
    }
    // Tested before the reader runs, so a repeated key cannot overwrite the value read first.
    if (seen[index]) return fail(in_.placed_in_object(duplicate_field(key), member.key_end()));
    seen[index] = true;
    // Without a colon there is no value to give the reader.
    if (value_missing(member)) return fail(in_.syntax_fault());
    if (auto status = fields_[index].reader(in_.at(member)); !status) {
      // Used when the reader's fault has no index, as with a message of its own or a variant's
      // fault; a positioned fault passes through unchanged.
      return fail(in_.placed_in_object(std::move(status).error(), member.end()));
    }
  }
  // The text broke off inside this object. This must precede the missing-field check, because an
  // absent key might have stood in the part that was cut off.
  if (!in_.node().complete()) return fail(in_.syntax_fault());
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k].presence == Presence::required && !seen[k]) {
      return fail(in_.placed_at_end(missing_field(fields_[k].key)));
    }
  }
  return {};
}

// --- any value ---

template <class J>
Status read_any(Input in, J* out, RepeatedKeys repeated) {
  // A null out makes this a pure check: the same walk, nesting limit and fault order, with nothing
  // stored. read_tagged uses it that way for the members beside the tag.
  if (auto fault = in.value_fault()) return fail(*std::move(fault));
  const Node node = in.node();
  switch (node.kind()) {
    case Kind::null:
      if (out) *out = nullptr;
      return {};
    case Kind::boolean:
      if (out) *out = node.boolean();
      return {};
    case Kind::unsigned_integer:
      if (out) *out = node.unsigned_integer();
      return {};
    case Kind::signed_integer:
      if (out) *out = node.signed_integer();
      return {};
    case Kind::floating:
      if (out) *out = node.floating();
      return {};
    case Kind::string:
      if (out) *out = std::string(node.string());
      return {};
    case Kind::array: {
      // The value is known to be a sound array by now, so the nesting limit is the one thing that
      // can still fail here.
      if (auto fault = in.enter(Kind::array, "any valid JSON value")) return fail(*std::move(fault));
      if (out) *out = J::array();
      for (Node child : node.children()) {
        J element;
        // Passing null down keeps the whole subtree in checking mode; element then stays unused.
        if (auto status = read_any(in.at(child), out ? &element : nullptr, repeated); !status) {
          return fail(in.placed_in_array(std::move(status).error(), child.end()));
        }
        if (out) out->push_back(std::move(element));
      }
      if (!node.complete()) return fail(in.syntax_fault());
      return {};
    }
    case Kind::object: {
      if (auto fault = in.enter(Kind::object, "any valid JSON value")) return fail(*std::move(fault));
      if (out) *out = J::object();
      for (Node child : node.children()) {
        if (const Fault* fault = child.key_fault()) return fail(*fault);
        const std::string key(child.key());
        // The object being built serves as the set of keys already seen, so repeats are detected
        // only when out is given.
        if (out && repeated == RepeatedKeys::refuse && out->contains(key)) {
          return fail(in.placed_in_object(duplicate_field(key), child.key_end()));
        }
        if (value_missing(child)) return fail(in.syntax_fault());
        J element;
        if (auto status = read_any(in.at(child), out ? &element : nullptr, repeated); !status) {
          return fail(in.placed_in_object(std::move(status).error(), child.end()));
        }
        // Assignment through operator[] is what makes the last value win under keep_last. In an
        // ordered_json the repeated key stays at its first place.
        if (out) (*out)[key] = std::move(element);
      }
      if (!node.complete()) return fail(in.syntax_fault());
      return {};
    }
  }
  return {};
}

Status read_any(Input in, nlohmann::json& out, RepeatedKeys repeated) { return read_any(in, &out, repeated); }
Status read_any(Input in, nlohmann::ordered_json& out, RepeatedKeys repeated) {
  return read_any(in, &out, repeated);
}

// --- tagged records, enumerations, sequences, maps ---

Status read_tagged(Input in, std::string_view expecting, std::string_view tag,
                   std::span<const std::string_view> variants,
                   const std::function<Status(std::size_t variant, Input content)>& read_variant) {
  if (auto fault = in.enter(Kind::object, expecting)) return fail(*std::move(fault));
  // First the whole object, as a reader that keeps it for later: the tag, and the syntax, nesting
  // and value faults of everything else, in text order.
  std::optional<std::size_t> chosen;
  const std::string_view hidden = in.hidden_key();
  for (Node member : in.node().children()) {
    const std::string_view key = member.key();
    if (!hidden.empty() && key == hidden) continue;
    if (const Fault* fault = member.key_fault()) return fail(*fault);
    if (value_missing(member)) return fail(in.syntax_fault());
    const Input value = in.at(member);
    if (key != tag) {
      // For unpositioned input this pass is left out, and faults in the other members surface when
      // read_variant reads them.
      if (in.positioned()) {
        if (auto status = read_any(value, static_cast<nlohmann::json*>(nullptr), RepeatedKeys::keep_last); !status) {
          return fail(in.placed_in_object(std::move(status).error(), member.end()));
        }
      }
      continue;
    }
    if (chosen) return fail(in.placed_in_object(duplicate_field(tag), member.key_end()));
    // A tag of 5 gives "invalid type: integer `5`, expected variant identifier"; a broken or
    // faulty tag value gives its own fault instead.
    if (!value.sound() || value.kind() != Kind::string) {
      return fail(in.placed_in_object(value.invalid_type("variant identifier"), member.end()));
    }
    const std::string_view name = value.node().string();
    std::size_t index = 0;
    while (index < variants.size() && variants[index] != name) ++index;
    // Only the message is taken, so that value.fail can place it just after the tag's value. The
    // walk stops here, and faults in later members are not reported.
    if (index == variants.size()) return fail(value.fail(unknown_variant(name, variants).message));
    chosen = index;
  }
  if (!in.node().complete()) return fail(in.syntax_fault());
  if (!chosen) return fail(in.placed_at_end(missing_field(tag)));
  // Then the variant, from what was kept: its faults have no position of their own.
  return read_variant(*chosen, in.content_without(tag));
}

Status read_enum(Input in, std::string_view expecting, std::span<const std::string_view> names,
                 std::size_t& index) {
  // With positions, a value that can begin neither a string nor an object is refused by its first
  // byte, not by its type. A `7` at offset 6 gives the expected_value text with index 7. A value
  // cut off at the end of the text or inside a string keeps the syntax fault, so that test comes
  // first.
  if (in.positioned()) {
    const std::string_view text = tree_of(in.node()).text;
    const std::size_t start = in.node().start();
    if (in.node().broken() && (start >= text.size() || in.first_byte() == '"')) return fail(in.syntax_fault());
    if (in.node().broken() || (in.kind() != Kind::string && in.kind() != Kind::object)) {
      return fail(Fault{std::string(detail::text::expected_value), std::min(text.size(), start + 1)});
    }
  }
  // An object passes the check above and ends here as "invalid type: map". Without positions other
  // kinds arrive too, and the expected part then reads "string or map" instead of the caller's
  // name.
  if (!in.sound() || in.kind() != Kind::string) {
    return fail(in.invalid_type(in.positioned() ? expecting : std::string_view("string or map")));
  }
  const std::string_view name = in.node().string();
  // Names are compared exactly, and index is written only on a match; after a failure it keeps the
  // caller's value.
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      index = k;
      return {};
    }
  }
  return fail(in.fail(unknown_variant(name, names).message));
}

Status read_sequence(Input in, std::string_view expecting, const std::function<Status(Input)>& element) {
  if (auto fault = in.enter(Kind::array, expecting)) return fail(*std::move(fault));
  for (Node child : in.node().children()) {
    if (auto status = element(in.at(child)); !status) {
      return fail(in.placed_in_array(std::move(status).error(), child.end()));
    }
  }
  // Reached when the elements present were read without a fault but the closing bracket was not;
  // the elements already delivered to the callback stay delivered.
  if (!in.node().complete()) return fail(in.syntax_fault());
  return {};
}

Status read_map(Input in, std::string_view expecting,
                const std::function<Status(std::string_view key, Input value)>& member) {
  if (auto fault = in.enter(Kind::object, expecting)) return fail(*std::move(fault));
  for (Node child : in.node().children()) {
    if (const Fault* fault = child.key_fault()) return fail(*fault);
    // Checked before the callback runs, so member receives values that have at least begun.
    if (value_missing(child)) return fail(in.syntax_fault());
    if (auto status = member(child.key(), in.at(child)); !status) {
      return fail(in.placed_in_object(std::move(status).error(), child.end()));
    }
  }
  if (!in.node().complete()) return fail(in.syntax_fault());
  return {};
}

// --- scalars ---

namespace {

template <class T>
Status read_unsigned(Input in, T& out, std::string_view name) {
  if (!in.sound()) return fail(*in.value_fault());
  switch (in.kind()) {
    case Kind::unsigned_integer: {
      const std::uint64_t value = in.node().unsigned_integer();
      // For an 8-bit T, 255 is accepted and 256 refused. The comparison is made in 64 bits, before
      // the narrowing cast could wrap the value.
      if (value > std::numeric_limits<T>::max()) return fail(in.invalid_value(name));
      out = static_cast<T>(value);
      return {};
    }
    // A signed_integer is treated as negative: a number, so the fault is about its value and not
    // its type.
    case Kind::signed_integer:
      return fail(in.invalid_value(name));
    default:
      return fail(in.invalid_type(name));
  }
}

template <class T>
Status read_signed(Input in, T& out, std::string_view name) {
  if (!in.sound()) return fail(*in.value_fault());
  switch (in.kind()) {
    case Kind::unsigned_integer: {
      const std::uint64_t value = in.node().unsigned_integer();
      // The maximum is positive, so the cast to unsigned keeps it exact. For an 8-bit T, 127
      // passes and 128 is refused.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(in.invalid_value(name));
      out = static_cast<T>(value);
      return {};
    }
    case Kind::signed_integer: {
      const std::int64_t value = in.node().signed_integer();
      // Testing the lower bound alone relies on non-negative integers arriving as
      // unsigned_integer, handled above. For an 8-bit T, -128 passes and -129 is refused.
      if (value < std::numeric_limits<T>::min()) return fail(in.invalid_value(name));
      out = static_cast<T>(value);
      return {};
    }
    default:
      return fail(in.invalid_type(name));
  }
}

}  // namespace

Status read_json(Input in, bool& out) {
  // The sound() test comes first, so the value is not fetched from a broken node; invalid_type
  // then returns the node's own fault.
  if (!in.sound() || in.kind() != Kind::boolean) return fail(in.invalid_type("a boolean"));
  out = in.node().boolean();
  return {};
}

Status read_json(Input in, std::string& out) {
  if (!in.sound() || in.kind() != Kind::string) return fail(in.invalid_type("a string"));
  out.assign(in.node().string());
  return {};
}

// The short name goes into the fault text: 300 read here gives "invalid value: integer `300`,
// expected u8".
Status read_json(Input in, std::uint8_t& out) { return read_unsigned(in, out, "u8"); }
Status read_json(Input in, std::uint16_t& out) { return read_unsigned(in, out, "u16"); }
Status read_json(Input in, std::uint32_t& out) { return read_unsigned(in, out, "u32"); }
Status read_json(Input in, std::uint64_t& out) { return read_unsigned(in, out, "u64"); }
Status read_json(Input in, std::int8_t& out) { return read_signed(in, out, "i8"); }
Status read_json(Input in, std::int16_t& out) { return read_signed(in, out, "i16"); }
Status read_json(Input in, std::int32_t& out) { return read_signed(in, out, "i32"); }
Status read_json(Input in, std::int64_t& out) { return read_signed(in, out, "i64"); }

Status read_json(Input in, double& out) {
  // Tests is_number() and not Kind::floating, then takes the value through floating() whichever
  // number kind the node has.
  if (!in.sound() || !in.node().is_number()) return fail(in.invalid_type("f64"));
  out = in.node().floating();
  return {};
}

// --- whole documents ---

namespace {

// Merges the two sources of failure, the parser and the typed reader, into one described message.
util::Status read_document(const Document& doc, const std::function<Status(Input)>& reader) {
  const auto& syntax = doc.syntax_fault();
  // A syntax fault without an index cannot be ordered against typed faults, so it ends the read
  // before the reader runs.
  if (syntax && !syntax->index) return util::fail(syntax->message);
  if (auto status = reader(Input::root(doc)); !status) return util::fail(doc.describe(status.error()));
  // Still needed after a successful reader: in `5 x` the number reads well, and the fault lies in
  // what follows it.
  if (syntax) return util::fail(doc.describe(*syntax));
  return {};
}

template <class J>
util::Result<J> parse_whole(std::string_view text, const Limits& limits) {
  J out;
  const Document doc = Document::parse(text, limits);
  // The lambda fills out while doc is still alive, and the result is returned only when the reader
  // and the syntax check both passed.
  if (auto status = read_document(doc, [&out](Input in) { return read_any(in, &out, RepeatedKeys::refuse); });
      !status) {
    return util::fail(std::move(status).error());
  }
  return out;
}

}  // namespace

util::Status read_text(std::string_view text, const Limits& limits, const std::function<Status(Input)>& reader) {
  // The temporary Document lives until the full expression ends, so the nodes stay valid for the
  // whole call but not after it; a reader must not keep an Input.
  return read_document(Document::parse(text, limits), reader);
}

util::Status read_value(const nlohmann::json& value, const std::function<Status(Input)>& reader) {
  return read_document(Document::from_value(value), reader);
}

// Returns the raw Fault and not a described string, because the enclosing record or list still has
// to give it an index.
Status read_from_value(const nlohmann::json& value, const std::function<Status(Input)>& reader) {
  const Document doc = Document::from_value(value);
  return reader(Input::root(doc));
}

util::Result<nlohmann::json> parse_value(std::string_view text, const Limits& limits) {
  return parse_whole<nlohmann::json>(text, limits);
}

util::Result<nlohmann::ordered_json> parse_ordered_value(std::string_view text, const Limits& limits) {
  return parse_whole<nlohmann::ordered_json>(text, limits);
}

// Recurses without checking faults, completeness or depth, which is why read_any should have
// accepted the node first. A repeated key keeps its last value, as assignment replaces the earlier
// one.
nlohmann::json to_value(Node node) {
  switch (node.kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return node.boolean();
    case Kind::unsigned_integer: return node.unsigned_integer();
    case Kind::signed_integer: return node.signed_integer();
    case Kind::floating: return node.floating();
    case Kind::string: return std::string(node.string());
    case Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      for (Node child : node.children()) out.push_back(to_value(child));
      return out;
    }
    case Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      for (Node child : node.children()) out[std::string(child.key())] = to_value(child);
      return out;
    }
  }
  return nullptr;
}

}  // namespace json
