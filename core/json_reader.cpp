#include "core/json_reader.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <map>
#include <vector>

#include "core/utf8.hpp"

namespace pebbbblers::json {
namespace {

// The reader's own fault texts, worded as the rest of the system quotes them.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionExceeded = "recursion limit exceeded";

// Result<void> has no take_error; give both the same shape.
inline Error take(Result<void>&& r) { return make_error(r.error()); }
template <class T>
inline Error take(Result<T>&& r) {
  return std::move(r).take_error();
}
#define PEB_TRY(expr)                              \
  do {                                             \
    auto peb_try_result_ = (expr);                 \
    if (!peb_try_result_) return take(std::move(peb_try_result_)); \
  } while (0)

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string quoted with escapes, as messages quote a string value met.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t c = utf8::decode_at(s, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // Controls and the invisible format characters are shown escaped.
    const bool hidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD ||
                        (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
                        (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
    if (hidden) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string describe_number_unsigned(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_number_signed(int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_float(v) + "`"; }

std::string invalid_type_text(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return m;
}

std::string invalid_value_text(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid value: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return m;
}

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// The value of a number token already checked against the grammar.
double to_double(std::string_view token, bool& overflow) {
  char small[64];
  std::string big;
  const char* p;
  if (token.size() < sizeof small) {
    std::memcpy(small, token.data(), token.size());
    small[token.size()] = '\0';
    p = small;
  } else {
    big.assign(token);
    p = big.c_str();
  }
  const double d = strtod_l(p, nullptr, c_locale());
  overflow = std::isinf(d);
  return d;
}

}  // namespace

// ---- positions and errors ----

Position JsonReader::position_of(size_t i) const {
  i = std::min(i, text_.size());
  const std::string_view before = text_.substr(0, i);
  const size_t nl = before.rfind('\n');
  const size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  Position p;
  p.line = 1;
  for (size_t k = 0; k < start_of_line; ++k) p.line += text_[k] == '\n';
  p.column = i - start_of_line;
  return p;
}

Error JsonReader::error_at(std::string_view message, size_t index) const {
  const Position p = position_of(index);
  std::string m(message);
  m += " at line ";
  m += std::to_string(p.line);
  m += " column ";
  m += std::to_string(p.column);
  return make_error(std::move(m));
}

Error JsonReader::peek_error(std::string_view message) const {
  return error_at(message, std::min(text_.size(), index_ + 1));
}

Error JsonReader::error_here(std::string_view message) const { return error(message); }

int JsonReader::skip_ws() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

Result<void> JsonReader::enter() {
  if (--remaining_depth_ == 0) return peek_error(kRecursionExceeded);
  return {};
}

Result<void> JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return error(kEofValue);
    const char c = text_[index_++];
    if (c != expected) return error(kExpectedIdent);
  }
  return {};
}

// ---- strings ----

Result<uint32_t> JsonReader::decode_hex_escape() {
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return error(kEofString);
  }
  uint32_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(text_[index_ + k]));
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!ok) return error(kInvalidEscape);
  return v;
}

Result<void> JsonReader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return error(kEofString);
  const char c = text_[index_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return error(kInvalidEscape);
  }
  auto first = decode_hex_escape();
  PEB_TRY(first);
  uint32_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return error(kLoneSurrogate);
  for (;;) {
    if (n < 0xD800 || n > 0xDBFF) {
      utf8::append(out, n);
      return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (index_ >= text_.size()) return error(kEofString);
    if (text_[index_] != '\\') {
      ++index_;
      return error(kEndOfHexEscape);
    }
    ++index_;
    if (index_ >= text_.size()) return error(kEofString);
    if (text_[index_] != 'u') {
      ++index_;
      return error(kEndOfHexEscape);
    }
    ++index_;
    auto second = decode_hex_escape();
    PEB_TRY(second);
    const uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneSurrogate);
    utf8::append(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
  }
}

