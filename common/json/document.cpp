/*
 * Turns JSON text, or an nlohmann value already in memory, into one flat vector of nodes that
 * refer to each other by index, and answers the queries of Node and Document from it.
 * Document::parse first applies the byte limit and the value budget, then copies the text into the
 * tree and lets Parser append nodes in text order until the value ends or a syntax fault stops it.
 * Strings without escapes stay as spans of that copied text, while unescaped ones go to a pool
 * shared by the whole tree. Document::from_value fills the same structure through build, with
 * strings in the pool and no positions. Either way node 0 is the root, which Document::root relies
 * on.
 */
#include "json/document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/tree.h"
#include "json/utf8.h"

namespace json {
namespace detail {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit; decode_hex_escape tests for that negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the code point into groups of six bits, lowest group last. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC. Surrogates are not filtered here, so parse_escape has to
// join or drop them before calling.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Builds the tree of a text with the fixed grammar, fault texts and indices the reader keeps
// ("error" = index after the consumed byte, "peek error" = one past the peeked byte, capped at the
// text's end). Iterative: nesting costs heap, not stack.
class Parser {
 public:
  // s_ is a view of tree.text, so the text must be in the tree before the parser is built and must
  // not change while it runs.
  explicit Parser(Tree& tree) : tree_(tree), s_(tree.text) {}

  // Each step handler returns the next step. The loop tests failed_ before it uses that step, so
  // the step a handler returns after reporting a fault has no effect.
  void run() {
    // Only a first guess at the capacity, one node for about six bytes of text. The vector may
    // still grow, which moves the nodes, so no NodeData reference may be held across add_node.
    tree_.nodes.reserve(s_.size() / 6 + 4);
    Step step = Step::value;
    while (!failed_) {
      switch (step) {
        case Step::value:
          step = parse_value();
          break;
        case Step::after_value:
          if (stack_.empty()) {
            skip_white_space();
            // For the text `1 2` the peeked byte is at index 2 and the fault gets index 3. The
            // stack is empty here, so the finished root stays complete.
            if (i_ < s_.size()) fail_peek(text::trailing_characters);
            return;
          }
          step = tree_.nodes[stack_.back()].kind == Kind::array ? after_element() : after_member();
          break;
        // An empty array is accepted only in this step, straight after the opening bracket. After
        // a comma a closing bracket is a trailing comma, which after_element reports.
        case Step::array_first:
          skip_white_space();
          if (i_ == s_.size()) {
            fail_peek(text::eof_list);
          } else if (s_[i_] == ']') {
            close();
            step = Step::after_value;
          } else {
            step = Step::value;
          }
          break;
        case Step::object_first:
          skip_white_space();
          if (i_ == s_.size()) {
            fail_peek(text::eof_object);
          } else if (s_[i_] == '}') {
            close();
            step = Step::after_value;
          } else if (s_[i_] == '"') {
            step = Step::key;
          } else {
            fail_peek(text::key_must_be_string);
          }
          break;
        case Step::key:
          step = parse_key();
          break;
      }
    }
  }

 private:
  enum class Step { value, after_value, array_first, object_first, key };

  // --- positions and faults ---

  void skip_white_space() {
    while (i_ < s_.size() && is_white_space(s_[i_])) ++i_;
  }
  // The first fault wins and later calls change nothing. The containers still on the stack are
  // those the text broke off inside, so each loses its complete mark.
  void fail_at(std::string_view message, std::size_t index) {
    if (failed_) return;
    failed_ = true;
    tree_.syntax = Fault{std::string(message), index};
    for (std::uint32_t open : stack_) tree_.nodes[open].complete = false;
  }
  void fail_here(std::string_view message) { fail_at(message, i_); }
  void fail_peek(std::string_view message) { fail_at(message, std::min(s_.size(), i_ + 1)); }

  // --- nodes ---

