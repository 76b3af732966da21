#include "cli/entry.hpp"

#include <csignal>
#include <exception>

#include "cli/compile.hpp"
#include "cli/fmt.hpp"
#include "cli/init.hpp"
#include "cli/lsp.hpp"
#include "terminal/style.hpp"

namespace cli {

namespace {

// Arms of commands that later parts of the program provide.
common::Result<void> not_available(std::string_view command) {
  return common::CommandError("`kiv " + std::string(command) + "` is not available in this build yet");
}

}  // namespace

std::string format_command_error(const common::CommandError& error) {
  // The shared report without its "Error: " label and final line feed.
  std::string text = error.report();
  text.erase(0, std::string_view("Error: ").size());
  text.pop_back();
  return text;
}

void print_header(std::string_view label, std::uint64_t milliseconds) {
  terminal::print("\n  " + terminal::bold("kiv") + " | " + std::string(label) + " in " + std::to_string(milliseconds) +
             " ms\n\n");
}

common::Result<void> dispatch(const Cli& cli) {
  if (!cli.subcommand) {
    terminal::print(Cli::command().render_help());
    return {};
  }
  return std::visit(
      [](const auto& command) -> common::Result<void> {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Commands::Init>) {
          return init::execute(command.target);
        } else if constexpr (std::is_same_v<T, Commands::Lsp>) {
          return lsp::execute();
        } else if constexpr (std::is_same_v<T, Commands::Compile>) {
          return compile::run_command(command.projectdir);
        } else if constexpr (std::is_same_v<T, Commands::Dev>) {
          return not_available("dev");
        } else {
          return fmt::execute(command.filename);
        }
      },
      *cli.subcommand);
}

int run_main(int argc, char** argv) {
  // A closed pipe must show as a failed write (status 101), not end the
  // process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Cli cli = Cli::parse(argc, argv);
    auto result = dispatch(cli);
    if (!result) {
      terminal::eprint("Error: " + format_command_error(result.error()) + "\n");
      return 1;
    }
    return 0;
  } catch (const common::InvariantViolation& violation) {
    terminal::eprint(std::string(violation.what()) + "\n");
    return 101;
  } catch (const std::exception& failure) {
    terminal::eprint(std::string(failure.what()) + "\n");
    return 101;
  }
}

}  // namespace cli
