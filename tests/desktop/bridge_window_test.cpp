// A real window on a built-in page, reached through the bridge.
#include <nlohmann/json.hpp>

#include "tests/desktop/desktop_harness.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using json = nlohmann::ordered_json;

json after_prefix(const std::string& title, const std::string& prefix) {
  if (title.rfind(prefix, 0) != 0) return json();
  return json::parse(title.substr(prefix.size()), nullptr, false);
}

TEST_F(DesktopTest, OverlayRoundTripsCommandsAndEvents) {
  run([](GtkShell& shell, StubDispatcher& stub) {
    stub.snapshot = {{"pebblers", json::array({{{"sessionId", "s1"}, {"project", "a<b>&\"c\u2028"}}})}};
    ASSERT_TRUE(shell.create_window(overlay_spec("overlay-1", "/roundtrip")).ok());
    std::string title = wait_for_title(shell, "overlay-1", "ready:");
    json got = after_prefix(title, "ready:");
    ASSERT_TRUE(got.is_object()) << title;
    EXPECT_EQ(got["snapshot"]["ok"], stub.snapshot);
    EXPECT_EQ(got["answer"]["ok"], true);
    // Refused before dispatch, as text, in our words; unknown names alike.
    EXPECT_EQ(got["refused"]["type"], "string");
    EXPECT_EQ(got["refused"]["error"], "the command list_settings is not allowed in the window overlay-1");
    EXPECT_EQ(got["unknown"]["error"], "the command no_such_command is not allowed in the window overlay-1");
    EXPECT_EQ(got["later"]["ok"], false);
    EXPECT_EQ(got["dropped"]["error"], "the command ended without an answer");

    std::vector<CommandCall> calls = stub.seen();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].command, "get_snapshot");
    EXPECT_EQ(calls[1].command, "answer_ask");
    EXPECT_EQ(calls[1].label, "overlay-1");
    EXPECT_EQ(calls[1].args, json::parse(R"({"askId":1,"reply":{"decision":"deny"}})"));

    // An event for another label, and one to all that nobody here listens
    // to under that name, change nothing; then one for this window arrives.
    EXPECT_FALSE(shell.emit_to("overlay-2", "pebblers://snapshot", json::object()).ok());
    ASSERT_TRUE(shell.emit_to_all("pebblers://snapshot", json{{"wrong", true}}).ok());
    json payload = {{"pebblers", json::array({{{"sessionId", "s2"}, {"bubble", "rm -rf \"$HOME\" </script>"}}})}};
    ASSERT_TRUE(shell.emit_to("overlay-1", "pebblers://snapshot", payload).ok());
    title = wait_for_title(shell, "overlay-1", "event:");
    EXPECT_EQ(after_prefix(title, "event:"), payload) << title;

    ASSERT_TRUE(shell.emit_to_all("app-wide", json{{"n", 7}}).ok());
    title = wait_for_title(shell, "overlay-1", "all:");
    EXPECT_EQ(after_prefix(title, "all:"), (json{{"n", 7}})) << title;
  });
}

TEST_F(DesktopTest, UnmatchedLabelIsRefusedEveryCommand) {
  run([](GtkShell& shell, StubDispatcher& stub) {
    std::string commands;
    for (const CommandGrant& g : make_app_config().grants) commands += (commands.empty() ? "" : ",") + g.command;
    ASSERT_TRUE(shell.create_window(plain_spec("settings2", "/refused?commands=" + commands)).ok());
    std::string title = wait_for_title(shell, "settings2", "done:");
    json got = after_prefix(title, "done:");
    ASSERT_TRUE(got.is_object()) << title;
    EXPECT_EQ(got["passed"], json::array());
    EXPECT_EQ(got["notText"], json::array());
    EXPECT_EQ(got["errors"], json::parse(R"({"the command {} is not allowed in the window settings2": 28,
        "the window settings2 may not use listen": 1, "the window settings2 may not use emit": 1,
        "the window settings2 may not use menu": 1})"));
    EXPECT_TRUE(stub.seen().empty());
  });
}

TEST_F(DesktopTest, SettingsWindowGetsOnlyItsOwnCommands) {
  run([](GtkShell& shell, StubDispatcher& stub) {
    ASSERT_TRUE(
        shell.create_window(plain_spec("settings", "/refused?commands=get_snapshot,answer_ask,click_pebbler,simulate"))
            .ok());
    json got = after_prefix(wait_for_title(shell, "settings", "done:"), "done:");
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["passed"], json::parse(R"J(["get_snapshot", "(listen)", "(emit)", "(menu)"])J"));
    EXPECT_EQ(got["errors"], json::parse(R"({"the command {} is not allowed in the window settings": 3})"));
    std::vector<CommandCall> calls = stub.seen();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].label, "settings");
  });
}

TEST_F(DesktopTest, NavigationStaysOnTheBuiltInPages) {
  run([](GtkShell& shell, StubDispatcher&) {
    const char* targets[] = {"file:///etc/passwd", "https://example.com/", "data:text/html,<p>x</p>",
                             "pebblers://elsewhere/roundtrip", "about:blank"};
    int n = 0;
    for (const char* to : targets) {
      std::string label = "main-" + std::to_string(++n);
      std::string escaped;
      for (char c : std::string(to)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
          escaped.push_back(c);
        } else {
          char buf[4];
          std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
          escaped += buf;
        }
      }
      ASSERT_TRUE(shell.create_window(plain_spec(label, "/navigate?to=" + escaped)).ok());
      EXPECT_EQ(wait_for_title(shell, label, "loaded:"), "loaded:no-window") << to;
      EXPECT_EQ(wait_for_title(shell, label, "stayed"), "stayed") << to;
      std::string uri = shell.page_uri(label).value_or("");
      EXPECT_EQ(uri.rfind("pebblers://localhost/navigate", 0), 0u) << to << " -> " << uri;
      ASSERT_TRUE(shell.close_window(label).ok());
    }
    EXPECT_TRUE(wait_until([&] { return shell.window_labels().empty(); }));
  });
}

TEST_F(DesktopTest, WrongScriptHashStopsThePageBooting) {
  PageSet tampered = pebbbblers_test_pages;
  tampered.start_script_hash = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  run(
      [](GtkShell& shell, StubDispatcher& stub) {
        ASSERT_TRUE(shell.create_window(plain_spec("main", "/boot")).ok());
        // The page itself loads (its title is in the markup) but its one
        // script is refused, so nothing ever calls the app.
        EXPECT_EQ(wait_for_title(shell, "main", "fixture"), "fixture");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(shell.page_title("main").value_or(""), "fixture");
        EXPECT_TRUE(stub.seen().empty());
      },
      tampered);
  run([](GtkShell& shell, StubDispatcher& stub) {
    ASSERT_TRUE(shell.create_window(plain_spec("main", "/boot")).ok());
    EXPECT_EQ(wait_for_title(shell, "main", "booted"), "booted");
    EXPECT_EQ(stub.seen().size(), 1u);
  });
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
