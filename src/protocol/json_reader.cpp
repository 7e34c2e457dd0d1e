// The one engine behind read_json: RapidJSON's SAX reader tokenises (raw
// number text, no recursion), and this handler applies the record rules on a
// stack of frames, one per array or object being filled.
//
// Where RapidJSON differs from the rules we step in:
// - values under undeclared keys are scanned here, not by RapidJSON: they may
//   nest without limit and hold lone surrogate escapes; RapidJSON is handed the
//   stand-in `null` in their place (see SpliceStream);
// - a leading zero ("01") and a lone low surrogate escape are rejected here;
// - trailing characters are checked here, so that a NUL byte ends nothing.
#include "protocol/json_reader.hpp"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace rir::json_detail {
namespace {

constexpr std::size_t kMaxDepth = 127;

constexpr std::string_view kLoneSurrogate = "lone surrogate in hex escape";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the well-formed UTF-8 sequence at p, or 0: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
std::size_t utf8_sequence(std::string_view s, std::size_t p) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned c = at(p);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else return 0;
  if (s.size() - p < n || at(p + 1) < lo || at(p + 1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (at(p + i) < 0x80 || at(p + i) > 0xBF) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t p = 0; p < s.size();) {
    std::size_t n = utf8_sequence(s, p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

struct Failure {
  std::string what;
  std::size_t offset;  // the character where reading stopped; the text size at its end
};

// " at line L column C": columns count bytes from 1; at the end of the text
// the position is that of its last character (column 0 for an empty line).
std::string describe(const Failure& f, std::string_view text) {
  std::size_t offset = std::min(f.offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') ++line, line_start = i + 1;
  std::size_t column = offset - line_start + (offset < text.size() ? 1 : 0);
  return f.what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The input of RapidJSON: the text, in which one range at a time can be
// replaced by the four characters "null". Past the end it reads NUL, as
// RapidJSON expects of its streams.
class SpliceStream {
 public:
  using Ch = char;

  explicit SpliceStream(std::string_view text) : text_(text) {}

  Ch Peek() const {
    if (splicing_ && pos_ == from_) return kStandIn[sub_];
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  Ch Take() {
    if (splicing_ && pos_ == from_) {
      Ch c = kStandIn[sub_++];
      if (sub_ == kStandIn.size()) splicing_ = false, sub_ = 0, pos_ = to_;
      return c;
    }
    return pos_ < text_.size() ? text_[pos_++] : '\0';
  }
  std::size_t Tell() const { return pos_; }

  // Only for in-place parsing, which is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // From `from` on, read "null" and then continue at `to`.
  void splice(std::size_t from, std::size_t to) { splicing_ = true, from_ = from, to_ = to, sub_ = 0; }

 private:
  static constexpr std::string_view kStandIn = "null";
  std::string_view text_;
  std::size_t pos_ = 0;
  bool splicing_ = false;
  std::size_t from_ = 0, to_ = 0, sub_ = 0;
};

// Checks that one JSON value starts at `pos` and moves past it. Strict RFC
// 8259 except that a \u escape needs only its four hex digits; nesting is
// unlimited. The descriptions match those given for RapidJSON's failures.
class Skipper {
 public:
  Skipper(std::string_view text, std::size_t pos) : t_(text), p_(pos) {}
  std::size_t pos() const { return p_; }

  std::optional<Failure> run() {
    enum State { Value, FirstElem, NextElem, FirstKey, NextKey, Colon, After } st = Value;
    std::string open;  // the brackets entered, innermost last
    for (;;) {
      if (st == After && open.empty()) return std::nullopt;
      while (!at_end() && is_ws(t_[p_])) ++p_;
      if (at_end()) {
        std::string_view what = "EOF while parsing a value";
        if (st == FirstElem || (st == After && open.back() == '['))
          what = "EOF while parsing a list";
        else if (st == FirstKey || st == NextKey || st == Colon || (st == After && open.back() == '{'))
          what = "EOF while parsing an object";
        return fail(what);
      }
      char c = t_[p_];
      switch (st) {
        case FirstElem:
          if (c == ']') {
            ++p_, open.pop_back(), st = After;
            continue;
          }
          [[fallthrough]];
        case Value:
        case NextElem:
          if (c == ']' && st == NextElem) return fail("trailing comma");
          if (c == '[' || c == '{') {
            open += c, ++p_, st = c == '[' ? FirstElem : FirstKey;
            continue;
          }
          if (auto f = scalar(c)) return f;
          st = After;
          continue;
        case FirstKey:
          if (c == '}') {
            ++p_, open.pop_back(), st = After;
            continue;
          }
          [[fallthrough]];
        case NextKey:
          if (c == '}' && st == NextKey) return fail("trailing comma");
          if (c != '"') return fail("key must be a string");
          if (auto f = string()) return f;
          st = Colon;
          continue;
        case Colon:
          if (c != ':') return fail("expected `:`");
          ++p_, st = Value;
          continue;
        case After:
          if (c == ',') {
            ++p_, st = open.back() == '[' ? NextElem : NextKey;
          } else if (c == (open.back() == '[' ? ']' : '}')) {
            ++p_, open.pop_back();
          } else {
            return fail(open.back() == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
          }
          continue;
      }
    }
  }

 private:
  bool at_end() const { return p_ >= t_.size(); }
  Failure fail(std::string_view what) const { return {std::string(what), p_}; }
  Failure fail_at(std::string_view what, std::size_t at) const { return {std::string(what), at}; }

  std::optional<Failure> scalar(char c) {
    switch (c) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (c == '-' || is_digit(c)) return number();
        return fail("expected value");
    }
  }

  std::optional<Failure> literal(std::string_view word) {
    for (char w : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (t_[p_] != w) return fail("expected value");
      ++p_;
    }
    return std::nullopt;
  }

  // Digits required at p_; the EOF and other failures as for RapidJSON's numbers.
  std::optional<Failure> digits() {
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(t_[p_])) return fail("invalid number");
    while (!at_end() && is_digit(t_[p_])) ++p_;
    return std::nullopt;
  }

  std::optional<Failure> number() {
    if (t_[p_] == '-') ++p_;
    if (!at_end() && t_[p_] == '0') {
      ++p_;
      if (!at_end() && is_digit(t_[p_])) return fail("invalid number");
    } else if (auto f = digits()) {
      return f;
    }
    if (!at_end() && t_[p_] == '.') {
      ++p_;
      if (auto f = digits()) return f;
    }
    if (!at_end() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (!at_end() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (auto f = digits()) return f;
    }
    return std::nullopt;
  }

  std::optional<Failure> string() {
    ++p_;  // the opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return std::nullopt;
      }
      if (c == '\\') {
        std::size_t at = p_++;
        if (at_end()) return fail_at("invalid escape", at);
        char e = t_[p_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++p_)
            if (at_end() || !is_hex(t_[p_])) return fail_at("invalid escape", at);
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail_at("invalid escape", at);
        }
        continue;
      }
      if (c < 0x20) return fail(kControl);
      std::size_t n = utf8_sequence(t_, p_);
      if (n == 0) return fail("invalid UTF-8 in string");
      p_ += n;
    }
  }

  std::string_view t_;
  std::size_t p_;
};

// A JSON number read from its raw text, as the widest kind that holds it.
struct Number {
  enum { Unsigned, Negative, Float } kind;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double d = 0;         // Float
  bool too_large = false;  // Float beyond the range of a double
};

// Whether a number's magnitude is at least 1: decides between overflow and
// underflow when the conversion reports a range error.
bool magnitude_above_one(std::string_view raw) {
  std::size_t p = raw[0] == '-' ? 1 : 0;
  long int_digits = 0, index = 0, first = -1;  // first: index of the first significant digit
  bool point = false;
  for (; p < raw.size() && raw[p] != 'e' && raw[p] != 'E'; ++p) {
    if (raw[p] == '.') {
      point = true;
      continue;
    }
    if (first < 0 && raw[p] != '0') first = index;
    ++index;
    if (!point) ++int_digits;
  }
  if (first < 0) return false;
  long exp = 0;
  if (p < raw.size()) {
    for (std::size_t q = p + 1; q < raw.size(); ++q)
      if (is_digit(raw[q])) exp = std::min(exp * 10 + (raw[q] - '0'), 1000000L);
    if (raw[p + 1] == '-') exp = -exp;
  }
  return int_digits - first - 1 + exp >= 0;
}

Number classify(std::string_view raw) {
  bool neg = raw[0] == '-';
  if (raw.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(raw.data() + neg, raw.data() + raw.size(), v);
    if (ec == std::errc() && end == raw.data() + raw.size()) {
      if (!neg) return {.kind = Number::Unsigned, .u = v};
      constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
      if (v != 0 && v <= kMinMagnitude)
        return {.kind = Number::Negative, .i = static_cast<std::int64_t>(0 - v)};
      // -0 and numbers below -2^63 read as floating point, like every integer beyond 2^64-1.
    }
  }
  Number n{.kind = Number::Float};
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n.d);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(raw)) n.too_large = true;
    else n.d = neg ? -0.0 : 0.0;
  }
  if (std::isinf(n.d)) n.too_large = true;
  return n;
}

std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

enum class Ev : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Event {
  Ev kind;
  bool flag = false;       // Bool
  std::string_view text = {};  // Number (raw), String
  std::size_t offset = 0;  // its last character; the bracket for Array and Object
};

struct Frame {
  static constexpr int kNoField = -1;
  static constexpr int kSkipped = -2;