  std::uint32_t add_node(Kind kind, std::size_t start) {
    // The new node's index is the vector's size before the append. The node is then hung at the
    // end of the innermost open container's child list; `last` makes that a constant-time step and
    // keeps the children in text order.
    const auto id = static_cast<std::uint32_t>(tree_.nodes.size());
    NodeData& node = tree_.nodes.emplace_back();
    node.kind = kind;
    node.start = start;
    node.depth = static_cast<std::uint32_t>(stack_.size());
    if (!stack_.empty()) {
      NodeData& parent = tree_.nodes[stack_.back()];
      if (parent.last == kNone) {
        parent.first = id;
      } else {
        tree_.nodes[parent.last].next = id;
      }
      parent.last = id;
      ++parent.count;
    }
    // The key waits here from parse_key until the member's value gets its node. It is cleared at
    // once, otherwise the first child of a container value would take the same key.
    if (pending_key_) {
      node.key = pending_key_->span;
      node.key_end = pending_key_->end;
      node.key_fault = pending_key_->fault;
      pending_key_.reset();
    }
    return id;
  }
  // Gives a value that could not be started a node of its own, so the tree has an entry at the
  // break. For an empty text this node is also the root.
  void add_broken(std::size_t start) {
    const std::uint32_t id = add_node(Kind::null, start);
    tree_.nodes[id].broken = true;
  }
  // Expects i_ on the closing bracket. It steps over it first, so that `end` is one past the
  // container's last byte.
  void close() {
    ++i_;
    tree_.nodes[stack_.back()].end = i_;
    stack_.pop_back();
  }

  // --- structure ---

  Step parse_value();
  Step after_element();
  Step after_member();
  Step parse_key();

  // --- scalars ---

  bool parse_ident(std::string_view rest);
  bool parse_number(NodeData& node);
  struct StringResult {
    Span span;
    std::uint32_t fault = 0;
  };
  // Expects i_ just past the opening quote and leaves it just past the closing one. An empty
  // result means that the syntax fault is already recorded.
  std::optional<StringResult> parse_string();
  bool parse_escape(std::optional<Fault>& soft);
  std::optional<std::uint32_t> decode_hex_escape();

  // A key that has been read but whose value has no node yet.
  struct PendingKey {
    Span span;
    std::size_t end = 0;
    std::uint32_t fault = 0;
  };