// After the opening quote.
Result<void> JsonReader::parse_str(std::string& out) {
  out.clear();
  size_t start = index_;
  bool ascii = true;
  for (;;) {
    while (index_ < text_.size()) {
      const unsigned char b = static_cast<unsigned char>(text_[index_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ascii &= b < 0x80;
      ++index_;
    }
    if (index_ == text_.size()) return error(kEofString);
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (!ascii && !utf8::is_valid(out)) return error(kInvalidCodePoint);
      return {};
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      PEB_TRY(parse_escape(out));
      start = index_;
      continue;
    }
    ++index_;
    return error(kControlChar);
  }
}

// After the opening quote; checks escapes and control characters only.
Result<void> JsonReader::ignore_str() {
  for (;;) {
    while (index_ < text_.size()) {
      const unsigned char b = static_cast<unsigned char>(text_[index_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return error(kEofString);
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return error(kControlChar);
    ++index_;
    if (index_ >= text_.size()) return error(kEofString);
    const char e = text_[index_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u': {
        auto h = decode_hex_escape();
        PEB_TRY(h);
        break;
      }
      default:
        return error(kInvalidEscape);
    }
  }
}

// ---- numbers ----

// After the sign, when there was one. `start` of the token is index_ - (!positive).
Result<JsonReader::Number> JsonReader::parse_number(bool positive) {
  const size_t token_start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return error(kEofValue);
  const char first = text_[index_++];
  uint64_t significand = 0;
  bool integral = true;  // no fraction, no exponent, fits u64
  bool nonzero = false;  // any non-zero mantissa digit
  if (first == '0') {
    if (is_digit(peek())) return peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    nonzero = true;
    while (is_digit(peek())) {
      const uint64_t d = static_cast<uint64_t>(peek() - '0');
      if (significand > (std::numeric_limits<uint64_t>::max() - d) / 10) integral = false;
      else if (integral) significand = significand * 10 + d;
      ++index_;
    }
  } else {
    return error(kInvalidNumber);
  }
  if (peek() == '.') {
    integral = false;
    ++index_;
    bool digit = false;
    while (is_digit(peek())) {
      nonzero |= peek() != '0';
      digit = true;
      ++index_;
    }
    if (!digit) return index_ < text_.size() ? peek_error(kInvalidNumber) : peek_error(kEofValue);
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    ++index_;
    bool positive_exp = true;
    if (peek() == '+') {
      ++index_;
    } else if (peek() == '-') {
      positive_exp = false;
      ++index_;
    }
    if (index_ >= text_.size()) return error(kEofValue);
    const char d0 = text_[index_++];
    if (!is_digit(d0)) return error(kInvalidNumber);
    int64_t exp = d0 - '0';
    while (is_digit(peek())) {
      ++index_;
      exp = exp * 10 + (text_[index_ - 1] - '0');
      if (exp > std::numeric_limits<int32_t>::max()) {
        // Beyond any exponent: an error upward, zero downward.
        if (nonzero && positive_exp) return error(kOutOfRange);
        while (is_digit(peek())) ++index_;
        Number n{NumKind::F64};
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
    }
  }
  Number n{NumKind::U64};
  if (integral) {
    if (positive) {
      n.u = significand;
      return n;
    }
    if (significand != 0 && significand <= (uint64_t{1} << 63)) {
      n.kind = NumKind::I64;
      n.i = significand == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(significand);
      return n;
    }
    // "-0" and negatives beyond i64 are floats.
    n.kind = NumKind::F64;
    n.f = -static_cast<double>(significand);
    return n;
  }
  bool overflow = false;
  n.kind = NumKind::F64;
  n.f = to_double(text_.substr(token_start, index_ - token_start), overflow);
  if (overflow) return error(kOutOfRange);
  return n;
}

// At '-' or a digit.
Result<JsonReader::Number> JsonReader::parse_number_token() {
  if (peek() == '-') {
    ++index_;
    return parse_number(false);
  }
  return parse_number(true);
}

Result<void> JsonReader::ignore_number() {
  if (peek() == '-') ++index_;
  if (index_ >= text_.size()) return error(kInvalidNumber);
  const char first = text_[index_++];
  if (first == '0') {
    if (is_digit(peek())) return peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++index_;
  } else {
    return error(kInvalidNumber);
  }
  if (peek() == '.') {
    ++index_;
    bool digit = false;
    while (is_digit(peek())) {
      ++index_;
      digit = true;
    }
    if (!digit) return peek_error(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    if (index_ >= text_.size()) return error(kInvalidNumber);
    if (!is_digit(text_[index_++])) return error(kInvalidNumber);
    while (is_digit(peek())) ++index_;
  }
  return {};
}

// ---- the value a caller did not expect ----

Error JsonReader::peek_invalid_type(std::string_view expected) {
  std::string unexpected;
  switch (peek()) {
    case 'n':
      ++index_;
      PEB_TRY(parse_ident("ull"));
      unexpected = "null";
      break;
    case 't':
      ++index_;
      PEB_TRY(parse_ident("rue"));
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++index_;
      PEB_TRY(parse_ident("alse"));
      unexpected = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = parse_number_token();
      PEB_TRY(n);
      unexpected = n->kind == NumKind::U64   ? describe_number_unsigned(n->u)
                   : n->kind == NumKind::I64 ? describe_number_signed(n->i)
                                             : describe_float(n->f);
      break;
    }
    case '"': {
      ++index_;
      std::string s;
      PEB_TRY(parse_str(s));
      unexpected = "string " + debug_string(s);
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default: return peek_error(kExpectedValue);
  }
  return error(invalid_type_text(unexpected, expected));
}

// ---- arrays and objects ----

Result<bool> JsonReader::next_element(bool& first) {
  int c = skip_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++index_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return peek_error(kExpectedListCommaOrEnd);
    first = false;
  } else {
    return peek_error(kEofList);
  }
  if (c == ']') return peek_error(kTrailingComma);
  if (c < 0) return peek_error(kEofValue);
  return true;
}

// Leaves the reader just past the opening quote of the key.
Result<bool> JsonReader::next_key(bool& first) {
  int c = skip_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++index_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return peek_error(kExpectedObjectCommaOrEnd);
    first = false;
  } else {
    return peek_error(kEofObject);
  }
  if (c == '"') {
    ++index_;
    return true;
  }
  if (c == '}') return peek_error(kTrailingComma);
  if (c < 0) return peek_error(kEofValue);
  return peek_error(kKeyMustBeString);
}

Result<void> JsonReader::parse_colon() {
  const int c = skip_ws();
  if (c == ':') {
    colon_index_ = index_++;
    return {};
  }
  return c < 0 ? peek_error(kEofObject) : peek_error(kExpectedColon);
}

Result<void> JsonReader::end_seq() {
  const int c = skip_ws();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    return skip_ws() == ']' ? peek_error(kTrailingComma) : peek_error(kTrailingCharacters);
  }
  return c < 0 ? peek_error(kEofList) : peek_error(kTrailingCharacters);
}

Result<void> JsonReader::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return peek_error(kTrailingComma);
  return c < 0 ? peek_error(kEofObject) : peek_error(kTrailingCharacters);
}

// ---- values ----

Result<void> JsonReader::read_value(ordered_json& out) { return read_value_at(out); }

Result<void> JsonReader::read_value_at(ordered_json& out) {
  const int c = skip_ws();
  switch (c) {
    case -1:
      return peek_error(kEofValue);
    case 'n':
      ++index_;
      PEB_TRY(parse_ident("ull"));
      out = nullptr;
      return {};
    case 't':
      ++index_;
      PEB_TRY(parse_ident("rue"));
      out = true;
      return {};
    case 'f':
      ++index_;
      PEB_TRY(parse_ident("alse"));
      out = false;
      return {};
    case '"': {
      ++index_;
      std::string s;
      PEB_TRY(parse_str(s));
      out = std::move(s);
      return {};
    }
    case '[': {
      PEB_TRY(enter());
      ++index_;
      out = ordered_json::array();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        PEB_TRY(more);
        if (!*more) break;
        ordered_json element;
        PEB_TRY(read_value_at(element));
        out.push_back(std::move(element));
      }
      PEB_TRY(end_seq());
      leave();
      return {};
    }
    case '{': {
      PEB_TRY(enter());
      ++index_;
      out = ordered_json::object();
      auto& obj = out.get_ref<ordered_json::object_t&>();
      // Past a few keys, an index of the places keeps repeated keys from
      // going quadratic (finding a key in the object is a linear search).
      // Ordered rather than hashed: keys are outside text, and crafted keys
      // could all land in one bucket of a hash with a fixed seed.
      std::map<std::string, size_t, std::less<>> places;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = next_key(first);
        PEB_TRY(more);
        if (!*more) break;
        PEB_TRY(parse_str(key));
        PEB_TRY(parse_colon());
        ordered_json value;
        PEB_TRY(read_value_at(value));
        size_t place = obj.size();
        if (obj.size() < 16) {
          auto it = obj.find(key);
          if (it != obj.end()) place = static_cast<size_t>(it - obj.begin());
        } else {
          if (places.empty()) {
            for (size_t i = 0; i < obj.size(); ++i) places.emplace((obj.begin() + i)->first, i);
          }
          auto [it, added] = places.try_emplace(key, obj.size());
          if (!added) place = it->second;
        }
        if (place < obj.size()) {
          (obj.begin() + place)->second = std::move(value);
        } else {
          // A key past the first 16 is already in `seen`.
          obj.emplace_back(std::move(key), std::move(value));
          key.clear();
        }
      }
      PEB_TRY(end_map());
      leave();
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number_token();
        PEB_TRY(n);
        if (n->kind == NumKind::U64) out = n->u;
        else if (n->kind == NumKind::I64) out = n->i;
        else out = n->f;
        return {};
      }
      return peek_error(kExpectedValue);
  }
}

