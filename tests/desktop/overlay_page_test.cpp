// The overlay page of the built-in pages in a real overlay window under
// Xvfb, fed by real `pebbbblers hook` processes through the real intake:
// a dangerous permission request shows its panel, a pointer that rests on
// Allow or Deny past the press guard answers it, and a two-question
// AskUserQuestion answered by clicks gives the hook its merged input.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/intake/start.hpp"
#include "app/overlay/broadcaster.hpp"
#include "app/overlay/supervisor.hpp"
#include "app/tick.hpp"
#include "core/asks.hpp"
#include "core/clock.hpp"
#include "tests/desktop/desktop_harness.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_real_pages;
}

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

const char* const kSession = "5c1e2b7a-0d44-4a3e-9f61-2b8c8e7d9a10";

// The app's own dispatcher, with a record of what the page asked of it.
class OverlayCommands : public CommandDispatcher {
 public:
  OverlayCommands(Shell& shell, OverlayStates states, SharedAppState app)
      : app_(DispatcherDeps{std::move(app), &shell, std::move(states), nullptr, {}, {}}) {}

  void dispatch(const CommandCall& call, CommandReply reply) override {
    {
      std::lock_guard<std::mutex> g(m_);
      calls_.push_back(call);
    }
    app_.dispatch(call, std::move(reply));
  }

  std::vector<CommandCall> seen() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }

  // The last hit boxes the page sent.
  std::vector<Rect> boxes() {
    std::vector<Rect> out;
    for (const CommandCall& call : seen()) {
      if (call.command != "set_hit_boxes") continue;
      auto rects = decode_rects(call.args["rects"]);
      if (rects.ok()) out = *rects;
    }
    return out;
  }

 private:
  AppDispatcher app_;
  std::mutex m_;
  std::vector<CommandCall> calls_;
};

// The app's worker loops, owned by the test so they stop before the shell goes.
class Loops {
 public:
  Loops(Shell& shell, const OverlayStates& states, SharedAppState app) {
    threads_.emplace_back([this, &shell, states, app] {
      OverlaySupervisor supervisor({&shell, states, app});
      while (!stop_) {
        std::this_thread::sleep_for(kSupervisorPause);
        supervisor.guarded_pass(OverlaySupervisor::Clock::now());
      }
    });
    threads_.emplace_back([this, app] {
      TickState tick;
      while (!stop_) {
        std::this_thread::sleep_for(kTickPeriod);
        guarded_tick_pass(*app, tick, wall_ms(), std::chrono::steady_clock::now());
      }
    });
  }
  ~Loops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(name + "[=:] *([^\\n]*)"))) return m[1];
  return "";
}

struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
};