  const TypeDesc* desc;
  void* target;
  bool object;             // object form (Record, Enum), else array form
  std::size_t index = 0;   // array form: elements read; Enum: keys read
  std::uint64_t seen = 0;  // Record object form: bit i once field i is read
  int pending = kNoField;  // Record object form: the field whose value comes next
};

std::string expected_text(const TypeDesc& d) {
  switch (d.kind) {
    case Kind::Text: return "a string";
    case Kind::Int64: return "i64";
    case Kind::Uint64: return "u64";
    case Kind::Bool: return "a boolean";
    case Kind::Optional: return expected_text(d.inner());
    case Kind::List:
    case Kind::BoolList: return "a sequence";
    case Kind::Record: return "struct " + std::string(d.name);
    case Kind::Pair: return "a tuple of size 2";
    case Kind::Enum: return "enum " + std::string(d.name);
  }
  return {};
}

std::string too_short_text(const TypeDesc& d) {
  if (d.kind == Kind::Pair) return "a tuple of size 2";
  return "struct " + std::string(d.name) + " with " + std::to_string(d.field_count) + " elements";
}

class Parser {
 public:
  Parser(std::string_view text, SpliceStream& in, void* root, const TypeDesc& desc)
      : text_(text), in_(in), root_(root), root_desc_(desc) {}