Result<void> JsonReader::skip_value() {
  // The open brackets, innermost last; no recursion, no limit.
  std::string stack;
  for (;;) {
    // A value.
    const int c = skip_ws();
    bool opened = false;
    switch (c) {
      case -1: return peek_error(kEofValue);
      case 'n': ++index_; PEB_TRY(parse_ident("ull")); break;
      case 't': ++index_; PEB_TRY(parse_ident("rue")); break;
      case 'f': ++index_; PEB_TRY(parse_ident("alse")); break;
      case '"': ++index_; PEB_TRY(ignore_str()); break;
      case '[': case '{':
        ++index_;
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          PEB_TRY(ignore_number());
          break;
        }
        return peek_error(kExpectedValue);
    }
    // Close what ends here; stop at the next place a value is due.
    bool accept_comma = !opened;
    for (;;) {
      if (stack.empty()) return {};
      const char frame = stack.back();
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++index_;
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return peek_error(frame == '[' ? kEofList : kEofObject);
      if (accept_comma) return peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      break;
    }
    if (stack.back() == '{') {
      const int k = skip_ws();
      if (k < 0) return peek_error(kEofObject);
      if (k != '"') return peek_error(kKeyMustBeString);
      ++index_;
      PEB_TRY(ignore_str());
      const int colon = skip_ws();
      if (colon < 0) return peek_error(kEofObject);
      if (colon != ':') return peek_error(kExpectedColon);
      ++index_;
    }
  }
}