Placed placed(unsigned long xid) {
  const std::string info = run_command("xwininfo -id " + std::to_string(xid));
  auto num = [&](const char* name) { return std::atoi(field(info, name).c_str()); };
  return {num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height")};
}

// One pixel of the screen as "#rrggbb".
std::string pixel_at(int x, int y) {
  const std::string out = run_command("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                      " -depth 8 txt:-");
  std::smatch m;
  if (std::regex_search(out, m, std::regex("#([0-9A-Fa-f]{6})"))) return "#" + std::string(m[1]);
  return out;
}

class Session {
 public:
  explicit Session(std::string home, std::string id = kSession) : home_(std::move(home)), id_(std::move(id)) {}

  ordered_json base(const char* name) const {
    return ordered_json{{"session_id", id_},
                        {"transcript_path", home_ + "/.claude/projects/-w/" + id_ + ".jsonl"},
                        {"cwd", home_ + "/shop-api"},
                        {"permission_mode", "default"},
                        {"hook_event_name", name}};
  }
  // A session that has started and works on a prompt.
  void start() const {
    ordered_json start = base("SessionStart");
    start["source"] = "startup";
    ordered_json prompt = base("UserPromptSubmit");
    prompt["prompt"] = "clean up";
    for (const auto& e : {start, prompt}) {
      EXPECT_EQ(testing_support::HookProcess(home_, e.dump()).finish().status, 0);
    }
  }
  ordered_json bash_request(const std::string& command) const {
    ordered_json e = base("PermissionRequest");
    e["tool_name"] = "Bash";
    e["tool_input"] = {{"command", command}, {"description", "Remove the build output"}};
    return e;
  }
  ordered_json question_request() const {
    ordered_json e = base("PermissionRequest");
    e["tool_name"] = "AskUserQuestion";
    e["tool_input"] = {
        {"questions",
         ordered_json::array(
             {{{"question", "Which parts should the release notes cover?"},
               {"header", "Notes"},
               {"options", ordered_json::array({{{"label", "API"}, {"description", "endpoints that changed"}},
                                                {{"label", "CLI"}},
                                                {{"label", "Docs"}}})},
               {"multiSelect", true}},
              {{"question", "Where should they go?"},
               {"header", "Place"},
               {"options", ordered_json::array({{{"label", "CHANGELOG.md"}}, {{"label", "The release page"}}})},
               {"multiSelect", false}}})}};
    return e;
  }

 private:
  std::string home_;
  std::string id_;
};

// A home folder of the test's own (a short name: the socket's path must fit).
std::string own_home(const std::string& base, const std::string& name) {
  const std::string home = base + "/" + name;
  std::filesystem::create_directories(home);
  return home;
}

std::optional<HookListener> listener_in(const std::string& home) {
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  std::optional<HookListener> listener = open_hook_listener();
  ::setenv("HOME", saved.c_str(), 1);
  return listener;
}

class OverlayPageTest : public DesktopTest {
 protected:
  // Runs the scenario with the app's intake, broadcaster, supervisor and tick
  // on the real pages, the overlay's commands answered by their app parts.
  void with_app(const std::string& name,
                const std::function<void(GtkShell&, OverlayCommands&, const std::string& home)>& scenario) {
    ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
    const std::string home = own_home(home_, name);
    run(
        [&](GtkShell& shell, StubDispatcher&) {
          OverlayStates states = make_overlay_states();
          auto broadcaster = std::make_shared<OverlayBroadcaster>(shell, states);
          SharedAppState app = make_app_state(broadcaster, make_registry(home, std::nullopt));
          app->sessions.lock()->paranoid = paranoid_;
          broadcaster->attach(app);
          auto commands = std::make_shared<OverlayCommands>(shell, states, app);
          ASSERT_TRUE(shell.run_on_main([&] { shell.set_dispatcher(commands); }).ok());
          auto started = start_hook_intake(app, listener_in(home));
          ASSERT_TRUE(started.ok() && *started) << (started.ok() ? "no listener" : started.error());
          Loops loops(shell, states, app);
          scenario(shell, *commands, home);
          if (HasFailure()) {
            for (const CommandCall& c : commands->seen()) {
              std::fprintf(stderr, "page call: %s %s\n", c.command.c_str(), c.args.dump().c_str());
            }
          }
        },
        pebbbblers_real_pages);
  }

  // The overlay's X window once it shows, and the panel's box in it once the
  // page reports one (the only hit box at least 200 px wide) that lies inside
  // the window as it is now placed.
  static std::optional<std::pair<unsigned long, Rect>> panel(GtkShell& shell, OverlayCommands& commands,
                                                            double other_than_height = -1) {
    std::optional<unsigned long> xid;
    if (!wait_until([&] { return (xid = shell.x_window_id("overlay-1")).has_value(); })) return std::nullopt;
    std::optional<Rect> box;
    wait_until([&] {
      box.reset();
      const int height = placed(*xid).height;
      for (const Rect& r : commands.boxes()) {
        if (r.width >= 200 && r.height != other_than_height && r.y >= 0 && r.y + r.height <= height) box = r;
      }
      return box.has_value();
    });
    if (!box) return std::nullopt;
    return std::make_pair(*xid, *box);
  }

  // Rests the pointer on a point of the overlay window past the press guard, then clicks.
  static void click_at(unsigned long xid, double x, double y) {
    const Placed w = placed(xid);
    const std::string at = std::to_string(w.x + static_cast<int>(x)) + " " + std::to_string(w.y + static_cast<int>(y));
    run_command("xdotool mousemove " + at);
    std::this_thread::sleep_for(700ms);
    run_command("xdotool mousemove " + at + " click 1");
  }

  // Waits until the panel's top right corner has been painted (the window
  // shows black until the page draws at its new size), then keeps a screenshot.
  static bool shows_panel(unsigned long xid, const Rect& box, const std::string& name) {
    const Placed w = placed(xid);
    const bool drawn = wait_until([&] {
      return pixel_at(w.x + static_cast<int>(box.x + box.width - 20), w.y + static_cast<int>(box.y + 16)) != "#000000";
    }, 10s);
    // Software rendering under Xvfb can take a moment more to lay out the rest.
    std::this_thread::sleep_for(1500ms);
    screenshot(name);
    return drawn;
  }

  static void screenshot(const std::string& name) {
    std::filesystem::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
    run_command("import -window root '" + std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/overlay-" + name + ".png'");
  }

  bool paranoid_ = false;
};

// The centre of the button at `index` of `count` on the panel's last row.
std::pair<double, double> last_row_button(const Rect& panel, int index, int count) {
  const double inner = panel.width - 28;
  const double each = (inner - 8 * (count - 1)) / count;
  return {panel.x + 14 + index * (each + 8) + each / 2, panel.y + panel.height - 10 - 13.5};
}

// The centre of row `row` of `rows` (each 33 px: a 6 px gap and a 27 px button).
std::pair<double, double> row_centre(const Rect& panel, int row, int rows) {
  return {panel.x + panel.width / 2, panel.y + panel.height - 10 - (rows - 1 - row) * 33 - 13.5};
}

TEST_F(OverlayPageTest, ADangerousBashRequestShowsItsPanelAndAllowReachesTheHook) {
  with_app("allow", [](GtkShell& shell, OverlayCommands& commands, const std::string& home) {
    Session session(home);
    session.start();
    const ordered_json request = session.bash_request("rm -rf ./build && sudo rm -rf /var/cache/shop");
    testing_support::HookProcess hook(home, request.dump());
    auto found = panel(shell, commands);
    ASSERT_TRUE(found) << "no panel among the hit boxes";
    auto [xid, box] = *found;
    // Once drawn at the window's new size, the panel's fill is the danger red.
    const Placed w = placed(xid);
    std::string fill;
    EXPECT_TRUE(wait_until([&] {
      fill = pixel_at(w.x + static_cast<int>(box.x + box.width - 20), w.y + static_cast<int>(box.y + 16));
      return fill == "#B5392F";
    }, 10s)) << fill;
    screenshot("danger-panel");

    auto [x, y] = last_row_button(box, 0, 2);
    click_at(xid, x, y);
    auto ended = hook.finish(30s);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out,
              R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
              "\n");
    // The page itself never asks for an unseen allow.
    for (const CommandCall& call : commands.seen()) {
      if (call.command == "answer_ask") EXPECT_EQ(call.args["reply"], ordered_json({{"decision", "allow"}}));
    }
  });
}

// In paranoid mode an Allow stands only under a command shown whole. This
// short one came out a hair wider than measured while the panel was measured
// with the 12 px face scaled; measured with its own face it is shown whole.
TEST_F(OverlayPageTest, InParanoidModeAnAllowStandsOnlyUnderAWholeCommand) {
  paranoid_ = true;
  with_app("paranoid", [](GtkShell& shell, OverlayCommands& commands, const std::string& home) {
    Session session(home);
    session.start();
    testing_support::HookProcess hook(home, session.bash_request("touch allowed.txt").dump());
    auto found = panel(shell, commands);
    ASSERT_TRUE(found);
    auto [xid, box] = *found;
    shows_panel(xid, box, "paranoid-panel");
    const std::string probe =
        "(() => { const t = document.querySelector('.ask-text'); if (!t) return 'none';"
        " const cut = t.scrollHeight > t.clientHeight + 1 || t.scrollWidth > t.clientWidth + 1;"
        " const allow = [...document.querySelectorAll('.ask-button')].some((b) => b.textContent.trim() === 'Allow');"
        " return (cut ? 'cut' : 'whole') + (allow ? ' allow' : ' no-allow'); })()";
    std::string seen;
    // Settled once two looks a second apart agree.
    wait_until([&] {
      Result<std::string> first = shell.evaluate_script("overlay-1", probe);
      std::this_thread::sleep_for(1s);
      Result<std::string> again = shell.evaluate_script("overlay-1", probe);
      seen = again.ok() ? *again : again.error();
      return first.ok() && again.ok() && *first == *again && *again != "\"none\"";
    });
    EXPECT_EQ(seen, "\"whole allow\"");
    auto [x, y] = last_row_button(box, 0, 1);
    if (seen == "\"whole allow\"") std::tie(x, y) = last_row_button(box, 1, 2);
    click_at(xid, x, y);
    EXPECT_EQ(hook.finish(30s).status, 0);
  });
}

TEST_F(OverlayPageTest, DenyOnThePanelReachesTheHook) {
  with_app("deny", [](GtkShell& shell, OverlayCommands& commands, const std::string& home) {
    Session session(home);
    session.start();
    testing_support::HookProcess hook(home, session.bash_request("git push --force origin main").dump());
    auto found = panel(shell, commands);
    ASSERT_TRUE(found);
    auto [xid, box] = *found;
    auto [x, y] = last_row_button(box, 1, 2);
    click_at(xid, x, y);
    auto ended = hook.finish(30s);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out,
              R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
              R"("message":"The user denied this from Pebbbblers."}}})"
              "\n");
  });
}

TEST_F(OverlayPageTest, TwoQuestionsAnsweredByClicksGiveTheMergedInput) {
  with_app("asks", [](GtkShell& shell, OverlayCommands& commands, const std::string& home) {
    Session session(home);
    session.start();
    const ordered_json request = session.question_request();
    testing_support::HookProcess hook(home, request.dump());
    auto found = panel(shell, commands);
    ASSERT_TRUE(found);
    auto [xid, first] = *found;
    EXPECT_TRUE(shows_panel(xid, first, "question-1"));
    // First page: three options, the first described (54 px row), and Next.
    const double bottom = first.y + first.height - 10;
    const double next_y = bottom - 13.5;
    const double docs_y = bottom - 33 - 13.5;
    const double api_y = bottom - 3 * 33 - 24;  // the described row: a 6 px gap and a 48 px button
    click_at(xid, first.x + first.width / 2, api_y);
    click_at(xid, first.x + first.width / 2, docs_y);
    click_at(xid, first.x + first.width / 2, next_y);

    // Second page: a new box once the page has moved on.
    auto second_found = panel(shell, commands, first.height);
    ASSERT_TRUE(second_found) << "the panel did not move on to the second question";
    const Rect second = second_found->second;
    EXPECT_TRUE(shows_panel(xid, second, "question-2"));
    auto [x, y] = row_centre(second, 1, 2);
    click_at(xid, x, y);

    auto ended = hook.finish(30s);
    EXPECT_EQ(ended.status, 0);
    auto expected = hook_output(request, Reply{Decision::Answer, {{0, 2}, {1}}});
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(ended.out, expected->dump() + "\n");
  });
}

// What the panel on screen shows of its text: the drawn glyphs, whether they
// all lie inside the text box (clamp and clip included) and above the first
// row of buttons, and whether Allow is offered.
const char* const kPanelProbe = R"JS((() => {
  const t = document.querySelector('.ask-text');
  if (!t) return null;
  const glyphs = t.querySelector('.glyphs');
  const box = t.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(glyphs);
  const row = document.querySelector('.ask-row');
  const rowTop = row ? row.getBoundingClientRect().top : Infinity;
  // Trembling and shaking glyphs stray up to 3 px; a line cut off lies a whole line out.
  const inside = [...range.getClientRects()].every((r) => r.width === 0 ||
    (r.left >= box.left - 3 && r.right <= box.right + 3 && r.top >= box.top - 3 && r.bottom <= box.bottom + 3 && r.bottom <= rowTop + 3));
  const cut = t.scrollHeight > t.clientHeight + 1 || t.scrollWidth > t.clientWidth + 1;
  const buttons = [...document.querySelectorAll('.ask-button')].map((b) => b.textContent.trim());
  return {
    header: document.querySelector('.ask-header-text').textContent,
    text: glyphs.textContent,
    whole: inside && !cut,
    allow: buttons.includes('Allow'),
    buttons,
    // for the failure message: the text box, its content, its lines, the panel's top and the window
    sizes: [t.clientWidth, t.scrollWidth, t.clientHeight, t.scrollHeight, getComputedStyle(t).getPropertyValue('--lines'),
      Math.round(document.querySelector('.ask').getBoundingClientRect().top), window.innerHeight],
  };
})())JS";

