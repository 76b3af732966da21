#include "cli/entry.hpp"

#include <csignal>
#include <exception>
#include <utility>

#include "base/allocator.hpp"
#include "base/parallel.hpp"
#include "base/task_boundary.hpp"
#include "cli/compile.hpp"
#include "cli/dev.hpp"
#include "cli/fmt.hpp"
#include "cli/init.hpp"
#include "cli/lsp.hpp"
#include "terminal/style.hpp"

namespace cli {

namespace {

// One arm per command and no catch-all: a command added to `Commands`
// without an arm here does not compile.
struct RunCommand {
  base::Result<void> operator()(const Commands::Init& command) const {
    return init::execute(command.target);
  }
  base::Result<void> operator()(const Commands::Lsp&) const { return lsp::execute(); }
  base::Result<void> operator()(const Commands::Compile& command) const {
    return compile::run_command(command.projectdir);
  }
  base::Result<void> operator()(const Commands::Dev& command) const {
    return dev_command::run_command(command.projectdir, command.host, command.port);
  }
  base::Result<void> operator()(const Commands::Fmt& command) const {
    return fmt::execute(command.filename);
  }
};

}  // namespace

void print_header(std::string_view label, std::uint64_t milliseconds) {
  terminal::print("\n  " + terminal::bold("kiv") + " | " + std::string(label) + " in " + std::to_string(milliseconds) +
             " ms\n\n");
}

base::Result<void> dispatch(const Cli& cli) {
  if (!cli.subcommand) {
    terminal::print(Cli::command().render_help());
    return {};
  }
  return std::visit(RunCommand{}, *cli.subcommand);
}

int run_main(int argc, char** argv) {
  // A closed pipe must show as a failed write (status 101), not end the
  // process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  base::tune_allocator();
  try {
    Cli cli = Cli::parse(argc, argv);
    auto result = base::read_jobs_setting();
    if (result) result = dispatch(cli);
    if (!result) {
      if (!result.error().reported()) {
        terminal::eprint(result.error().report());
      }
      return 1;
    }
    return 0;
  } catch (const base::InvariantViolation& violation) {
    terminal::eprint(std::string(violation.what()) + "\n");
    return 101;
  } catch (const std::exception& failure) {
    // A command too large for the memory it may take fails as an error of
    // its own, not as a fault of kiv's.
    if (auto message = base::allocation_failure(failure)) {
      terminal::eprint(base::CommandError(std::move(*message)).report());
      return 1;
    }
    terminal::eprint(std::string(failure.what()) + "\n");
    return 101;
  }
}

}  // namespace cli