// ---- typed readers ----

Result<void> JsonReader::read_bool(bool& out) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c == 't') {
    ++index_;
    PEB_TRY(parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    ++index_;
    PEB_TRY(parse_ident("alse"));
    out = false;
    return {};
  }
  return peek_invalid_type("a boolean");
}

template <class T>
Result<void> JsonReader::read_unsigned(T& out, std::string_view expected) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '-' && !is_digit(c)) return peek_invalid_type(expected);
  auto n = parse_number_token();
  PEB_TRY(n);
  switch (n->kind) {
    case NumKind::U64:
      if (n->u > std::numeric_limits<T>::max())
        return error(invalid_value_text(describe_number_unsigned(n->u), expected));
      out = static_cast<T>(n->u);
      return {};
    case NumKind::I64:
      return error(invalid_value_text(describe_number_signed(n->i), expected));
    default:
      return error(invalid_type_text(describe_float(n->f), expected));
  }
}

template <class T>
Result<void> JsonReader::read_signed(T& out, std::string_view expected) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '-' && !is_digit(c)) return peek_invalid_type(expected);
  auto n = parse_number_token();
  PEB_TRY(n);
  switch (n->kind) {
    case NumKind::U64:
      if (n->u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return error(invalid_value_text(describe_number_unsigned(n->u), expected));
      out = static_cast<T>(n->u);
      return {};
    case NumKind::I64:
      if (n->i < std::numeric_limits<T>::min() || n->i > std::numeric_limits<T>::max())
        return error(invalid_value_text(describe_number_signed(n->i), expected));
      out = static_cast<T>(n->i);
      return {};
    default:
      return error(invalid_type_text(describe_float(n->f), expected));
  }
}