// Presses a button of the panel by its label once the press guard lets it count.
const char* const kPressScript = R"JS((label) => {
  const b = [...document.querySelectorAll('.ask-button')].find((x) => x.textContent.trim().endsWith(label));
  if (b) b.click();
  return !!b;
})JS";

// The probe's answer once two looks a second apart agree and `wanted` takes it;
// else the last answer or error, for the failure message.
std::pair<bool, ordered_json> settled_probe(GtkShell& shell, const std::string& script,
                                            const std::function<bool(const ordered_json&)>& wanted) {
  ordered_json seen;
  const bool settled = wait_until([&] {
    Result<std::string> first = shell.evaluate_script("overlay-1", script);
    std::this_thread::sleep_for(1s);
    Result<std::string> again = shell.evaluate_script("overlay-1", script);
    if (!again.ok()) {
      seen = again.error();
      return false;
    }
    seen = ordered_json::parse(*again, nullptr, false);
    // The page's JSON holds an object's members in no fixed order; where
    // characters stand may change as a subagent walks.
    nlohmann::json a = nlohmann::json::parse(first.ok() ? *first : "", nullptr, false);
    nlohmann::json b = nlohmann::json::parse(*again, nullptr, false);
    for (auto* j : {&a, &b}) {
      if (j->is_object()) j->erase("chars");
    }
    return first.ok() && a == b && seen.is_object() && wanted(seen);
  }, 60s);
  return {settled, seen};
}

