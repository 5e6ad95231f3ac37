/*
 * Checks the MCP server at two levels: `handle_mcp_request` is called directly for single
 * requests, and the server loop is run on real input and output. Most loop tests start the
 * executable with "mcp" and compare its output byte for byte, while the read error test calls
 * `run_mcp_server` in this process on a pseudo-terminal. Together they pin which messages get an
 * answer, how long a line may be, and how the loop ends on end of input, a read error or a closed
 * stream.
 */
#include "ipc/mcp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <fstream>
#include <sstream>

#include "client_support.hpp"
#include "ipc/json_text.hpp"

namespace pebbbblers {
namespace {

using json = nlohmann::ordered_json;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// callers have to check for that.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/fixtures/mcp/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The two bracketed results are not valid JSON, so they cannot be mistaken for a real response.
std::string answer(std::string_view request) {
  auto parsed = parse_json_value(request);
  if (!parsed) return "(unparsable)";
  auto response = handle_mcp_request(*parsed);
  return response ? compact_json(*response) : "(none)";
}

TEST(McpTexts, HaveTheirExactLengths) {
  EXPECT_EQ(kMcpInstructions.size(), 932u);
  EXPECT_EQ(kSayDescription.size(), 302u);
  EXPECT_EQ(kMcpInstructions.back(), '.');
  // Seven newlines and a final full stop mean eight lines with no trailing newline.
  EXPECT_EQ(std::count(kMcpInstructions.begin(), kMcpInstructions.end(), '\n'), 7);
}

// Having an id decides whether there is an answer: a null id counts, a missing one does not, and
// an array gets none even if its element has an id. A method or tool name that is not a string is
// treated as empty, hence the messages that end in a space. The codes are those of JSON-RPC:
// -32601 for an unknown method, -32602 for bad parameters.
TEST(McpRequest, AnswersOnlyObjectsWithAnId) {
  struct Case {
    const char* request;
    const char* response;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "(none)"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "(none)"},
      {R"("ping")", "(none)"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"say","arguments":{"text":"hi"}}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"ok"}]}})"},
      {R"({"id":7,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"unknown method resources/list"}})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"Say"}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"unknown tool Say"}})"},
      {R"({"id":7,"method":"tools/call","params":{"name":3}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"unknown tool "}})"},
      {R"({"id":7,"method":"tools/call","params":"say"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"unknown tool "}})"},
      {R"({"id":"x","method":1})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"unknown method "}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.request), c.response) << c.request;
}

// A version the server knows is echoed back. An unknown one, a number, or no version at all gets
// 2025-06-18.
TEST(McpRequest, NegotiatesTheProtocolVersion) {
  struct Case {
    const char* params;
    const char* version;
  };
  const Case cases[] = {{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
                        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
                        {R"({"protocolVersion":20241105})", "2025-06-18"},
                        {R"({})", "2025-06-18"},
                        {R"(null)", "2025-06-18"}};
  for (const Case& c : cases) {
    // `params` is pasted in as raw JSON, which lets a case pass null or an object of any shape.
    auto response = handle_mcp_request(json::parse(std::string(R"({"id":1,"method":"initialize","params":)") +
                                                   c.params + "}"));
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["result"]["protocolVersion"], c.version) << c.params;
    EXPECT_EQ((*response)["result"]["instructions"], kMcpInstructions);
  }
}

// A fixed environment keeps the result independent of the user's own home folder and variables.
std::vector<std::string> mcp_env() { return {"HOME=/nonexistent", "PATH=/usr/bin:/bin"}; }

// A whole session through the real executable, answered byte for byte.
TEST(McpServer, ScriptedSessionByteForByte) {
  std::string input = read_fixture("session.in");
  std::string expected = read_fixture("session.out");
  // Without this, a missing fixture would give the server no input and the comparison would say
  // little.
  ASSERT_FALSE(input.empty());
  auto plain = testing::run_program(PEBBBBLERS_EXE, {"mcp"}, mcp_env(), input);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, expected);
  EXPECT_EQ(plain.err, "");
  // Covers both spellings, a separate value and one joined with "=". Neither option may change the
  // output.
  auto with_options =
      testing::run_program(PEBBBBLERS_EXE, {"mcp", "--config-dir", "/x", "--app-dir=/y"}, mcp_env(), input);
  EXPECT_EQ(with_options.status, 0);
  EXPECT_EQ(with_options.out, expected);
}