Result<void> JsonReader::read_u8(uint8_t& out) { return read_unsigned(out, "u8"); }
Result<void> JsonReader::read_u16(uint16_t& out) { return read_unsigned(out, "u16"); }
Result<void> JsonReader::read_u32(uint32_t& out) { return read_unsigned(out, "u32"); }
Result<void> JsonReader::read_u64(uint64_t& out) { return read_unsigned(out, "u64"); }
Result<void> JsonReader::read_i32(int32_t& out) { return read_signed(out, "i32"); }
Result<void> JsonReader::read_i64(int64_t& out) { return read_signed(out, "i64"); }

Result<void> JsonReader::read_f64(double& out) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '-' && !is_digit(c)) return peek_invalid_type("f64");
  auto n = parse_number_token();
  PEB_TRY(n);
  out = n->kind == NumKind::U64 ? static_cast<double>(n->u)
        : n->kind == NumKind::I64 ? static_cast<double>(n->i)
                                  : n->f;
  return {};
}

Result<void> JsonReader::read_string(std::string& out) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '"') return peek_invalid_type("a string");
  ++index_;
  return parse_str(out);
}

Result<bool> JsonReader::read_null() {
  if (skip_ws() != 'n') return false;
  ++index_;
  PEB_TRY(parse_ident("ull"));
  return true;
}

Result<void> JsonReader::read_seq(ElementFn element, std::string_view expected) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '[') return peek_invalid_type(expected);
  PEB_TRY(enter());
  ++index_;
  bool first = true;
  for (;;) {
    auto more = next_element(first);
    PEB_TRY(more);
    if (!*more) break;
    PEB_TRY(element(*this));
  }
  PEB_TRY(end_seq());
  leave();
  return {};
}

Result<void> JsonReader::read_map(EntryFn entry, std::string_view expected) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '{') return peek_invalid_type(expected);
  PEB_TRY(enter());
  ++index_;
  bool first = true;
  for (;;) {
    auto more = next_key(first);
    PEB_TRY(more);
    if (!*more) break;
    std::string key;
    PEB_TRY(parse_str(key));
    PEB_TRY(parse_colon());
    PEB_TRY(entry(*this, std::move(key)));
  }
  PEB_TRY(end_map());
  leave();
  return {};
}

Result<void> JsonReader::read_record(const Record& record, FieldFn field) {
  const size_t n = record.fields.size();
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c == '[') {
    PEB_TRY(enter());
    ++index_;
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      auto more = next_element(first);
      PEB_TRY(more);
      if (*more) {
        PEB_TRY(field(*this, i));
        continue;
      }
      if (!record.fields[i].required) continue;
      // The array has ended: the position is past its closing bracket.
      ++index_;
      return error(invalid_length_message(i, struct_length_expected(record.name, n)));
    }
    PEB_TRY(end_seq());
    leave();
    return {};
  }
  if (c != '{') return peek_invalid_type("struct " + std::string(record.name));
  PEB_TRY(enter());
  ++index_;
  // Records have few fields: a flag each, on the stack when they fit.
  bool seen_small[32] = {};
  std::unique_ptr<bool[]> seen_big(n > 32 ? new bool[n]() : nullptr);
  bool* const seen = n > 32 ? seen_big.get() : seen_small;
  bool first = true;
  std::string key;
  for (;;) {
    auto more = next_key(first);
    PEB_TRY(more);
    if (!*more) break;
    PEB_TRY(parse_str(key));
    size_t i = 0;
    while (i < n && record.fields[i].key != key) ++i;
    if (i < n && seen[i]) {
      skip_ws();
      return error(duplicate_field_message(key));
    }
    PEB_TRY(parse_colon());
    if (i == n) {
      PEB_TRY(skip_value());
      continue;
    }
    seen[i] = true;
    PEB_TRY(field(*this, i));
  }
  // next_key stopped at the closing brace.
  ++index_;
  for (size_t i = 0; i < n; ++i) {
    if (!seen[i] && record.fields[i].required) {
      return error(missing_field_message(record.fields[i].key));
    }
  }
  leave();
  return {};
}

