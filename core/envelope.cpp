#include "core/envelope.hpp"

#include <algorithm>
#include <array>

#include "core/json_reader.hpp"

namespace pebbbblers {

namespace {

constexpr json::Field kProbeFields[] = {{"v"}};
constexpr json::Record kVersionProbe{"VersionProbe", kProbeFields};

constexpr json::Field kProcInfoFields[] = {{"pid"}, {"name"}};
constexpr json::Record kProcInfo{"ProcInfo", kProcInfoFields};

constexpr json::Field kEnvelopeFields[] = {
    {"v"},        {"agent", false},   {"configDir"}, {"pids", false},
    {"termEnv", false}, {"receivedAtMs"}, {"event"},
};
constexpr json::Record kEnvelope{"Envelope", kEnvelopeFields};

constexpr std::array<std::string_view, 3> kAgentNames = {"claude-code", "codex", "gemini"};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reader keeps integers beyond the u64 range as floats (or finds them out
// of range), but an envelope reports every integer literal outside its
// field's range as an invalid value, with the literal as written.
Result<void> read_unsigned_field(json::JsonReader& r, std::string_view text,
                                 std::string_view expected, std::uint64_t& out) {
  const std::size_t start = r.offset();
  std::uint64_t value = 0;
  Result<void> read = expected == "u64" ? r.read_u64(value) : [&] {
    std::uint32_t narrow = 0;
    Result<void> got = r.read_u32(narrow);
    value = narrow;
    return got;
  }();
  if (read) {
    out = value;
    return read;
  }
  const std::string& message = read.error();
  if (!message.starts_with("invalid type: floating point") && !message.starts_with("number out of range"))
    return read;
  std::size_t begin = start;
  while (begin < text.size() && is_json_space(text[begin])) ++begin;
  std::size_t end = begin;
  if (end < text.size() && text[end] == '-') ++end;
  const std::size_t digits = end;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == digits || text[digits] == '0') return read;  // no digits, or "-0" and its kin
  if (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E')) return read;
  const std::string_view literal = text.substr(begin, end - begin);
  const std::size_t line_start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
  const std::size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
  return make_error("invalid value: integer `" + std::string(literal) + "`, expected " +
                    std::string(expected) + " at line " + std::to_string(line) + " column " +
                    std::to_string(column));
}

Result<void> read_u32_field(json::JsonReader& r, std::string_view text, std::uint32_t& out) {
  std::uint64_t wide = 0;
  auto read = read_unsigned_field(r, text, "u32", wide);
  if (read) out = static_cast<std::uint32_t>(wide);
  return read;
}

Result<void> read_u64_field(json::JsonReader& r, std::string_view text, std::uint64_t& out) {
  return read_unsigned_field(r, text, "u64", out);
}

Result<void> decode_agent_kind(json::JsonReader& r, AgentKind& out) {
  auto index = r.read_unit_variant(kAgentNames);
  if (!index) return std::move(index).take_error();
  out = static_cast<AgentKind>(*index);
  return {};
}

Result<void> decode_proc_info(json::JsonReader& r, std::string_view text, ProcInfo& out) {
  return r.read_record(kProcInfo, [&](json::JsonReader& r, size_t field) {
    return field == 0 ? read_u32_field(r, text, out.pid) : r.read_string(out.name);
  });
}

Result<void> decode_proc_infos(json::JsonReader& r, std::string_view text, std::vector<ProcInfo>& out) {
  return r.read_seq([&](json::JsonReader& r) { return decode_proc_info(r, text, out.emplace_back()); });
}

Result<void> decode_term_env(json::JsonReader& r, std::map<std::string, std::string>& out) {
  return r.read_map([&](json::JsonReader& r, std::string&& key) {
    std::string value;
    auto read = r.read_string(value);
    if (!read) return read;
    out.insert_or_assign(std::move(key), std::move(value));  // the later key wins
    return Result<void>();
  });
}

}  // namespace

Result<std::uint32_t> decode_version_probe(std::string_view text) {
  std::uint32_t v = 0;
  auto done = json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_record(kVersionProbe, [&](json::JsonReader& r, size_t) { return read_u32_field(r, text, v); });
  });
  if (!done) return make_error(done.error());
  return v;
}

Result<Envelope> decode_envelope(std::string_view text) {
  Envelope envelope;
  auto done = json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_record(kEnvelope, [&](json::JsonReader& r, size_t field) -> Result<void> {
      switch (field) {
        case 0: return read_u32_field(r, text, envelope.v);
        case 1: return decode_agent_kind(r, envelope.agent);
        case 2: return r.read_string(envelope.config_dir);
        case 3: return decode_proc_infos(r, text, envelope.pids);
        case 4: return decode_term_env(r, envelope.term_env);
        case 5: return read_u64_field(r, text, envelope.received_at_ms);
        default: return r.read_value(envelope.event);
      }
    });
  });
  if (!done) return make_error(done.error());
  return envelope;
}

}  // namespace pebbbblers
