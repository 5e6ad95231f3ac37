#include "app/dispatcher.hpp"

#include <exception>
#include <thread>

namespace pebbbblers {
namespace {

// A body's answer; a body that throws answers with the failure.
Result<CommandAnswer> run_body(const CommandBody& body, const std::string& name) {
  try {
    return body();
  } catch (const std::exception& e) {
    return make_error("the command " + name + " failed: " + e.what());
  }
}

}  // namespace

std::string unknown_command_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

const std::vector<std::string_view>& AppDispatcher::command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const CommandSpec& c : command_table()) out.push_back(c.name);
    return out;
  }();
  return names;
}

AppDispatcher::AppDispatcher(DispatcherDeps deps, bool with_worker)
    : d_(std::move(deps)), worker_(with_worker ? std::make_unique<CommandWorker>() : nullptr) {}

void AppDispatcher::dispatch(const CommandCall& call, CommandReply reply) {
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) return reply(make_error(unknown_command_message(call.command)));
  Result<CommandBody> body = spec->handler(d_, call);
  if (!body) return reply(make_error(body.error()));

  auto job = [body = std::move(*body), reply, name = call.command] { reply(run_body(body, name)); };
  if (spec->runs_on == RunsOn::Worker && worker_) {
    if (Result<void> queued = worker_->push(std::move(job)); !queued) reply(make_error(queued.error()));
    return;
  }
  if (spec->runs_on == RunsOn::OwnThread) {
    try {
      std::thread(std::move(job)).detach();
    } catch (const std::exception& e) {
      reply(make_error("the command " + call.command + " could not start: " + e.what()));
    }
    return;
  }
  job();
}

}  // namespace pebbbblers