  Tree& tree_;
  std::string_view s_;
  std::size_t i_ = 0;
  bool failed_ = false;
  // Node indices of the open containers, innermost last; its size is the current nesting level.
  std::vector<std::uint32_t> stack_;
  std::optional<PendingKey> pending_key_;
};

Parser::Step Parser::parse_value() {
  skip_white_space();
  if (i_ == s_.size()) {
    add_broken(i_);
    fail_peek(text::eof_value);
    return Step::value;
  }
  const std::size_t start = i_;
  const char c = s_[i_];
  switch (c) {
    case '[':
    case '{': {
      const std::uint32_t id = add_node(c == '[' ? Kind::array : Kind::object, start);
      stack_.push_back(id);
      // add_node stored the level outside this container, so it is replaced once the container is
      // on the stack. In `[[1]]` the outer array gets 1, the inner one 2, and the number also 2.
      tree_.nodes[id].depth = static_cast<std::uint32_t>(stack_.size());
      ++i_;
      return c == '[' ? Step::array_first : Step::object_first;
    }
    case 'n':
    case 't':
    case 'f': {
      const std::uint32_t id = add_node(c == 'n' ? Kind::null : Kind::boolean, start);
      ++i_;
      const bool read = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
      // Taken only after add_node, whose append may have moved the earlier nodes.
      NodeData& node = tree_.nodes[id];
      if (!read) {
        node.broken = true;
        return Step::value;
      }
      node.number.boolean = c == 't';
      node.end = i_;
      return Step::after_value;
    }
    case '"': {
      const std::uint32_t id = add_node(Kind::string, start);
      ++i_;
      auto string = parse_string();
      NodeData& node = tree_.nodes[id];
      if (!string) {
        node.broken = true;
        return Step::value;
      }
      node.string = string->span;
      node.fault = string->fault;
      node.end = i_;
      return Step::after_value;
    }
    default:
      if (c == '-' || is_digit(c)) {
        // The kind is provisional: parse_number replaces it once it knows whether the token is a
        // signed integer or a floating number.
        const std::uint32_t id = add_node(Kind::unsigned_integer, start);
        if (!parse_number(tree_.nodes[id])) {
          tree_.nodes[id].broken = true;
          return Step::value;
        }
        tree_.nodes[id].end = i_;
        return Step::after_value;
      }
      add_broken(start);
      fail_peek(text::expected_value);
      return Step::value;
  }
}

// Reads what may follow an element. The text after a comma is checked here so that its end and a
// trailing comma get their own messages; anything else is left to parse_value. When the text ends
// after the comma, as in `[1,`, the array is marked incomplete and no broken element is added.
Parser::Step Parser::after_element() {
  skip_white_space();
  if (i_ == s_.size()) {
    fail_peek(text::eof_list);
    return Step::value;
  }
  switch (s_[i_]) {
    case ']':
      close();
      return Step::after_value;
    case ',':
      ++i_;
      skip_white_space();
      if (i_ == s_.size()) {
        fail_peek(text::eof_value);
      } else if (s_[i_] == ']') {
        fail_peek(text::trailing_comma);
      }
      return Step::value;
    default:
      fail_peek(text::expected_list_comma);
      return Step::value;
  }
}

// Step::key is acted on only when i_ stands on a quote, since the other cases after a comma have
// already failed; parse_key depends on this. The message differs with the place where the text
// ends: `{"a":1` gives eof_object, but `{"a":1,` gives eof_value.
Parser::Step Parser::after_member() {
  skip_white_space();
  if (i_ == s_.size()) {
    fail_peek(text::eof_object);
    return Step::value;
  }
  switch (s_[i_]) {
    case '}':
      close();
      return Step::after_value;
    case ',':
      ++i_;
      skip_white_space();
      if (i_ == s_.size()) {
        fail_peek(text::eof_value);
      } else if (s_[i_] == '}') {
        fail_peek(text::trailing_comma);
      } else if (s_[i_] != '"') {
        fail_peek(text::key_must_be_string);
      }
      return Step::key;
    default:
      fail_peek(text::expected_object_comma);
      return Step::value;
  }
}

Parser::Step Parser::parse_key() {
  ++i_;  // the opening quote
  auto key = parse_string();
  if (!key) return Step::value;
  // i_ is still just past the key's closing quote, which is the offset Node::key_end reports, so
  // it must be stored before white space is skipped.
  pending_key_ = PendingKey{key->span, i_, key->fault};
  skip_white_space();
  if (i_ == s_.size() || s_[i_] != ':') {
    // add_node also moves the pending key onto this node, so the key can still be read from the
    // partial tree.
    add_broken(kNoOffset);  // the member, whose value never began
    fail_peek(i_ == s_.size() ? text::eof_object : text::expected_colon);
    return Step::value;
  }
  ++i_;
  return Step::value;
}

bool Parser::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ == s_.size()) {
      fail_here(text::eof_value);
      return false;
    }
    // The byte is consumed before it is compared, so the fault index lies after the wrong byte:
    // `nux` fails with index 3.
    if (s_[i_++] != expected) {
      fail_here(text::expected_ident);
      return false;
    }
  }
  return true;
}