  const std::optional<Failure>& failure() const { return failure_; }

  // RapidJSON refuses some numbers that a double holds (0e400, a long run of
  // digits before a negative exponent). Read the one that starts at `start`
  // as the value it is; nothing when it is out of range after all.
  std::optional<Failure> refused_number(std::size_t start) {
    Skipper scan(text_, start);
    if (scan.run()) return std::nullopt;
    std::string_view raw = text_.substr(start, scan.pos() - start);
    if (classify(raw).too_large) return std::nullopt;
    // No field takes a floating-point value, so this fails where it stands.
    if (value({.kind = Ev::Number, .text = raw, .offset = scan.pos() - 1})) return std::nullopt;
    return failure_;
  }

  // RapidJSON handler. With raw number text only RawNumber sees numbers.
  bool Null() { return value({.kind = Ev::Null, .offset = last()}); }
  bool Bool(bool b) { return value({.kind = Ev::Bool, .flag = b, .offset = last()}); }
  bool Int(int) { return true; }
  bool Uint(unsigned) { return true; }
  bool Int64(std::int64_t) { return true; }
  bool Uint64(std::uint64_t) { return true; }
  bool Double(double) { return true; }

  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::size_t after = in_.Tell();
    // RapidJSON stops a number after a leading zero and reads the rest as the next token.
    if (after < text_.size() && is_digit(text_[after])) return fail("invalid number", after);
    return value({.kind = Ev::Number, .text = {s, n}, .offset = after - 1});
  }