Result<size_t> JsonReader::read_unit_variant(std::span<const std::string_view> names) {
  const auto find = [&](const std::string& name) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return error(unknown_variant_message(name, names));
  };
  const int c = skip_ws();
  if (c == '"') {
    ++index_;
    std::string name;
    PEB_TRY(parse_str(name));
    return find(name);
  }
  if (c != '{') return c < 0 ? peek_error(kEofValue) : peek_error(kExpectedValue);
  PEB_TRY(enter());
  ++index_;
  const int k = skip_ws();
  if (k < 0) return peek_error(kEofValue);
  if (k != '"') return peek_invalid_type("variant identifier");
  ++index_;
  std::string name;
  PEB_TRY(parse_str(name));
  auto which = find(name);
  PEB_TRY(which);
  PEB_TRY(parse_colon());
  const int v = skip_ws();
  if (v < 0) return peek_error(kEofValue);
  if (v != 'n') return peek_invalid_type("unit");
  ++index_;
  PEB_TRY(parse_ident("ull"));
  leave();
  const int close = skip_ws();
  if (close == '}') {
    ++index_;
    return which;
  }
  return close < 0 ? error(kEofObject) : error(kExpectedValue);
}

Result<size_t> JsonReader::read_identifier(std::span<const std::string_view> names) {
  const int c = skip_ws();
  if (c < 0) return peek_error(kEofValue);
  if (c != '"') return peek_invalid_type("variant identifier");
  ++index_;
  std::string name;
  PEB_TRY(parse_str(name));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return error(unknown_variant_message(name, names));
}

Result<void> JsonReader::finish() {
  if (skip_ws() >= 0) return peek_error(kTrailingCharacters);
  return {};
}

// ---- values already parsed ----

namespace {

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else return "i64";
}

}  // namespace

Result<void> ValueReader::read_value(ordered_json& out) {
  out = *v_;
  return {};
}

Result<void> ValueReader::read_bool(bool& out) {
  if (!v_->is_boolean()) return make_error(invalid_type_message(*v_, "a boolean"));
  out = v_->get<bool>();
  return {};
}

template <class T>
Result<void> ValueReader::read_int(T& out, std::string_view expected) {
  if (v_->is_number_unsigned()) {
    const uint64_t u = v_->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return make_error(invalid_value_text(describe_number_unsigned(u), expected));
    out = static_cast<T>(u);
    return {};
  }
  if (v_->is_number_integer()) {
    const int64_t i = v_->get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return make_error(invalid_value_text(describe_number_signed(i), expected));
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return make_error(invalid_value_text(describe_number_signed(i), expected));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return make_error(invalid_value_text(describe_number_signed(i), expected));
    }
    out = static_cast<T>(i);
    return {};
  }
  return make_error(invalid_type_message(*v_, expected));
}

Result<void> ValueReader::read_u8(uint8_t& out) { return read_int(out, int_name<uint8_t>()); }
Result<void> ValueReader::read_u16(uint16_t& out) { return read_int(out, int_name<uint16_t>()); }
Result<void> ValueReader::read_u32(uint32_t& out) { return read_int(out, int_name<uint32_t>()); }
Result<void> ValueReader::read_u64(uint64_t& out) { return read_int(out, int_name<uint64_t>()); }
Result<void> ValueReader::read_i32(int32_t& out) { return read_int(out, int_name<int32_t>()); }
Result<void> ValueReader::read_i64(int64_t& out) { return read_int(out, int_name<int64_t>()); }

Result<void> ValueReader::read_f64(double& out) {
  if (!v_->is_number()) return make_error(invalid_type_message(*v_, "f64"));
  out = v_->get<double>();
  return {};
}

Result<void> ValueReader::read_string(std::string& out) {
  if (!v_->is_string()) return make_error(invalid_type_message(*v_, "a string"));
  out = v_->get_ref<const std::string&>();
  return {};
}

Result<void> ValueReader::read_seq(FunctionRef<Result<void>(ValueReader&)> element, std::string_view expected) {
  if (!v_->is_array()) return make_error(invalid_type_message(*v_, expected));
  for (const auto& e : *v_) {
    ValueReader r(e);
    PEB_TRY(element(r));
  }
  return {};
}

Result<void> ValueReader::read_map(FunctionRef<Result<void>(ValueReader&, std::string&&)> entry,
                                   std::string_view expected) {
  if (!v_->is_object()) return make_error(invalid_type_message(*v_, expected));
  for (auto it = v_->begin(); it != v_->end(); ++it) {
    ValueReader r(it.value());
    PEB_TRY(entry(r, std::string(it.key())));
  }
  return {};
}

