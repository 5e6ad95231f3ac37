#pragma once
// Runs a page command from the command table: its handler decodes the
// arguments on the main thread, and its body runs where the table says.
// Which window may call which command was decided by the shell before a
// call gets here.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/table.hpp"
#include "app/commands/worker.hpp"
#include "app/shell.hpp"

namespace pebbbblers {

class AppDispatcher : public CommandDispatcher {
 public:
  // Without a worker the worker's bodies run inline too (tests).
  explicit AppDispatcher(DispatcherDeps deps, bool with_worker = false);

  void dispatch(const CommandCall& call, CommandReply reply) override;

  // The command names in the table's order.
  static const std::vector<std::string_view>& command_names();

 private:
  DispatcherDeps d_;
  std::unique_ptr<CommandWorker> worker_;
};

// "Command {} not found".
std::string unknown_command_message(std::string_view name);

}  // namespace pebbbblers