  bool String(const char* s, rapidjson::SizeType n, bool) {
    std::string_view v(s, n);
    // RapidJSON encodes a lone low surrogate escape instead of refusing it.
    if (!valid_utf8(v)) return fail(kLoneSurrogate, last());
    return value({.kind = Ev::String, .text = v, .offset = last()});
  }

  bool StartObject() { return value({.kind = Ev::Object, .offset = in_.Tell()}); }
  bool StartArray() { return value({.kind = Ev::Array, .offset = in_.Tell()}); }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    std::string_view key(s, n);
    if (!valid_utf8(key)) return fail(kLoneSurrogate, last());
    Frame& f = stack_.back();
    const TypeDesc& d = *f.desc;
    if (d.kind == Kind::Enum) {
      if (f.index++ > 0) return fail("invalid type: map of more than one key, expected " + expected_text(d), last());
      return variant(f.target, d, key, last());
    }
    for (std::size_t i = 0; i < d.field_count; ++i) {
      if (d.fields[i].key != key) continue;
      if (f.seen >> i & 1) return fail("duplicate field \"" + std::string(key) + "\"", last());
      f.seen |= std::uint64_t{1} << i;
      f.pending = static_cast<int>(i);
      return true;
    }
    f.pending = Frame::kSkipped;
    return skip_value();
  }

  bool EndObject(rapidjson::SizeType) {
    const Frame& f = stack_.back();
    const TypeDesc& d = *f.desc;
    if (d.kind == Kind::Enum && f.index == 0)
      return fail("invalid type: empty map, expected " + expected_text(d), in_.Tell());
    if (d.kind == Kind::Record) {
      for (std::size_t i = 0; i < d.field_count; ++i)
        if (d.fields[i].required && !(f.seen >> i & 1))
          return fail("missing field \"" + std::string(d.fields[i].key) + "\"", in_.Tell());
    }
    stack_.pop_back();
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    const Frame& f = stack_.back();
    const TypeDesc& d = *f.desc;
    if ((d.kind == Kind::Record || d.kind == Kind::Pair) && f.index < d.field_count)
      return fail("invalid length " + std::to_string(f.index) + ", expected " + too_short_text(d), in_.Tell());
    stack_.pop_back();
    return true;
  }

 private:
  std::size_t last() const { return in_.Tell() - 1; }

  bool fail(std::string_view what, std::size_t offset) {
    failure_ = Failure{std::string(what), offset};
    return false;
  }

  // A value event: find where it goes, then read it there.
  bool value(const Event& ev) {
    if (stack_.empty()) return apply(root_, root_desc_, ev);
    Frame& f = stack_.back();
    const TypeDesc& d = *f.desc;
    switch (d.kind) {
      case Kind::List:
        return apply(d.emplace(f.target), d.inner(), ev);
      case Kind::BoolList:
        if (ev.kind != Ev::Bool) return mismatch(ev, "a boolean");
        static_cast<std::vector<bool>*>(f.target)->push_back(ev.flag);
        return true;
      case Kind::Enum:  // the value under the variant's name
        return ev.kind == Ev::Null || mismatch(ev, "null");
      default:
        break;
    }
    const FieldDesc* field;
    if (f.object) {
      if (f.pending == Frame::kSkipped) {  // the stand-in of a value already skipped
        f.pending = Frame::kNoField;
        return true;
      }
      field = &d.fields[f.pending];
      f.pending = Frame::kNoField;
    } else {
      // An array form with more elements than fields.
      if (f.index == d.field_count) return fail("trailing characters", ev.offset);
      field = &d.fields[f.index++];
    }
    return apply(field->locate(f.target), field->type(), ev);
  }

  bool apply(void* target, const TypeDesc& desc, const Event& ev) {
    const TypeDesc* d = &desc;
    while (d->kind == Kind::Optional) {
      if (ev.kind == Ev::Null) return true;
      target = d->emplace(target);
      d = &d->inner();
    }
    switch (d->kind) {
      case Kind::Text:
        if (ev.kind != Ev::String) break;
        static_cast<std::string*>(target)->assign(ev.text);
        return true;
      case Kind::Int64:
      case Kind::Uint64:
        if (ev.kind != Ev::Number) break;
        return integer(target, *d, ev);
      case Kind::Bool:
        if (ev.kind != Ev::Bool) break;
        *static_cast<bool*>(target) = ev.flag;
        return true;
      case Kind::List:
      case Kind::BoolList:
      case Kind::Pair:
        if (ev.kind != Ev::Array) break;
        return push(*d, target, false, ev.offset);
      case Kind::Record:
        if (ev.kind != Ev::Array && ev.kind != Ev::Object) break;
        return push(*d, target, ev.kind == Ev::Object, ev.offset);
      case Kind::Enum:
        if (ev.kind == Ev::String) return variant(target, *d, ev.text, ev.offset);
        if (ev.kind != Ev::Object) break;
        return push(*d, target, true, ev.offset);
      case Kind::Optional:
        break;
    }
    return mismatch(ev, expected_text(*d));
  }

  bool push(const TypeDesc& d, void* target, bool object, std::size_t offset) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded", offset);
    stack_.push_back(Frame{.desc = &d, .target = target, .object = object});
    return true;
  }

  bool integer(void* target, const TypeDesc& d, const Event& ev) {
    Number n = classify(ev.text);
    if (n.kind == Number::Float) return mismatch(ev, expected_text(d));
    if (d.kind == Kind::Int64) {
      if (n.kind == Number::Unsigned && n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail("invalid value: integer " + std::to_string(n.u) + ", expected i64", ev.offset);
      *static_cast<std::int64_t*>(target) = n.kind == Number::Unsigned ? static_cast<std::int64_t>(n.u) : n.i;
    } else {
      if (n.kind == Number::Negative)
        return fail("invalid value: integer " + std::to_string(n.i) + ", expected u64", ev.offset);
      *static_cast<std::uint64_t*>(target) = n.u;
    }
    return true;
  }

  bool variant(void* target, const TypeDesc& d, std::string_view name, std::size_t offset) {
    for (std::size_t i = 0; i < d.name_count; ++i) {
      if (d.names[i] == name) {
        d.set_variant(target, i);
        return true;
      }
    }
    std::string what = "unknown variant " + debug_quote(name) + ", expected one of ";
    for (std::size_t i = 0; i < d.name_count; ++i) {
      if (i) what += ", ";
      what += '"';
      what += d.names[i];
      what += '"';
    }
    return fail(what, offset);
  }

  bool mismatch(const Event& ev, std::string_view expected) {
    std::string got;
    switch (ev.kind) {
      case Ev::Null: got = "null"; break;
      case Ev::Bool: got = ev.flag ? "boolean true" : "boolean false"; break;
      case Ev::String: got = "string " + debug_quote(ev.text); break;
      case Ev::Array: got = "sequence"; break;
      case Ev::Object: got = "map"; break;
      case Ev::Number: {
        Number n = classify(ev.text);
        if (n.too_large) return fail("number out of range", ev.offset);
        if (n.kind == Number::Unsigned) got = "integer " + std::to_string(n.u);
        else if (n.kind == Number::Negative) got = "integer " + std::to_string(n.i);
        else got = "floating point " + float_text(n.d);
        break;
      }
    }
    return fail("invalid type: " + got + ", expected " + std::string(expected), ev.offset);
  }

  // The value of an undeclared key: scanned here, and RapidJSON reads "null"
  // in its place, so that it neither nests nor counts.
  bool skip_value() {
    std::size_t p = in_.Tell();
    while (p < text_.size() && is_ws(text_[p])) ++p;
    if (p >= text_.size() || text_[p] != ':') return true;  // RapidJSON reports the missing colon
    ++p;
    while (p < text_.size() && is_ws(text_[p])) ++p;
    Skipper skip(text_, p);
    if (auto f = skip.run()) {
      failure_ = std::move(f);
      return false;
    }
    in_.splice(p, skip.pos());
    return true;
  }

  std::string_view text_;
  SpliceStream& in_;
  void* root_;
  const TypeDesc& root_desc_;
  std::vector<Frame> stack_;
  std::optional<Failure> failure_;
};