// The grammar and fault indices of a number: its integer part, fraction and exponent.
// The value itself is computed from the whole token, correctly rounded. A number too large for a
// double keeps "number out of range" on its node instead of stopping the parse (a skipped value
// may hold one).
bool Parser::parse_number(NodeData& node) {
  const std::size_t start = i_;
  const bool negative = s_[i_] == '-';
  if (negative) ++i_;
  if (i_ == s_.size()) {
    fail_here(text::eof_value);
    return false;
  }
  const char first = s_[i_++];
  std::uint64_t significand = 0;
  bool fits = true;
  bool all_zero = true;
  std::size_t integer_digits = 1;
  // A leading zero must stand alone, so `01` is refused here, while `0`, `0.5` and `0e1` go on.
  if (first == '0') {
    if (i_ < s_.size() && is_digit(s_[i_])) {
      fail_peek(text::invalid_number);
      return false;
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    all_zero = false;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
      // Tests before multiplying, so significand never wraps. UINT64_MAX / 10 is
      // 1844674407370955161 with remainder 5: after those digits a 5 still fits and a 6 does not.
      // Once fits is false, significand stays as it was, but the digits are still counted for the
      // range test further down.
      if (fits && (significand > UINT64_MAX / 10 || (significand == UINT64_MAX / 10 && digit > UINT64_MAX % 10))) {
        fits = false;
      }
      if (fits) significand = significand * 10 + digit;
      ++integer_digits;
      ++i_;
    }
  } else {
    fail_here(text::invalid_number);
    return false;
  }

  // An integer beyond 64 bits is read as a double from its whole token, like a number with a
  // fraction or an exponent.
  bool is_float = !fits;
  std::size_t first_nonzero = all_zero ? kNoOffset : 0;  // index among all mantissa digits
  std::size_t digit_count = integer_digits;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    const std::size_t fraction_start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      // Digits are counted from the start of the mantissa without the point. In `0.005` the 5 is
      // two places into the fraction after one integer digit, so its index is 3.
      if (first_nonzero == kNoOffset && s_[i_] != '0') first_nonzero = digit_count + (i_ - fraction_start);
      ++i_;
    }
    // At least one digit must follow the point; the message depends on whether the text ended
    // there or another byte came.
    if (i_ == fraction_start) {
      fail_peek(i_ < s_.size() ? text::invalid_number : text::eof_value);
      return false;
    }
    digit_count += i_ - fraction_start;
  }
  std::int64_t exponent = 0;
  bool exponent_overflow = false;
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    bool positive_exponent = true;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) positive_exponent = s_[i_++] == '+';
    if (i_ == s_.size()) {
      fail_here(text::eof_value);
      return false;
    }
    const char lead = s_[i_++];
    if (!is_digit(lead)) {
      fail_here(text::invalid_number);
      return false;
    }
    std::int32_t value = lead - '0';
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const int digit = s_[i_++] - '0';
      // The exponent is kept within 32 bits by the same test before multiplying. On overflow the
      // remaining digits are still consumed, so the parse goes on after the number.
      if (value > INT32_MAX / 10 || (value == INT32_MAX / 10 && digit > INT32_MAX % 10)) {
        exponent_overflow = true;
        // A mantissa of zeros only stays zero whatever its exponent, so `0e99999999999` carries no
        // fault. A negative exponent makes the number small, not too large, and carries none
        // either.
        const bool zero = first_nonzero == kNoOffset;
        if (!zero && positive_exponent && node.fault == 0) {
          node.fault = tree_.add_fault(Fault{std::string(text::number_out_of_range), i_});
        }
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        break;
      }
      value = value * 10 + digit;
    }
    exponent = positive_exponent ? value : -static_cast<std::int64_t>(value);
  }

  if (!is_float) {
    if (!negative) {
      node.kind = Kind::unsigned_integer;
      // Negative integers down to -2^63 stay exact. `-0` goes to the last branch because an
      // integer cannot hold its sign, and so does a magnitude above 2^63.
      node.number.u64 = significand;
    } else if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      node.kind = Kind::signed_integer;
      // The subtraction is done unsigned, where wrapping is defined. It also works for a magnitude
      // of 2^63, which has no positive counterpart in int64.
      node.number.i64 = static_cast<std::int64_t>(0 - significand);
    } else {
      node.kind = Kind::floating;
      node.number.f64 = -static_cast<double>(significand);
    }
    return true;
  }
  node.kind = Kind::floating;
  // The token is not converted in this case. The node holds a zero with the number's sign, and a
  // number that is too large already has its fault from the exponent loop.
  if (exponent_overflow) {
    node.number.f64 = negative ? -0.0 : 0.0;
    return true;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(s_.data() + start, s_.data() + i_, value);
  if (error == std::errc::result_out_of_range) {
    // Either too large (a fault) or too small (rounds to zero): the decimal exponent of the first
    // significant digit tells which.
    const std::int64_t magnitude =
        static_cast<std::int64_t>(integer_digits) - 1 - static_cast<std::int64_t>(first_nonzero) + exponent;
    // `1e400` gives 1 - 1 - 0 + 400 = 400, which is too large. `0.001e-400` gives 1 - 1 - 3 - 400
    // = -403, which rounds to zero. Both branches must set value, since from_chars leaves it
    // untouched when the result is out of range. first_nonzero is a real index here, because a
    // mantissa of zeros converts without an error.
    if (magnitude >= 0) {
      if (node.fault == 0) node.fault = tree_.add_fault(Fault{std::string(text::number_out_of_range), i_});
      value = negative ? -HUGE_VAL : HUGE_VAL;
    } else {
      value = negative ? -0.0 : 0.0;
    }
  }
  (void)end;
  node.number.f64 = value;
  return true;
}

