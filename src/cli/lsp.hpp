#pragma once
// `kiv lsp`: the language server on standard input and output.

#include "base/error.hpp"

namespace cli::lsp {

/// Serves one editor until its input ends or it sends `exit`; always
/// succeeds (a broken invariant in a handler ends the process with 101).
base::Result<void> execute();

}  // namespace cli::lsp