char previous_non_ws(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    char c = text[--offset];
    if (!is_ws(c)) return c;
  }
  return '\0';
}

// RapidJSON's own failures in the wording used above.
Failure syntax_failure(rapidjson::ParseErrorCode code, std::size_t offset, std::string_view text) {
  bool at_end = offset >= text.size();
  char c = at_end ? '\0' : text[offset];
  char prev = previous_non_ws(text, offset);
  std::string_view what;
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      what = at_end ? "EOF while parsing a value" : "expected value";
      break;
    case rapidjson::kParseErrorValueInvalid:
      if (at_end) what = prev == '[' ? "EOF while parsing a list" : "EOF while parsing a value";
      else if (c == ']' && prev == ',') what = "trailing comma";
      else if (offset > 0 && text[offset - 1] == '-') what = "invalid number";
      else what = "expected value";
      break;
    case rapidjson::kParseErrorObjectMissName:
      if (at_end) what = "EOF while parsing an object";
      else if (c == '}' && prev == ',') what = "trailing comma";
      else what = "key must be a string";
      break;
    case rapidjson::kParseErrorObjectMissColon:
      what = at_end ? "EOF while parsing an object" : "expected `:`";
      break;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      what = at_end ? "EOF while parsing an object" : "expected `,` or `}`";
      break;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      what = at_end ? "EOF while parsing a list" : "expected `,` or `]`";
      break;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      what = "invalid escape";
      break;
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      what = kLoneSurrogate;
      break;
    case rapidjson::kParseErrorStringEscapeInvalid:
      what = !at_end && static_cast<unsigned char>(c) < 0x20 ? kControl : "invalid escape";
      break;
    case rapidjson::kParseErrorStringMissQuotationMark:
      what = at_end ? "EOF while parsing a string" : kControl;  // else a NUL byte
      break;
    case rapidjson::kParseErrorStringInvalidEncoding:
      what = "invalid UTF-8 in string";
      break;
    case rapidjson::kParseErrorNumberTooBig:
      what = "number out of range";
      break;
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      what = at_end ? "EOF while parsing a value" : "invalid number";
      break;
    default:
      what = "syntax error";
      break;
  }
  return {std::string(what), offset};
}

}  // namespace

std::optional<std::string> read_into(std::string_view text, void* target, const TypeDesc& desc) {
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;
  SpliceStream in(text);
  Parser parser(text, in, target, desc);
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<kFlags>(in, parser);
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination && parser.failure())
      return describe(*parser.failure(), text);
    if (result.Code() == rapidjson::kParseErrorNumberTooBig)
      if (auto f = parser.refused_number(result.Offset())) return describe(*f, text);
    return describe(syntax_failure(result.Code(), result.Offset(), text), text);
  }
  // RapidJSON stops after the value; only white space may follow it.
  std::size_t p = in.Tell();
  while (p < text.size() && is_ws(text[p])) ++p;
  if (p < text.size()) return describe({"trailing characters", p}, text);
  return std::nullopt;
}

}  // namespace rir::json_detail