// Strings: the end of the text and control characters stop the parse; invalid UTF-8
// (checked when the string ends) too. Surrogate faults are kept on the node and the scan goes on the
// way a skipped string is scanned, so that a skipped value with a lone surrogate still reads.
std::optional<Parser::StringResult> Parser::parse_string() {
  const std::size_t start = i_;
  // A string that fails cuts the pool back to this size, which drops the part already unescaped.
  const std::size_t pool_start = tree_.pool.size();
  bool copied = false;
  std::optional<Fault> soft;
  std::size_t segment = i_;
  // Ends the string with a syntax fault. If a surrogate fault was met earlier in the string, that
  // one is reported in place of the fault at hand.
  auto fail_string = [&](std::string_view message, std::size_t index) {
    if (soft) {
      fail_at(soft->message, *soft->index);
    } else {
      fail_at(message, index);
    }
    tree_.pool.resize(pool_start);
    return std::nullopt;
  };
  while (true) {
    while (i_ < s_.size()) {
      // The cast matters where char is signed: the bytes of multi-byte UTF-8 characters would be
      // negative and would count as control characters below 0x20.
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ == s_.size()) return fail_string(text::eof_string, i_);
    const char c = s_[i_];
    if (c == '"') {
      if (copied) tree_.pool.append(s_.substr(segment, i_ - segment));
      // Steps over the closing quote before the lengths are computed, hence the `- 1` below. For
      // `"ab"` start is 1 and i_ becomes 4, which gives a length of 2.
      ++i_;
      const std::string_view result =
          copied ? std::string_view(tree_.pool).substr(pool_start) : s_.substr(start, i_ - 1 - start);
      if (!is_valid_utf8(result)) return fail_string(text::invalid_code_point, i_);
      StringResult out;
      // The span stores an offset, not a pointer, because the pool may move when later strings are
      // appended to it.
      out.span = copied ? Span{pool_start, tree_.pool.size() - pool_start, true} : Span{start, i_ - 1 - start, false};
      if (soft) out.fault = tree_.add_fault(*std::move(soft));
      return out;
    }
    if (c == '\\') {
      // Moves the plain run before the backslash to the pool, then the escape adds its own bytes,
      // and a new run starts after it. For `a\nb` the pool gets the `a` here, then a line feed,
      // and the `b` at the closing quote.
      tree_.pool.append(s_.substr(segment, i_ - segment));
      copied = true;
      ++i_;
      // On failure parse_escape has already gone through fail_at, which would ignore a second
      // call. That is why an earlier surrogate fault is written straight into the tree's syntax
      // fault.
      if (!parse_escape(soft)) {
        // The fault is recorded; a reader would have stopped at an earlier surrogate fault.
        if (soft) tree_.syntax = *soft;
        tree_.pool.resize(pool_start);
        return std::nullopt;
      }
      segment = i_;
      continue;
    }
    ++i_;
    return fail_string(text::control_character, i_);
  }
}

std::optional<std::uint32_t> Parser::decode_hex_escape() {
  if (i_ + 4 > s_.size()) {
    i_ = s_.size();
    fail_here(text::eof_string);
    return std::nullopt;
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int value = hex_value(s_[i_++]);
    if (value < 0) {
      fail_here(text::invalid_escape);
      return std::nullopt;
    }
    n = (n << 4) | static_cast<std::uint32_t>(value);
  }
  return n;
}

