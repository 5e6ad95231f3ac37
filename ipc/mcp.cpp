#include "ipc/mcp.hpp"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fd.hpp"
#include "core/json_members.hpp"
#include "ipc/json_text.hpp"

namespace pebbbblers {

const std::string_view kMcpInstructions =
    "You have a pebbler: a small character on the user's screen with a speech bubble. The say tool puts a short "
    "line in that bubble. Use it sparingly \u2014 when you ask the user something, when you finish, or when you "
    "are stuck \u2014 and send it in the same response as your next tool call, never on its own, except right "
    "before asking the user something.\n"
    "\n"
    "Lines may use effects, sparingly too: most lines have none. Tag the words that carry the feeling, never a "
    "whole line. A line may mix several effects, and <bold> may wrap a moving one: \"This is "
    "<bold><shake>urgent</shake></bold>.\"\n"
    "- <wave> for a greeting or good news: \"<wave>Done</wave> \u2014 the tests pass.\"\n"
    "- <bounce> for excitement: \"Found the <bounce>bug</bounce>!\"\n"
    "- <shake> for a problem or an urgent question: \"The build is <shake>broken</shake>.\"\n"
    "- <bold> for the one word the user must not miss: \"Merge <bold>after</bold> the release.\"\n"
    "Plain words only: no markdown, no emoji.";

const std::string_view kSayDescription =
    "Put a short line (at most 140 characters) in your pebbler's speech bubble on the user's screen. Use "
    "sparingly, alongside your next tool call. Words may be wrapped in <wave>, <bounce>, <shake> or <bold>, and "
    "<bold> may wrap one of the others; most lines should have none, and no tag covers a whole line.";

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

using json::member;

std::string string_at(const Json& request, const char* outer, const char* inner) {
  const Json* params = member(request, outer);
  const Json* value = params ? member(*params, inner) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

Json initialize_result(const Json& request) {
  std::string asked = string_at(request, "params", "protocolVersion");
  std::string_view version = kProtocolVersions[0];
  for (std::string_view known : kProtocolVersions) {
    if (asked == known) version = known;
  }
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = {{"tools", Json::object()}};
  result["serverInfo"] = {{"name", "pebblers-overlay"}, {"version", "0.1.0"}};
  result["instructions"] = kMcpInstructions;
  return result;
}

Json tool_list() {
  Json text = Json::object();
  text["type"] = "string";
  text["maxLength"] = 140;
  text["description"] = "The line, with any tagged words.";
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = {{"text", std::move(text)}};
  schema["required"] = Json::array({"text"});
  Json tool = Json::object();
  tool["name"] = "say";
  tool["description"] = kSayDescription;
  tool["inputSchema"] = std::move(schema);
  return {{"tools", Json::array({std::move(tool)})}};
}

Json error_object(int code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  return error;
}

// Standard input as lines, each read capped at `kMcpReadLimit` bytes.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Status { Line, End };

  // The next piece: the bytes up to and including a newline, or the capped
  // amount, or what was left at end of input.
  Status next(std::string& out) {
    out.clear();
    while (true) {
      size_t nl = buffer_.find('\n', start_);
      size_t have = buffer_.size() - start_;
      if (nl != std::string::npos && nl - start_ + 1 <= kMcpReadLimit) return take(out, nl - start_ + 1);
      if (have >= kMcpReadLimit) return take(out, kMcpReadLimit);
      // A read error ends the server; the line it cut short is not taken.
      if (failed_) return Status::End;
      if (eof_) return have > 0 ? take(out, have) : Status::End;
      fill();
    }
  }

 private:
  Status take(std::string& out, size_t n) {
    out.assign(buffer_, start_, n);
    start_ += n;
    return Status::Line;
  }

  void fill() {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    char chunk[65536];
    while (true) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed_ = true;
        return;
      }
      if (n == 0) {
        eof_ = true;
        return;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
      return;
    }
  }

  int fd_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace

std::optional<Json> handle_mcp_request(const Json& request) {
  const Json* id = member(request, "id");
  if (id == nullptr) return std::nullopt;
  const Json* method_value = member(request, "method");
  std::string method = method_value && method_value->is_string() ? method_value->get<std::string>() : "";

  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = *id;
  if (method == "ping") {
    response["result"] = Json::object();
  } else if (method == "initialize") {
    response["result"] = initialize_result(request);
  } else if (method == "tools/list") {
    response["result"] = tool_list();
  } else if (method == "tools/call") {
    std::string name = string_at(request, "params", "name");
    if (name == "say") {
      Json content = Json::object();
      content["type"] = "text";
      content["text"] = "ok";
      response["result"] = {{"content", Json::array({std::move(content)})}};
    } else {
      response["error"] = error_object(-32602, "unknown tool " + name);
    }
  } else {
    response["error"] = error_object(-32601, "unknown method " + method);
  }
  return response;
}

void run_mcp_server(int in_fd, int out_fd) {
  LineReader reader(in_fd);
  std::string line;
  bool skipping = false;  // inside a line that was too long
  while (reader.next(line) == LineReader::Status::Line) {
    bool complete = !line.empty() && line.back() == '\n';
    if (skipping) {
      skipping = !complete;
      continue;
    }
    if (line.size() == kMcpReadLimit && !complete) {
      skipping = true;
      continue;
    }
    std::optional<Json> request = parse_json_value(line);
    if (!request) continue;
    std::optional<Json> response = handle_mcp_request(*request);
    if (!response) continue;
    std::string out = compact_json(*response);
    out.push_back('\n');
    (void)write_all(out_fd, out);
  }
}

}  // namespace pebbbblers