// The text without its white space: drawn lines meet without a blank.
std::string collapsed(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), ""); }

// Commands of every length and shape, each asked in turn; the panel must show
// each whole, and show Allow only then.
const std::vector<std::pair<std::string, std::string>> kCommands = {
    {"short", "touch allowed.txt"},
    {"push", "git push origin main"},
    {"forty", "git log --oneline --graph --decorate -20"},
    {"long",
     "find . -name '*.orig' -o -name '*.rej' -print0 | xargs -0 rm -f && git clean -fdx && git reset --hard "
     "origin/main && git submodule update --init --recursive && npm ci && npm run build -- --mode production"},
    {"lines", "set -e\ncd /srv/shop-api\ngit fetch origin\ngit status --short\nnpm ci\nnpm run build"},
    {"danger", "rm -rf ./build && sudo rm -rf /var/cache/shop"},
    {"hebrew", "cat /srv/docs/\u05de\u05e1\u05de\u05db\u05d9\u05dd/\u05e1\u05d9\u05db\u05d5\u05dd.txt | wc -l"},
};

class AskTableTest : public OverlayPageTest, public testing::WithParamInterface<bool> {};

TEST_P(AskTableTest, EveryCommandShowsWholeAndAllowStandsOnlyUnderAWholeOne) {
  paranoid_ = GetParam();
  with_app(paranoid_ ? "table-p" : "table", [this](GtkShell& shell, OverlayCommands& commands, const std::string& home) {
    Session session(home);
    session.start();
    for (const auto& [name, command] : kCommands) {
      SCOPED_TRACE(name);
      testing_support::HookProcess hook(home, session.bash_request(command).dump());
      auto [settled, seen] = settled_probe(shell, kPanelProbe, [&](const ordered_json& p) {
        return collapsed(p["text"].get<std::string>()) == "Bash" + collapsed(command);
      });
      ASSERT_TRUE(settled) << seen.dump();
      if (auto found = panel(shell, commands)) shows_panel(found->first, found->second, std::string(paranoid_ ? "table-paranoid-" : "table-") + name);
      // Whatever the mode, Allow never stands under a text the user cannot read whole.
      if (seen["allow"].get<bool>()) {
        EXPECT_TRUE(seen["whole"].get<bool>()) << seen.dump();
      }
      // And these all fit the room above the pebbler, so each is shown whole and can be allowed.
      EXPECT_TRUE(seen["whole"].get<bool>()) << seen.dump();
      EXPECT_TRUE(seen["allow"].get<bool>()) << seen.dump();
      EXPECT_EQ(seen["header"], "Claude wants to use Bash") << seen.dump();
      wait_until([&] {
        Result<std::string> pressed = shell.evaluate_script("overlay-1", std::string("(") + kPressScript + ")('Deny')");
        std::this_thread::sleep_for(1s);
        return !pressed.ok() || hook.answered();
      }, 30s);
      EXPECT_EQ(hook.finish(30s).status, 0);
    }
  });
}

