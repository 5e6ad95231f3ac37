#include "core/envelope.hpp"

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

Result<void> decode_agent_kind(json::JsonReader& r, AgentKind& out) {
  auto index = r.read_unit_variant(kAgentNames);
  if (!index) return std::move(index).take_error();
  out = static_cast<AgentKind>(*index);
  return {};
}

Result<void> decode_proc_info(json::JsonReader& r, ProcInfo& out) {
  return r.read_record(kProcInfo, [&](json::JsonReader& r, size_t field) {
    return field == 0 ? r.read_u32(out.pid) : r.read_string(out.name);
  });
}

Result<void> decode_proc_infos(json::JsonReader& r, std::vector<ProcInfo>& out) {
  return r.read_seq([&](json::JsonReader& r) { return decode_proc_info(r, out.emplace_back()); });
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
    return r.read_record(kVersionProbe, [&](json::JsonReader& r, size_t) { return r.read_u32(v); });
  });
  if (!done) return make_error(done.error());
  return v;
}

Result<Envelope> decode_envelope(std::string_view text) {
  Envelope envelope;
  auto done = json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_record(kEnvelope, [&](json::JsonReader& r, size_t field) -> Result<void> {
      switch (field) {
        case 0: return r.read_u32(envelope.v);
        case 1: return decode_agent_kind(r, envelope.agent);
        case 2: return r.read_string(envelope.config_dir);
        case 3: return decode_proc_infos(r, envelope.pids);
        case 4: return decode_term_env(r, envelope.term_env);
        case 5: return r.read_u64(envelope.received_at_ms);
        default: return r.read_value(envelope.event);
      }
    });
  });
  if (!done) return make_error(done.error());
  return envelope;
}

}  // namespace pebbbblers
