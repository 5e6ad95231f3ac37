/*
 * Reads, adds, replaces and removes the speech server's entry in a Codex config.toml while leaving
 * the user's other text, comments and layout in place. The parser's tree is used to locate things,
 * and the edit itself is made on the original bytes: Offsets turns parser positions into byte
 * offsets, Walker collects the line ranges to cut, and splice builds the new text. Each edited
 * text is then parsed again and compared with the original tree apart from the entry, and an edit
 * that changed anything else is refused. These functions work on strings and leave file access to
 * the caller.
 */
#include "app/install/codex_toml.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <toml++/toml.h>

#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

constexpr std::string_view kFile = "config.toml";

std::string not_valid(const toml::parse_error& e) {
  std::string text(e.description());
  const auto& at = e.source().begin;
  text += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return std::string(kFile) + " is not valid TOML: " + text;
}

// Turns the parser's exception into an error result, so callers deal with one kind of failure.
Result<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return make_error(not_valid(e));
  }
}

// Byte offsets of the parser's line/column positions (columns count code
// points; a byte order mark is not counted).
class Offsets {
 public:
  // Stores the start of each line. The first starts at 3 when a byte order mark is present, which
  // makes column 1 the first real character. The text is only borrowed and must outlive this
  // object.
  explicit Offsets(std::string_view text) : text_(text) {
    starts_.push_back(text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  // Lines and columns count from 1. Stepping by code point matters for non-ASCII text: in "é = 1"
  // column 3 is the equals sign, and skipping the two-byte letter and the space gives offset 3,
  // not 2. A line outside the text maps to its end, and a column past the line stops at the break.
  std::size_t at(const toml::source_position& p) const {
    if (p.line == 0 || p.line > starts_.size()) return text_.size();
    std::size_t pos = starts_[p.line - 1];
    for (std::uint32_t c = 1; c < p.column && pos < text_.size() && text_[pos] != '\n'; ++c) {
      utf8::decode_at(text_, pos);
    }
    return pos;
  }
  std::size_t line_begin(std::size_t pos) const {
    while (pos > 0 && text_[pos - 1] != '\n') --pos;
    return pos;
  }
  // Just past the line's break (or the end of the text).
  std::size_t line_end(std::size_t pos) const {
    while (pos < text_.size() && text_[pos] != '\n') ++pos;
    return pos < text_.size() ? pos + 1 : pos;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

struct Span {
  std::size_t begin, end;
};

// A table written with a header line of its own: "[a.b]", not created by a
// deeper header or by dotted keys.
bool has_own_header(const toml::table& table, const toml::key& key, std::string_view text, const Offsets& at) {
  if (table.is_inline()) return false;
  std::size_t pos = at.at(key.source().end);
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos < text.size() && text[pos] == ']';
}

// Walks the parsed tree and answers in whole lines of the original text. It holds a reference to
// the Offsets, and both must come from the text that was parsed.
struct Walker {
  std::string_view text;
  const Offsets& at;

  // Every line that defines something inside `table` (its header, its
  // key/values, its sub-tables), added to `spans`.
  void definition_spans(const toml::table& table, const toml::key& key, std::vector<Span>& spans) const {
    if (has_own_header(table, key, text, at)) {
      const std::size_t head = at.line_begin(at.at(table.source().begin));
      spans.push_back({head, at.line_end(head)});
    }
    for (auto&& [k, v] : table) member_spans(k, v, spans);
  }
  void member_spans(const toml::key& k, const toml::node& v, std::vector<Span>& spans) const {
    // A table that is not inline may be spread over several places in the file, so its parts are
    // collected one by one. An inline table falls through to the last case and is cut like a plain
    // value.
    if (const toml::table* sub = v.as_table(); sub != nullptr && !sub->is_inline()) {
      definition_spans(*sub, k, spans);
      return;
    }
    if (const toml::array* list = v.as_array(); list != nullptr && headed_tables(*list)) {
      for (const toml::node& element : *list) {
        // Each "[[name]]" element has a header line of its own, which is cut along with its
        // members.
        const std::size_t head = at.line_begin(at.at(element.source().begin));
        spans.push_back({head, at.line_end(head)});
        for (auto&& [ek, ev] : *element.as_table()) member_spans(ek, ev, spans);
      }
      return;
    }
    // Runs from the start of the key's line to past the line where the value ends, so an array
    // written over three lines is taken whole. Going back to the line start also covers the
    // leading parts of a dotted key.
    spans.push_back({at.line_begin(at.at(k.source().begin)), at.line_end(at.at(v.source().end))});
  }
  // Separates "[[name]]" lists from arrays written as values. An empty array has no headers and
  // must count as a value, which is why it is excluded before all_of, which would be true for it.
  static bool headed_tables(const toml::array& list) {
    return !list.empty() && std::all_of(list.begin(), list.end(), [](const toml::node& n) {
      return n.is_table() && !n.as_table()->is_inline();
    });
  }

  // The end of the section that a headed table opens: past the line of its
  // last own content (dotted and inline children included, headed children
  // not), `skip` left out.
  std::size_t section_end(const toml::table& table, const toml::table* skip) const {
    std::size_t end = at.line_end(at.at(table.source().begin));
    own_content_end(table, skip, end);
    return end;
  }
  // Raises `end` as it finds later lines. A child with its own header is a separate section and is
  // passed over, but one made by dotted keys has its lines here and is searched.
  void own_content_end(const toml::table& table, const toml::table* skip, std::size_t& end) const {
    for (auto&& [k, v] : table) {
      if (static_cast<const toml::node*>(&v) == skip) continue;
      if (const toml::table* sub = v.as_table(); sub != nullptr && !sub->is_inline()) {
        if (sub == skip || has_own_header(*sub, k, text, at)) continue;
        own_content_end(*sub, skip, end);
        continue;
      }
      if (const toml::array* list = v.as_array(); list != nullptr && headed_tables(*list)) continue;
      end = std::max(end, at.line_end(at.at(v.source().end)));
    }
  }

  // The latest section end among the headed tables at or under `table`.
  void last_section_end(const toml::table& table, const toml::key& key, const toml::table* skip,
                        std::optional<std::size_t>& last) const {
    if (&table == skip) return;
    if (has_own_header(table, key, text, at)) {
      const std::size_t end = section_end(table, skip);
      if (!last || end > *last) last = end;
    }
    for (auto&& [k, v] : table) {
      if (const toml::table* sub = v.as_table(); sub != nullptr && !sub->is_inline()) {
        last_section_end(*sub, k, skip, last);
      } else if (const toml::array* list = v.as_array(); list != nullptr && headed_tables(*list)) {
        for (const toml::node& element : *list) {
          const toml::table& t = *element.as_table();
          std::size_t end = at.line_end(at.at(t.source().begin));
          own_content_end(t, skip, end);
          if (!last || end > *last) last = end;
        }
      }
    }
  }
};

// splice needs cuts in ascending order without overlap, since it moves forward through the text
// once. Touching ranges are joined as well: {0,10} and {10,20} become {0,20}.
std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!out.empty() && s.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::string line_break_of(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// Empty output counts as blank, so a section at the top of a file gets no empty line before it.
// "a\n" does not end with a blank line, but "a\n\n" does.
bool ends_with_blank_line(const std::string& out, const std::string& eol) {
  if (out.empty()) return true;
  if (!out.ends_with(eol)) return false;
  return out.size() == eol.size() || std::string_view(out).substr(0, out.size() - eol.size()).ends_with(eol);
}

// The text without `cuts`, with `insert` placed at `insert_at` (an offset of
// the original text), set off from its neighbours by one blank line unless
// it takes the place of what stood there.
std::string splice(std::string_view text, const std::vector<Span>& cuts, std::optional<std::size_t> insert_at,
                   const std::string& insert, bool in_place = false) {
  const std::string eol = line_break_of(text);
  std::string out;
  std::size_t pos = 0;
  bool inserted = false;
  // `next` is the offset of the text that will follow the insertion. For "a = 1" without a final
  // break and "[s]\n" placed at its end, one break closes the line, a second makes the blank line,
  // and the result is "a = 1\n\n[s]\n".
  auto put_insert = [&](std::size_t next) {
    if (!out.empty() && !out.ends_with("\n")) out += eol;
    if (!in_place && !ends_with_blank_line(out, eol)) out += eol;
    out += insert;
    // Whatever follows starts after a blank line too.
    if (next < text.size() && text[next] != '\n' && text[next] != '\r') out += eol;
    inserted = true;
  };
  for (const Span& cut : cuts) {
    if (insert_at && !inserted && *insert_at <= cut.begin) {
      out.append(text.substr(pos, *insert_at - pos));
      pos = *insert_at;
      // When the insertion stands where a cut begins, the text that follows it is what comes after
      // the cut, so spacing is judged from there.
      put_insert(*insert_at == cut.begin ? cut.end : *insert_at);
    }
    out.append(text.substr(pos, cut.begin - pos));
    pos = cut.end;
  }
  if (insert_at && !inserted) {
    // An offset that falls within the last cut moves to the end of that cut, as the text before it
    // has already been handled.
    const std::size_t at = std::max(*insert_at, pos);
    out.append(text.substr(pos, at - pos));
    pos = at;
    put_insert(pos);
  }
  out.append(text.substr(pos));
  return out;
}

// A missing node gives a default McpEntry. A value that is not a table, or has no string command,
// is Malformed, so callers can tell a broken entry from an absent one. Inline tables are read like
// headed ones.
McpEntry entry_of(const toml::node* node) {
  McpEntry entry;
  if (node == nullptr) return entry;
  const toml::table* table = node->as_table();
  const toml::node* command = table != nullptr ? table->get("command") : nullptr;
  if (command == nullptr || !command->is_string()) {
    entry.state = McpEntry::State::Malformed;
    return entry;
  }
  entry.state = McpEntry::State::Found;
  entry.command = command->as_string()->get();
  if (const toml::array* args = table->get_as<toml::array>("args")) {
    for (const toml::node& a : *args) {
      if (a.is_string()) entry.args.push_back(a.as_string()->get());
    }
  }
  entry.trusted = true;
  return entry;
}

// Returns a pointer into `root`, which has to stay alive while it is used. Null covers a missing
// entry as well as an mcp_servers that is not a table.
const toml::node* entry_node(const toml::table& root) {
  const toml::node* servers = root.get("mcp_servers");
  if (servers == nullptr || !servers->is_table()) return nullptr;
  return servers->as_table()->get(kSpeechServerName);
}

// The parsed tree without the entry (and without an "mcp_servers" that the
// edit created and left empty), for comparing before and after.
toml::table without_entry(toml::table root, bool drop_empty_servers) {
  if (toml::table* servers = root.get_as<toml::table>("mcp_servers")) {
    servers->erase(kSpeechServerName);
    if (drop_empty_servers && servers->empty()) root.erase("mcp_servers");
  }
  return root;
}

}  // namespace

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<McpEntry> read_codex_mcp_entry(std::string_view text) {
  auto root = parse(text);
  if (!root) return make_error(root.error());
  return entry_of(entry_node(*root));
}

// An entry with its own header is replaced where it stands. One written in another form is cut,
// and the new section goes after the last headed table of mcp_servers, or at the end of the text
// if there is none.
Result<std::string> codex_text_with_entry(std::string_view text, std::string_view command,
                                          const std::vector<std::string>& args) {
  auto root = parse(text);
  if (!root) return make_error(root.error());
  const toml::node* servers_node = root->get("mcp_servers");
  const toml::table* servers = servers_node != nullptr ? servers_node->as_table() : nullptr;
  // TOML does not let a later header extend an inline table or a plain value, so a
  // "[mcp_servers.…]" section could not be added to such a file.
  if (servers_node != nullptr && (servers == nullptr || servers->is_inline())) {
    return make_error(std::string(kFile) + " has an mcp_servers value that is not a table");
  }
  const Offsets at(text);
  const Walker walk{text, at};
  std::vector<Span> cuts;
  std::optional<std::size_t> insert_at;
  bool in_place = false;
  const toml::table* old_entry = nullptr;
  if (servers != nullptr) {
    // Iterates instead of calling get because the key's source position is needed, and the lookup
    // by name returns just the value.
    for (auto&& [k, v] : *servers) {
      if (k.str() != kSpeechServerName) continue;
      walk.member_spans(k, v, cuts);
      old_entry = v.as_table();
      if (old_entry != nullptr && has_own_header(*old_entry, k, text, at)) {
        insert_at = at.line_begin(at.at(old_entry->source().begin));
        in_place = true;
      }
    }
    if (!insert_at) {
      for (auto&& [k, v] : *root) {
        if (k.str() == "mcp_servers") walk.last_section_end(*v.as_table(), k, old_entry, insert_at);
      }
    }
  }
  if (!insert_at) insert_at = text.size();
  const std::string eol = line_break_of(text);
  std::string section = "[mcp_servers." + std::string(kSpeechServerName) + "]" + eol;
  section += "command = " + toml_basic_string(command) + eol;
  section += "args = [";
  for (std::size_t i = 0; i < args.size(); ++i) section += (i ? ", " : "") + toml_basic_string(args[i]);
  section += "]" + eol;
  std::string edited = splice(text, merged(std::move(cuts)), insert_at, section, in_place);

  // Written only when it reads back as exactly the change intended.
  const std::string unsafe = std::string(kFile) + " could not be edited safely; nothing was changed";
  auto again = parse(edited);
  if (!again) return make_error(unsafe);
  const toml::table* entry = entry_node(*again) ? entry_node(*again)->as_table() : nullptr;
  toml::array wanted_args;
  for (const std::string& a : args) wanted_args.push_back(a);
  // The size check proves that nothing of the old entry is left, such as an env sub-table that was
  // written elsewhere in the file.
  const bool exact = entry != nullptr && entry->size() == 2 && entry->get("command") &&
                     entry->get("command")->value<std::string>() == std::string(command) &&
                     entry->get_as<toml::array>("args") && *entry->get_as<toml::array>("args") == wanted_args;
  // If the original had no mcp_servers, the edit created one, and it is dropped from the new tree
  // before comparing. If the original had one, even with just this entry in it, it stays on both
  // sides.
  if (!exact || without_entry(*again, servers == nullptr) != without_entry(*root, false)) return make_error(unsafe);
  return edited;
}

// Text without the entry comes back unchanged, so removing twice does no harm. Text that does not
// parse is an error even if it never mentions the server.
Result<std::string> codex_text_without_entry(std::string_view text) {
  auto root = parse(text);
  if (!root) return make_error(root.error());
  const toml::table* servers = root->get_as<toml::table>("mcp_servers");
  if (servers == nullptr || servers->get(kSpeechServerName) == nullptr) return std::string(text);
  const Offsets at(text);
  const Walker walk{text, at};
  std::vector<Span> cuts;
  for (auto&& [k, v] : *servers) {
    if (k.str() != kSpeechServerName) continue;
    if (!servers->is_inline()) {
      walk.member_spans(k, v, cuts);
      continue;
    }
    // One member of a one-line table: the member and one comma beside it.
    std::size_t begin = at.at(k.source().begin);
    std::size_t end = at.at(v.source().end);
    std::size_t after = end;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    // Takes the comma after the member, or the one before it if the member is last. Cutting s from
    // "{ a = 1, s = 2 }" leaves "{ a = 1 }", and cutting a leaves "{ s = 2 }".
    if (after < text.size() && text[after] == ',') {
      ++after;
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
      end = after;
    } else {
      std::size_t before = begin;
      while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
      if (before > 0 && text[before - 1] == ',') begin = before - 1;
    }
    cuts.push_back({begin, end});
  }
  std::string edited = splice(text, merged(std::move(cuts)), std::nullopt, "");
  auto again = parse(edited);
  // A servers table that only our section's header made is gone with it.
  const bool servers_gone = again && again->get("mcp_servers") == nullptr;
  // For a file holding just our section, the edited text has no mcp_servers while the original
  // tree keeps an empty one, so servers_gone drops it before comparing. With a separate
  // "[mcp_servers]" header, the empty table remains on both sides.
  if (!again || entry_node(*again) != nullptr || without_entry(*again, false) != without_entry(*root, servers_gone)) {
    return make_error(std::string(kFile) + " could not be edited safely; nothing was changed");
  }
  return edited;
}

}  // namespace pebbbblers