// Expects i_ just past the backslash and appends the decoded character to the pool. False means
// that a syntax fault was recorded. A surrogate fault only goes into soft and returns true, so the
// scan goes on.
bool Parser::parse_escape(std::optional<Fault>& soft) {
  // Only the first surrogate fault of a string is kept.
  auto keep = [&](std::string_view message, std::size_t index) {
    if (!soft) soft = Fault{std::string(message), index};
  };
  if (i_ == s_.size()) {
    fail_here(text::eof_string);
    return false;
  }
  const char c = s_[i_++];
  switch (c) {
    case '"': tree_.pool.push_back('"'); return true;
    case '\\': tree_.pool.push_back('\\'); return true;
    case '/': tree_.pool.push_back('/'); return true;
    case 'b': tree_.pool.push_back('\b'); return true;
    case 'f': tree_.pool.push_back('\f'); return true;
    case 'n': tree_.pool.push_back('\n'); return true;
    case 'r': tree_.pool.push_back('\r'); return true;
    case 't': tree_.pool.push_back('\t'); return true;
    case 'u': break;
    default:
      fail_here(text::invalid_escape);
      return false;
  }
  const auto n = decode_hex_escape();
  if (!n) return false;
  // A trailing surrogate without a leading one adds nothing to the pool; the fault on the node is
  // its only trace.
  if (*n >= 0xDC00 && *n <= 0xDFFF) {
    keep(text::lone_surrogate, i_);
    return true;
  }
  if (*n < 0xD800 || *n > 0xDBFF) {
    append_utf8(tree_.pool, *n);
    return true;
  }
  // A leading surrogate: a trailing one must follow as \uXXXX.
  if (i_ == s_.size()) {
    fail_here(text::eof_string);
    return false;
  }
  // i_ stays on this byte, so the string scan handles it next as usual, even when it is the
  // closing quote.
  if (s_[i_] != '\\') {
    keep(text::end_of_hex_escape, i_ + 1);
    return true;
  }
  if (i_ + 1 == s_.size()) {
    i_ = s_.size();
    fail_here(text::eof_string);
    return false;
  }
  if (s_[i_ + 1] != 'u') {
    keep(text::end_of_hex_escape, i_ + 2);
    return true;
  }
  i_ += 2;
  const auto low = decode_hex_escape();
  if (!low) return false;
  // Both escapes are consumed and neither is written. The second is not tried as the start of
  // another pair.
  if (*low < 0xDC00 || *low > 0xDFFF) {
    keep(text::lone_surrogate, i_);
    return true;
  }
  append_utf8(tree_.pool, 0x10000 + (((*n - 0xD800) << 10) | (*low - 0xDC00)));
  return true;
}