Result<void> ValueReader::read_record(const Record& record, FunctionRef<Result<void>(ValueReader&, size_t)> field) {
  const size_t n = record.fields.size();
  if (v_->is_array()) {
    const size_t len = v_->size();
    for (size_t i = 0; i < n; ++i) {
      if (i < len) {
        ValueReader r((*v_)[i]);
        PEB_TRY(field(r, i));
      } else if (record.fields[i].required) {
        return make_error(invalid_length_message(i, struct_length_expected(record.name, n)));
      }
    }
    if (len > n) return make_error(invalid_length_message(len, "fewer elements in array"));
    return {};
  }
  if (!v_->is_object()) return make_error(invalid_type_message(*v_, "struct " + std::string(record.name)));
  bool seen_small[32] = {};
  std::unique_ptr<bool[]> seen_big(n > 32 ? new bool[n]() : nullptr);
  bool* const seen = n > 32 ? seen_big.get() : seen_small;
  for (auto it = v_->begin(); it != v_->end(); ++it) {
    size_t i = 0;
    while (i < n && record.fields[i].key != it.key()) ++i;
    if (i == n) continue;
    if (seen[i]) return make_error(duplicate_field_message(it.key()));
    seen[i] = true;
    ValueReader r(it.value());
    PEB_TRY(field(r, i));
  }
  for (size_t i = 0; i < n; ++i) {
    if (!seen[i] && record.fields[i].required) return make_error(missing_field_message(record.fields[i].key));
  }
  return {};
}

Result<size_t> ValueReader::read_identifier(std::span<const std::string_view> names) {
  if (!v_->is_string()) return make_error(invalid_type_message(*v_, "variant identifier"));
  const auto& name = v_->get_ref<const std::string&>();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return make_error(unknown_variant_message(name, names));
}

Result<size_t> ValueReader::read_unit_variant(std::span<const std::string_view> names) {
  if (v_->is_string()) return read_identifier(names);
  if (!v_->is_object()) return make_error(invalid_type_message(*v_, "string or map"));
  if (v_->size() != 1) return make_error(invalid_value_text("map", "map with a single key"));
  const auto it = v_->begin();
  const ordered_json key = it.key();
  ValueReader k(key);
  auto which = k.read_identifier(names);
  PEB_TRY(which);
  if (!it.value().is_null()) return make_error(invalid_type_message(it.value(), "unit"));
  return which;
}

// ---- free functions ----

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string m = "unknown variant `" + std::string(name) + "`, ";
  if (names.empty()) return m + "there are no variants";
  return m + "expected " + one_of(names);
}

std::string invalid_length_message(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
  return invalid_value_text(unexpected, expected);
}

std::string struct_length_expected(std::string_view name, size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

Result<void> decode_text(std::string_view text, FunctionRef<Result<void>(JsonReader&)> read) {
  JsonReader r(text);
  PEB_TRY(read(r));
  return r.finish();
}

Result<ordered_json> parse_json(std::string_view text) {
  JsonReader r(text);
  ordered_json value;
  PEB_TRY(r.read_value(value));
  PEB_TRY(r.finish());
  return value;
}

std::string describe_value(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case ordered_json::value_t::number_unsigned: return describe_number_unsigned(value.get<uint64_t>());
    case ordered_json::value_t::number_integer: return describe_number_signed(value.get<int64_t>());
    case ordered_json::value_t::number_float: return describe_float(value.get<double>());
    case ordered_json::value_t::string: return "string " + debug_string(value.get_ref<const std::string&>());
    case ordered_json::value_t::array: return "sequence";
    case ordered_json::value_t::object: return "map";
    case ordered_json::value_t::binary: return "byte array";
    default: return "unit value";
  }
}

std::string invalid_type_message(const ordered_json& value, std::string_view expected) {
  return invalid_type_text(describe_value(value), expected);
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  const auto quoted = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else if (!names.empty()) {
    out += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";
  // Shortest round-trip digits d1 d2 ... dn and exponent e: value = 0.d1..dn * 10^kk.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos)) {
    if (ch != '.') digits += ch;
  }
  const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace pebbbblers::json
