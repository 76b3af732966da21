#include "cli/lsp.hpp"

#include <unistd.h>

#include "lsp/json_rpc.hpp"
#include "lsp/server.hpp"

namespace cli::lsp {

base::Result<void> execute() {
  ::lsp::Connection connection(STDIN_FILENO, STDOUT_FILENO);
  ::lsp::KivLanguageServer server{::lsp::Client(connection)};
  server.register_handlers(connection);
  connection.serve();
  return {};
}

}  // namespace cli::lsp