template <class J>
std::uint32_t build(Tree& tree, const J& value, std::uint32_t parent, std::uint32_t depth,
                    std::optional<std::string_view> key) {
  // The node is appended before its children, so the first call makes node 0. The code below looks
  // up tree.nodes[id] afresh each time, because the recursive calls append to the vector and may
  // move it.
  const auto id = static_cast<std::uint32_t>(tree.nodes.size());
  tree.nodes.emplace_back();
  if (parent != kNone) {
    NodeData& p = tree.nodes[parent];
    if (p.last == kNone) {
      p.first = id;
    } else {
      tree.nodes[p.last].next = id;
    }
    p.last = id;
    ++p.count;
  }
  // The span must be made before the append, while the pool's size is still the offset at which
  // the text will begin.
  auto pooled = [&tree](std::string_view text) {
    Span span{tree.pool.size(), text.size(), true};
    tree.pool.append(text);
    return span;
  };
  if (key) tree.nodes[id].key = pooled(*key);
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      tree.nodes[id].kind = Kind::null;
      break;
    case nlohmann::json::value_t::boolean:
      tree.nodes[id].kind = Kind::boolean;
      tree.nodes[id].number.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      tree.nodes[id].kind = Kind::unsigned_integer;
      tree.nodes[id].number.u64 = value.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      // nlohmann may hold a non-negative number as a signed integer. It becomes unsigned_integer
      // here, the kind the parser gives the same number, so readers need not tell the two sources
      // apart.
      const auto number = value.template get<std::int64_t>();
      if (number >= 0) {
        tree.nodes[id].kind = Kind::unsigned_integer;
        tree.nodes[id].number.u64 = static_cast<std::uint64_t>(number);
      } else {
        tree.nodes[id].kind = Kind::signed_integer;
        tree.nodes[id].number.i64 = number;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      tree.nodes[id].kind = Kind::floating;
      tree.nodes[id].number.f64 = value.template get<double>();
      break;
    case nlohmann::json::value_t::string:
    case nlohmann::json::value_t::binary:
      tree.nodes[id].kind = Kind::string;
      tree.nodes[id].string = pooled(value.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array:
      tree.nodes[id].kind = Kind::array;
      tree.nodes[id].depth = depth + 1;
      for (const auto& element : value) build(tree, element, id, depth + 1, std::nullopt);
      break;
    case nlohmann::json::value_t::object:
      tree.nodes[id].kind = Kind::object;
      tree.nodes[id].depth = depth + 1;
      // Members come in the value's own order: sorted by key for nlohmann::json, as inserted for
      // ordered_json.
      for (const auto& [member_key, member] : value.items()) {
        build(tree, member, id, depth + 1, std::string_view(member_key));
      }
      break;
  }
  return id;
}

}  // namespace

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, std::min(index, text.size()));
  const std::size_t last_line_feed = before.rfind('\n');
  const std::size_t start_of_line = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start_of_line; ++k) {
    if (before[k] == '\n') ++line;
  }
  return {line, index - start_of_line};
}

}  // namespace detail

// --- Node ---

namespace {
// Does no checks: a default-constructed Node has no tree and must not be queried.
const detail::NodeData& data(const detail::Tree* tree, std::uint32_t index) { return tree->nodes[index]; }
}  // namespace

Kind Node::kind() const { return data(tree_, index_).kind; }
bool Node::is_number() const {
  const Kind k = kind();
  return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::floating;
}
bool Node::boolean() const { return data(tree_, index_).number.boolean; }
std::uint64_t Node::unsigned_integer() const { return data(tree_, index_).number.u64; }
std::int64_t Node::signed_integer() const { return data(tree_, index_).number.i64; }
// Converts by the node's kind, so integers above 2^53 may be rounded. For a kind that is not a
// number the result has no meaning.
double Node::floating() const {
  const auto& node = data(tree_, index_);
  switch (node.kind) {
    case Kind::unsigned_integer: return static_cast<double>(node.number.u64);
    case Kind::signed_integer: return static_cast<double>(node.number.i64);
    default: return node.number.f64;
  }
}
std::string_view Node::string() const { return tree_->view(data(tree_, index_).string); }
Node::Range Node::children() const { return Range(Iterator(tree_, data(tree_, index_).first)); }
std::size_t Node::size() const { return data(tree_, index_).count; }
std::string_view Node::key() const { return tree_->view(data(tree_, index_).key); }
std::size_t Node::key_end() const { return data(tree_, index_).key_end; }
std::size_t Node::start() const { return data(tree_, index_).start; }
std::size_t Node::end() const { return data(tree_, index_).end; }
std::size_t Node::depth() const { return data(tree_, index_).depth; }
bool Node::complete() const { return data(tree_, index_).complete; }
bool Node::broken() const { return data(tree_, index_).broken; }
const Fault* Node::fault() const { return tree_->fault(data(tree_, index_).fault); }
const Fault* Node::key_fault() const { return tree_->fault(data(tree_, index_).key_fault); }

Node::Iterator& Node::Iterator::operator++() {
  // A walk stops when the index equals kEnd, so the `next` of a last child has to hold that same
  // value.
  index_ = tree_->nodes[index_].next;
  return *this;
}

// --- Document ---

Document::Document() : tree_(std::make_unique<detail::Tree>()) {}
// The moves and the destructor are defaulted here and not in the header, because unique_ptr needs
// the complete Tree type to destroy it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace detail {

