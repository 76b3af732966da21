/*
 * Wires a connection on standard input and output to a language server and serves it on the
 * calling thread.
 */
#include "cli/lsp.hpp"

#include <unistd.h>

#include "cli/generators.hpp"
#include "lsp/json_rpc.hpp"
#include "lsp/server.hpp"

namespace cli::lsp {

base::Result<void> execute() {
  ::lsp::Connection connection(STDIN_FILENO, STDOUT_FILENO);
  // Rename keeps apart the names the generators of `compile` export.
  auto export_name = [](std::string_view target) -> program::ExportName {
    const generators::Generator* row = generators::find(generators::builtin(), target);
    // A target without a generator yields a null function, not an error.
    if (row == nullptr) return nullptr;
    return row->export_name;
  };
  ::lsp::KivLanguageServer server{::lsp::Client(connection), export_name};
  // Handlers go in before `serve`, which returns only when the session is over.
  server.register_handlers(connection);
  connection.serve();
  return {};
}

}  // namespace cli::lsp
