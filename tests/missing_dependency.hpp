#pragma once
// Tests that need something the project installs (the agent CLIs, Xorg's
// dummy driver, the programs of a desktop session). On a developer's machine
// a missing one skips the test and says why; under CI (CI=true) the same
// reason fails it, since a skip there leaves the run green with the test
// never run.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pebbbblers::testing_support {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view v = ci;
  return !v.empty() && v != "0" && v != "false";
}

// An agent CLI the agent test setup installed into `dir`, or none with the
// reason it is missing (what the install noted, else where it looked).
inline std::optional<std::string> installed_agent_cli(const std::string& dir, const std::string& name, std::string& why) {
  const std::string path = dir + "/node_modules/.bin/" + name;
  if (::access(path.c_str(), X_OK) == 0) return path;
  std::ifstream in(dir + "/install-failed", std::ios::binary);
  std::stringstream noted;
  noted << in.rdbuf();
  why = noted.str();
  if (why.empty()) why = "not installed in " + dir;
  return std::nullopt;
}

}  // namespace pebbbblers::testing_support

// Ends the test: a skip with `message` (streamed) on a developer's machine,
// a failure with it under CI.
#define MISSING_DEPENDENCY(message)                                                              \
  do {                                                                                           \
    if (::pebbbblers::testing_support::under_ci())                                               \
      GTEST_FAIL() << "missing in CI (a developer's machine skips it): " << message;             \
    else                                                                                         \
      GTEST_SKIP() << message;                                                                   \
  } while (false)