// Questions of every length show whole above their options.
TEST_F(OverlayPageTest, QuestionTextsShowWholeAboveTheirOptions) {
  with_app("questions", [](GtkShell& shell, OverlayCommands&, const std::string& home) {
    Session session(home);
    session.start();
    const std::vector<std::string> questions = {
        "Which database should the shop use?",
        "The release notes can cover the API, the command-line tool and the documentation site; the changelog "
        "already lists the fixes of the last two patch releases. Which parts should the new notes cover first?",
        "Where should the notes go?\nThe changelog is read by packagers.\nThe release page is read by users.",
    };
    for (size_t i = 0; i < questions.size(); ++i) {
      SCOPED_TRACE(i);
      ordered_json e = session.base("PermissionRequest");
      e["tool_name"] = "AskUserQuestion";
      e["tool_input"] = {{"questions", ordered_json::array({{{"question", questions[i]},
                                                              {"header", "Notes"},
                                                              {"options", ordered_json::array({
                                                                              {{"label", "API"}, {"description", "endpoints that changed since the last release"}},
                                                                              {{"label", "CLI"}},
                                                                              {{"label", "Docs"}},
                                                                          })},
                                                              {"multiSelect", false}}})}};
      testing_support::HookProcess hook(home, e.dump());
      auto [settled, seen] = settled_probe(shell, kPanelProbe, [&](const ordered_json& p) {
        return collapsed(p["text"].get<std::string>()) == collapsed(questions[i]);
      });
      ASSERT_TRUE(settled) << seen.dump();
      std::filesystem::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
      run_command("import -window root '" + std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/overlay-long-question-" + std::to_string(i) + ".png'");
      EXPECT_TRUE(seen["whole"].get<bool>()) << seen.dump();
      wait_until([&] {
        Result<std::string> pressed = shell.evaluate_script("overlay-1", std::string("(") + kPressScript + ")('CLI')");
        std::this_thread::sleep_for(1s);
        return !pressed.ok() || hook.answered();
      }, 30s);
      EXPECT_EQ(hook.finish(30s).status, 0);
    }
  });
}

// Where the characters of the first bubble whose text holds `marker` are
// drawn, in the text's logical order, and whether the page laid its lines out
// as measured (no line of ours wrapped again by the browser, none outside the box).
const char* const kBubbleProbe = R"JS((marker, small) => {
  const el = [...document.querySelectorAll(small ? '.bubble-small .bubble-text' : '.bubble-text')].find((b) => b.textContent.includes(marker));
  if (!el) return null;
  const box = el.getBoundingClientRect();
  const chars = [];
  const walk = document.createTreeWalker(el.querySelector('.glyphs'), NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    let i = 0;
    for (const c of n.data) {
      const at = i;
      i += c.length;
      if (/\s/.test(c)) continue;
      const r = document.createRange();
      r.setStart(n, at);
      r.setEnd(n, i);
      const q = r.getBoundingClientRect();
      chars.push({ c, x: Math.round(q.left + q.width / 2), y: Math.round(q.top + q.height / 2) });
    }
  }
  const lines = [...el.querySelectorAll('.line')];
  return {
    chars,
    lines: lines.length,
    rewrapped: lines.some((l) => l.getClientRects().length > 1),
    inside: chars.every((c) => c.x >= box.left && c.x <= box.right && c.y >= box.top && c.y <= box.bottom),
  };
})JS";