TEST(McpServer, SkipsALineOverTheLimitWhole) {
  // `kMcpReadLimit` is 1,048,577 and includes the newline. The first line has 1,048,576 bytes
  // before its newline and just fits. The second has 1,048,577 bytes before its tail, a complete
  // request with id 2, which would be answered if the server cut the line and read on from there.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                           "\n";
  // Exactly at the limit: 1,048,576 bytes (spaces after a request) plus the newline.
  std::string at_limit = ping + std::string(kMcpReadLimit - 1 - ping.size(), ' ') + "\n";
  // One byte more before the newline: skipped whole, with its tail.
  std::string over = ping + std::string(kMcpReadLimit - ping.size(), ' ') + "{\"id\":2,\"method\":\"ping\"}\n";
  // A last line of 1,048,576 bytes without a newline.
  std::string last = ping + std::string(kMcpReadLimit - 1 - ping.size(), ' ');
  auto run = testing::run_program(PEBBBBLERS_EXE, {"mcp"}, mcp_env(), at_limit + over + ping + "\n" + last);
  EXPECT_EQ(run.status, 0);
  // The three answers belong to the line at the limit, the plain ping after the skipped line, and
  // the last line, which counts although no newline ends it.
  EXPECT_EQ(run.out, pong + pong + pong);
}

// Each answer is out before the next request is read: the agent waits for
// it with the pipe still open.
TEST(McpServer, AnswersEachRequestBeforeReadingTheNext) {
  int in[2], out[2];
  // Close-on-exec drops the child's copies of all four pipe ends, while `dup2` leaves descriptors
  // 0 and 1 open. If the child kept a write end of its own input, closing ours would never give it
  // end of input.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    char* argv[] = {const_cast<char*>(PEBBBBLERS_EXE), const_cast<char*>("mcp"), nullptr};
    char* envp[] = {nullptr};
    ::execve(PEBBBBLERS_EXE, argv, envp);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  auto read_line = [&]() {
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Reads one byte at a time so that nothing after the newline is consumed. A wait of 20 seconds
    // without data ends the read, and the partial line then fails the comparison instead of
    // hanging the test.
    while (::poll(&p, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  };
  for (int id = 1; id <= 3; ++id) {
    std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
    ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})" + "\n");
  }
  ::close(in[1]);
  EXPECT_EQ(read_line(), "");  // end of input ends the server
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An empty read can also mean a timeout, so the exit status confirms that the server really
  // ended, and ended well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
}

// A read error ends the server at once: a line it was in the middle of is
// not answered, while the whole lines read before it are.
TEST(McpServer, ReadErrorDropsTheLineItCut) {
  // A terminal's controller side reads what was written on the other side,
  // then fails with EIO once that side is closed.
  int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(::grantpt(controller), 0);
  ASSERT_EQ(::unlockpt(controller), 0);
  int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    ::close(controller);
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  // Raw mode turns off output processing, which would otherwise turn the newline into a carriage
  // return and a newline.
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
  // The second request is complete JSON but has no newline. At a normal end of input such a line
  // is answered; here the read error must drop it.
  const std::string input = R"({"id":1,"method":"ping"})"
                            "\n"
                            R"({"id":2,"method":"ping"})";
  ASSERT_EQ(::write(terminal, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(terminal);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Runs to its end before anything reads the pipe, which works because the single short answer
  // fits in the pipe's buffer.
  run_mcp_server(controller, out[1]);
  ::close(out[1]);
  ::close(controller);
  // The loop ends at end of file, which needs the write end closed beforehand.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(got, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                 "\n");
}

// Empty input and a closed standard input both end with status 0 and no output.
TEST(McpServer, EndsQuietlyWithoutInput) {
  auto empty = testing::run_program(PEBBBBLERS_EXE, {"mcp"}, mcp_env(), "");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  auto closed = testing::run_program(PEBBBBLERS_EXE, {"mcp"}, mcp_env(), "", {.close_stdin = true});
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out + closed.err, "");
  // A closed standard output swallows the answers; the server still ends well.
  auto no_out = testing::run_program(PEBBBBLERS_EXE, {"mcp"}, mcp_env(), R"({"id":1,"method":"ping"})"
                                                                        "\n",
                                     {.close_stdout = true});
  EXPECT_EQ(no_out.status, 0);
  EXPECT_EQ(no_out.err, "");
}

}  // namespace
}  // namespace pebbbblers
