// File: json/document.h
//
// The strict JSON reader's tree. `Document::parse` reads a text once into nodes that keep their byte
// offsets: null, booleans, integers kept exact (unsigned up to 2^64-1, negative down to -2^63), other
// numbers as doubles, strings (valid UTF-8, \u escapes undone, surrogate pairs joined), arrays, and
// objects whose members stay in text order with repeated keys kept, so that typed readers can refuse
// them. Its fault texts and positions are fixed: the front end shows them and stored files were
// checked against them, so they never change. `Fault::index` is the byte index from which "line L
// column C" is computed (line from 1; column = bytes since the start of the line).
//
// Parsing never fails as a call: a text that breaks off leaves a partial tree and `syntax_fault()`.
// Typed readers (json/read.h) walk the tree in text order, so a type fault met before the break wins
// over the syntax fault, as it does in a streaming reader. A few faults stay on the value they belong
// to and count only when a typed reader reads that value (a number out of range, a lone surrogate);
// the nesting limit is also applied by the typed readers (values that a record skips are not limited).
//
// Most callers never touch this header directly: they use json::read_text (json/read.h) or
// json::parse_value. For a tree of your own:
//
//   json::Document doc = json::Document::parse(text);
//   if (doc.syntax_fault()) return util::fail(doc.describe(*doc.syntax_fault()));
//   for (json::Node member : doc.root().children()) use(member.key(), member);
//
// Thread-safety: a Document is immutable after parsing; const access from many threads is safe.
// Nodes are handles into their Document's tree and valid while it lives (moving the Document keeps
// them valid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // 0 .. 2^64-1, written without fraction or exponent
  signed_integer,    // -2^63 .. -1
  floating,          // any other number ("5.0", "1e2", "-0", integers beyond 64 bits)
  string,
  array,
  object,
};

struct Limits {
  // The nesting level (top-level container = 1) that reaches this limit fails with
  // "recursion limit exceeded": with 128, 127 levels read.
  std::size_t max_depth = 128;
  // A longer text is refused before any reading.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// A reading failure: the reader's text and, when known, the byte index of its position.
struct Fault {
  std::string message;
  std::optional<std::size_t> index;  // none: no position (yet)

  bool operator==(const Fault&) const = default;
};

namespace detail {
struct Tree;
}

class Document;

class Node {
 public:
  class Iterator;
  class Range;

  Node() = default;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_number() const;

  // REQUIRES: the node is of that kind.
  bool boolean() const;
  std::uint64_t unsigned_integer() const;
  std::int64_t signed_integer() const;
  double floating() const;  // also the value of an integer node, rounded
  std::string_view string() const;

  // Elements of an array or members of an object, in text order; a member's key is its key().
  Range children() const;
  std::size_t size() const;

  // For a member of an object: its key, and the byte offset just after the key's closing quote.
  std::string_view key() const;
  std::size_t key_end() const;

  // Byte offsets of the value in the text: its first byte and one past its last.
  std::size_t start() const;
  std::size_t end() const;
  // Nesting level of a container: the top-level container is 1.
  std::size_t depth() const;

  // False when the text broke off inside this value (its syntax fault is the document's).
  bool complete() const;
  // The value itself could not be read (the syntax fault lies in it); kind() is then meaningless.
  bool broken() const;
  // A fault kept on the value, met by whoever reads it: "number out of range",
  // "lone leading surrogate in hex escape", "unexpected end of hex escape".
  const Fault* fault() const;
  // The same for a member's key.
  const Fault* key_fault() const;

  const detail::Tree& tree() const { return *tree_; }
  std::uint32_t id() const { return index_; }

 private:
  friend class Document;
  friend class Iterator;
  Node(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const detail::Tree* tree_ = nullptr;
  std::uint32_t index_ = 0;
};

class Node::Iterator {
 public:
  using value_type = Node;
  using difference_type = std::ptrdiff_t;
  Iterator() = default;
  Node operator*() const { return Node(tree_, index_); }
  Iterator& operator++();
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Iterator& other) const { return index_ == other.index_; }

 private:
  friend class Node;
  Iterator(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const detail::Tree* tree_ = nullptr;
  std::uint32_t index_ = kEnd;
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
};

class Node::Range {
 public:
  Iterator begin() const { return begin_; }
  Iterator end() const { return {}; }

 private:
  friend class Node;
  explicit Range(Iterator begin) : begin_(begin) {}
  Iterator begin_;
};

class Document {
 public:
  // Reads `text` (copied). Never fails as a call; see syntax_fault().
  static Document parse(std::string_view text, const Limits& limits = {});
  // A tree of an in-memory JSON value, without positions (faults read from it have none).
  static Document from_value(const nlohmann::json& value);
  static Document from_value(const nlohmann::ordered_json& value);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const { return Node(tree_.get(), 0); }

  // The first syntax fault of the text (the tree ends there), or "trailing characters" for text
  // after the value; none for a well-formed text. Unpositioned only for a text over max_bytes.
  const std::optional<Fault>& syntax_fault() const;

  std::string_view text() const;
  const Limits& limits() const;
  // Whether faults read from this tree get positions (false for from_value trees).
  bool has_positions() const;

  // Line (from 1) and column (bytes since the line's start) of a byte index.
  std::pair<std::size_t, std::size_t> line_column(std::size_t index) const;
  // "{message} at line {L} column {C}", or the bare message for a fault without a position.
  std::string describe(const Fault& fault) const;

  const detail::Tree& tree() const { return *tree_; }

 private:
  Document();
  std::unique_ptr<detail::Tree> tree_;
};

}  // namespace json