// Whether the values of `text` fit its tree's budget: counted without building anything (strings
// skipped with their escapes, keys not counted). Texts that are not JSON may pass here; the parser
// refuses them.
bool values_fit(std::string_view text) {
  // The budget grows with the text's length but never falls below kFloorValues, so short texts are
  // not held to the ratio.
  const std::size_t budget = std::max(kFloorValues, text.size() * kTreeBytesPerTextByte / sizeof(NodeData));
  // `[1,1]` just reaches this bound: 5 bytes hold 3 values, the array and its two elements, and 5
  // / 2 + 1 is 3.
  if (text.size() / 2 + 1 <= budget) return true;  // no text holds more values than that
  std::size_t values = 0;
  bool in_scalar = false;  // inside a number, true, false or null
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        ++values;
        // Stops on the closing quote, which the outer loop's increment then passes. Skipping the
        // byte after a backslash keeps an escaped quote from ending the string.
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        in_scalar = false;
        break;
      case ':':
        // `{"a":1}` counts the brace, then the key, takes the key back at the colon and counts the
        // 1, which makes 2. The test keeps a stray colon from wrapping the unsigned count.
        if (values > 0) --values;  // the string before was a key
        in_scalar = false;
        break;
      case '[':
      case '{':
        ++values;
        in_scalar = false;
        break;
      case ']':
      case '}':
      case ',':
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        in_scalar = false;
        break;
      default:
        // Only the first byte of a scalar counts, so `-12.5` is one value; the next separator or
        // bracket ends it.
        if (!in_scalar) ++values;
        in_scalar = true;
        break;
    }
    // A key is counted until its colon is met. That refuses no well-formed text too early, since
    // the member's value brings the count back to the same number.
    if (values > budget) return false;
  }
  return true;
}

}  // namespace detail

Document Document::parse(std::string_view text, const Limits& limits) {
  Document doc;
  doc.tree_->limits = limits;
  // Both refusals come before the text is copied, so text() is empty for them. Each adds one
  // broken node, so that root() still has a node to refer to.
  if (text.size() > limits.max_bytes) {
    doc.tree_->syntax = Fault{fmt::format("the text is larger than {} bytes", limits.max_bytes), std::nullopt};
    doc.tree_->nodes.emplace_back().broken = true;
    return doc;
  }
  if (!detail::values_fit(text)) {
    doc.tree_->syntax = Fault{std::string(detail::text::too_many_values), std::nullopt};
    doc.tree_->nodes.emplace_back().broken = true;
    return doc;
  }
  doc.tree_->text.assign(text);
  detail::Parser(*doc.tree_).run();
  return doc;
}

Document Document::from_value(const nlohmann::json& value) {
  Document doc;
  doc.tree_->positions = false;
  // The nesting limit is lifted for values that are already in memory, so a reader that applies
  // limits() does not refuse them for their depth.
  doc.tree_->limits.max_depth = std::numeric_limits<std::size_t>::max();
  detail::build(*doc.tree_, value, detail::kNone, 0, std::nullopt);
  return doc;
}

Document Document::from_value(const nlohmann::ordered_json& value) {
  Document doc;
  doc.tree_->positions = false;
  doc.tree_->limits.max_depth = std::numeric_limits<std::size_t>::max();
  detail::build(*doc.tree_, value, detail::kNone, 0, std::nullopt);
  return doc;
}

const std::optional<Fault>& Document::syntax_fault() const { return tree_->syntax; }
std::string_view Document::text() const { return tree_->text; }
const Limits& Document::limits() const { return tree_->limits; }
bool Document::has_positions() const { return tree_->positions; }

std::pair<std::size_t, std::size_t> Document::line_column(std::size_t index) const {
  return detail::line_column(tree_->text, index);
}

std::string Document::describe(const Fault& fault) const {
  // A tree made by from_value holds no text to count lines in, so an index would mean nothing
  // there and the bare message is returned.
  if (!fault.index || !tree_->positions) return fault.message;
  const auto [line, column] = line_column(*fault.index);
  return fmt::format("{} at line {} column {}", fault.message, line, column);
}

}  // namespace json