TEST_F(OverlayPageTest, RightToLeftTextReadsInItsOwnOrderAndLinesBreakAsMeasured) {
  with_app("rtl", [](GtkShell& shell, OverlayCommands&, const std::string& home) {
    Session session(home);
    session.start();
    // A said line holds its bubble for a while, so each line is said by a session of its own.
    int n = 0;
    struct Case {
      std::string name, text;
    };
    const std::vector<Case> cases = {
        {"hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, \u05d4\u05d1\u05d3\u05d9\u05e7\u05d4 \u05e2\u05d1\u05e8\u05d4"},
        {"arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
        {"mixed", "Reading /srv/docs/\u05de\u05e1\u05de\u05db\u05d9\u05dd/notes.txt now"},
        {"emoji", "Saved \U0001F4C1 notes and \U0001F680 launched the build"},
        {"long", "The release notes now cover the API, the command-line tool and the documentation site, "
                 "and the changelog lists every fix."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Session speaker(home, "5c1e2b7a-0d44-4a3e-9f61-2b8c8e7d9a2" + std::to_string(n++));
      speaker.start();
      ordered_json e = speaker.base("PreToolUse");
      e["tool_name"] = "mcp__pebblers__say";
      e["tool_input"] = {{"text", c.text}};
      e["tool_use_id"] = "toolu_say_" + c.name;
      EXPECT_EQ(testing_support::HookProcess(home, e.dump()).finish().status, 0);
      // A piece of the text that the drawn glyphs hold as one run.
      const std::string marker = c.name == "long" ? "release" : c.name == "mixed" ? "Reading" : c.name == "emoji" ? "Saved" : c.text.substr(0, 4);
      const std::string call = std::string("(") + kBubbleProbe + ")(" + ordered_json(marker).dump() + ")";
      auto [settled, seen] = settled_probe(shell, call, [](const ordered_json&) { return true; });
      ASSERT_TRUE(settled) << seen.dump();
      screenshot("bubble-" + c.name);
      EXPECT_FALSE(seen["rewrapped"].get<bool>()) << seen.dump();
      // The long text's third line lies under the clamp, as it should.
      if (c.name != "long") {
        EXPECT_TRUE(seen["inside"].get<bool>()) << seen.dump();
      }
      const auto& chars = seen["chars"];
      ASSERT_GE(chars.size(), 4u);
      const auto x = [&](size_t i) { return chars[i]["x"].get<int>(); };
      if (c.name == "hebrew" || c.name == "arabic") {
        // Read from the right: the first letter stands right of the last, word order included.
        EXPECT_GT(x(0), x(chars.size() - 1)) << seen.dump();
        EXPECT_GT(x(0), x(1)) << seen.dump();
      } else if (c.name == "mixed") {
        // An English line with a Hebrew folder: left to right, the folder's letters right to left.
        EXPECT_LT(x(0), x(chars.size() - 1)) << seen.dump();
        size_t first_hebrew = 0;
        while (first_hebrew < chars.size() && chars[first_hebrew]["c"] != "\u05de") ++first_hebrew;
        ASSERT_LT(first_hebrew + 1, chars.size());
        EXPECT_GT(x(first_hebrew), x(first_hebrew + 1)) << seen.dump();
      } else if (c.name == "emoji") {
        // Emoji are drawn in the colour face, each in the two cells it was measured with.
        EXPECT_EQ(seen["lines"], 1) << seen.dump();
      } else {
        // Two of its three lines, the second ending in an ellipsis.
        EXPECT_EQ(seen["lines"], 2) << seen.dump();
        EXPECT_EQ(chars[chars.size() - 1]["c"], "\u2026") << seen.dump();
      }
    }

    // A subagent's task takes the two lines it was measured with, both in view.
    ordered_json task = session.base("PreToolUse");
    task["tool_name"] = "Task";
    task["tool_use_id"] = "toolu_task_1";
    task["tool_input"] = {{"description", "Survey the payment handlers for retries"},
                          {"prompt", "Look at every payment handler."},
                          {"subagent_type", "general-purpose"}};
    EXPECT_EQ(testing_support::HookProcess(home, task.dump()).finish().status, 0);
    auto [settled, seen] =
        settled_probe(shell, std::string("(") + kBubbleProbe + ")(\"Survey\", true)", [](const ordered_json&) { return true; });
    ASSERT_TRUE(settled) << seen.dump();
    screenshot("bubble-subagent");
    EXPECT_EQ(seen["lines"], 2) << seen.dump();
    EXPECT_FALSE(seen["rewrapped"].get<bool>()) << seen.dump();
    EXPECT_TRUE(seen["inside"].get<bool>()) << seen.dump();
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, AskTableTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Paranoid" : "Trusting"; });

}  // namespace
}  // namespace pebbbblers::desktop_testing
