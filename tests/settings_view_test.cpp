// The settings overview: key order, connection states, monitors and display
// choices, and the one failure (a path that is not UTF-8).
#include "app/setups/settings_view.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::TempFolder;
using setups_test::write_text;
namespace fs = std::filesystem;

// A whole environment for one test: a scratch home with a Claude and a Codex folder, a registry,
// preferences and stubs for the outside queries. The path members are initialised in declaration
// order and build on each other, so tmp must stay before root, root before home, and home before
// the agent folders.
struct View {
  TempFolder tmp;
  // canonical() resolves links in the temporary path and needs the folder to exist already. The
  // paths the tests expect are built from this resolved form.
  std::string root = fs::canonical(tmp.path).string();
  std::string home = root + "/home";
  std::string claude = home + "/.claude";
  std::string codex = home + "/.codex";
  std::string app_dir = root + "/xdg/dev.vombat.pebbbblers";
  // Remembers whether the variable existed at all, since unset and empty are different states to
  // restore.
  std::optional<std::string> old_xdg;
  Guarded<Registry> registry{"registry", Registry{}};
  Guarded<Prefs> prefs{"prefs", Prefs{}};
  std::vector<MonitorInfo> monitors;
  SettingsViewSources sources;

  // The environment belongs to the whole process, so the old value is saved before it is
  // redirected, and the destructor puts it back. The redirection comes before make_registry, so a
  // lookup of the variable from there on sees the scratch folder.
  View() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) old_xdg = v;
    ::setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    fs::create_directories(claude + "/projects");
    fs::create_directories(codex);
    write_text(codex + "/config.toml", "");
    fs::create_directories(app_dir);
    Registry r = make_registry(home, std::nullopt);
    // Replaces whatever folder make_registry settled on, so that the defaults file is looked for
    // under the scratch root.
    r.config_dir = app_dir;
    *registry.lock() = std::move(r);
    sources.program = [] { return std::string("/usr/bin/pebbbblers"); };
    // Claude succeeds and Codex fails, so one view shows both a status word and an install error.
    sources.hook_status = [](const Setup& s, const std::string&) -> Result<std::string> {
      if (s.agent == AgentKind::Codex) return make_error("hooks.json is not valid JSON");
      return std::string("connected");
    };
    sources.speech_status = [](const Setup& s, const std::string&, const std::string&,
                               const std::string&) -> Result<std::string> {
      if (s.agent == AgentKind::Codex) return make_error("config.toml cannot be read");
      return std::string("foreign");
    };
    // Reads the member at call time, so a test may fill monitors after construction. The lambda
    // holds this, so the View must stay where it was built.
    sources.monitors = [this]() -> Result<std::vector<MonitorInfo>> { return monitors; };
    sources.autostart_enabled = [] { return true; };
  }
  ~View() {
    if (old_xdg) ::setenv("XDG_CONFIG_HOME", old_xdg->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  // gtest evaluates the streamed part on failure, so error() is not asked of a successful result.
  // After a failure the caller gets a null JSON value and its own checks run on that.
  ordered_json view() {
    Result<std::string> text = list_settings(registry, prefs, sources);
    EXPECT_TRUE(text.ok()) << text.error();
    return text ? ordered_json::parse(*text) : ordered_json();
  }
};

MonitorInfo monitor(std::optional<std::string> name, std::int32_t x, bool primary) {
  MonitorInfo m;
  m.name = std::move(name);
  m.geometry = {x, 0, 1920, 1080};
  m.work_area = m.geometry;
  m.primary = primary;
  return m;
}

// ordered_json iterates in the order of the text, so the result shows the order in which the keys
// were written; the plain json type would sort them and hide a mistake.
std::vector<std::string> keys_of(const ordered_json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SettingsView, KeysInOrderAndConnectionStatesPerSetup) {
  View v;
  // "huge" is not a size, so the setup gets one warning, while the good colour beside it still
  // reaches the patch.
  write_text(v.claude + "/pebblers.json", R"({"pebbler": {"color": "#112233", "size": "huge"}})");
  ordered_json view = v.view();
  EXPECT_EQ(keys_of(view), (std::vector<std::string>{"setups", "projects", "binary", "autostart", "paranoid",
                                                     "hasDebugPanel", "diskAccess", "screens", "screen",
                                                     "assignments", "defaults"}));
  ASSERT_EQ(view["setups"].size(), 2u);
  const ordered_json& claude = view["setups"][0];
  EXPECT_EQ(keys_of(claude), (std::vector<std::string>{"configDir", "agent", "profile", "patch", "warnings", "error",
                                                       "index", "status", "installError", "speechStatus"}));
  EXPECT_EQ(claude["configDir"], v.claude);
  EXPECT_EQ(claude["agent"], "claude-code");
  EXPECT_EQ(claude["patch"].dump(), R"({"color":"#112233"})");
  EXPECT_EQ(claude["warnings"].size(), 1u);
  EXPECT_EQ(claude["status"], "connected");
  EXPECT_TRUE(claude["installError"].is_null());
  EXPECT_EQ(claude["speechStatus"], "foreign");
  const ordered_json& codex = view["setups"][1];
  EXPECT_EQ(codex["agent"], "codex");
  // A failed hook check leaves the setup in the list: the status falls back to notConnected and
  // the message goes to installError. A failed speech check gives the same word but its message is
  // not among the keys of the entry.
  EXPECT_EQ(codex["status"], "notConnected");
  EXPECT_EQ(codex["installError"], "hooks.json is not valid JSON");
  EXPECT_EQ(codex["speechStatus"], "notConnected");
  EXPECT_EQ(view["binary"], "/usr/bin/pebbbblers");
  EXPECT_EQ(view["autostart"], true);
  EXPECT_EQ(view["paranoid"], false);
  EXPECT_EQ(view["hasDebugPanel"], false);
  EXPECT_EQ(view["diskAccess"], "unsupported");
  EXPECT_TRUE(view["screen"].is_null());
  EXPECT_EQ(view["assignments"].dump(), "{}");
  // No defaults.json was written, and that is not an error: the path is still given, with an empty
  // patch and a null error.
  EXPECT_EQ(view["defaults"].dump(),
            ordered_json({{"file", v.app_dir + "/defaults.json"}, {"patch", ordered_json::object()},
                          {"warnings", ordered_json::array()}, {"error", nullptr}})
                .dump());
}

TEST(SettingsView, ScreensPrimaryAndDisplayChoices) {
  View v;
  // "Monitor #1" is treated as no real name: it comes out as a null name, stays as the token, and
  // leaves the first part of the key empty. A key is name, size and position, as in
  // "DP-2|1920x1080|1920,0".
  v.monitors = {monitor("Monitor #1", 0, false), monitor("DP-2", 1920, true)};
  Display gone{"HDMI-9", "HDMI-9", 800, 600, 0, 0};
  {
    auto p = v.prefs.lock();
    p->screen = Stored(gone);
    p->screens[v.claude] = Stored(std::string("DP-2"));
    p->paranoid = true;
  }
  ordered_json view = v.view();
  ASSERT_EQ(view["screens"].size(), 2u);
  const ordered_json& first = view["screens"][0];
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"primary", "width", "height", "x", "y", "display", "key", "about"}));
  EXPECT_EQ(first["primary"], false);
  EXPECT_TRUE(first["display"]["name"].is_null());
  EXPECT_EQ(first["display"]["token"], "Monitor #1");
  EXPECT_EQ(first["key"], "|1920x1080|0,0");
  EXPECT_TRUE(first["about"].is_null());
  EXPECT_EQ(view["screens"][1]["primary"], true);
  EXPECT_EQ(view["screens"][1]["key"], "DP-2|1920x1080|1920,0");
  // A saved choice that matches nothing still shows its own key.
  EXPECT_EQ(view["screen"], "HDMI-9|800x600|0,0");
  // This choice was saved as a bare name. It matches the second monitor, so it is shown with that
  // monitor's full key.
  EXPECT_EQ(view["assignments"][v.claude], "DP-2|1920x1080|1920,0");
  EXPECT_EQ(view["paranoid"], true);
}

TEST(SettingsView, NoConfigurationFolderAndFailedQueries) {
  // Three sources are missing or failing at once, yet the view must still succeed: a missing
  // folder gives an empty file name, a failed monitor query an empty list, and an unset autostart
  // callback false.
  View v;
  v.registry.lock()->config_dir.reset();
  v.sources.monitors = []() -> Result<std::vector<MonitorInfo>> { return make_error("no display"); };
  v.sources.autostart_enabled = nullptr;
  ordered_json view = v.view();
  EXPECT_EQ(view["defaults"]["file"], "");
  EXPECT_EQ(view["defaults"]["patch"].dump(), "{}");
  EXPECT_EQ(view["screens"].dump(), "[]");
  EXPECT_EQ(view["autostart"], false);
}

TEST(SettingsView, AFolderThatIsNotUtf8FailsTheCommand) {
  View v;
  // The byte 0xFF cannot occur in UTF-8, though a Linux file name may contain it. JSON text cannot
  // carry such a path, so the whole command fails instead of altering it.
  std::string odd = v.home + "/bad\xff";
  fs::create_directories(odd);
  v.registry.lock()->added_setups.push_back(odd);
  Result<std::string> text = list_settings(v.registry, v.prefs, v.sources);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace pebbbblers
