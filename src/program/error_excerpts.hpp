#pragma once
// A Program's errors as the terminal shows them (annotated excerpts, module
// by module, with the compile command's bounds), and which modules one
// entrypoint is built from, so that a page is judged by its own modules.

#include <functional>
#include <string_view>
#include <unordered_set>

#include "document/document_annotator.hpp"
#include "program/program.hpp"

namespace program {

/// Says which modules a report covers.
using ModuleFilter = std::function<bool(const ModuleName&)>;

/// Gives `sink` the excerpts of the errors of the modules that `covered`
/// accepts (every module without it): their parse errors when any of them
/// has one, else their type errors. Modules come in name order, each under
/// "<module>.kiv", separated by an empty line; each shows at most the
/// annotator's `max_diagnostics` errors and counts the rest. Whether there
/// was any error to show.
bool write_error_excerpts(const Program& program, const document::DocumentAnnotator::TextSink& sink,
                          const ModuleFilter& covered = {});

/// Whether a module that `covered` accepts (any without it) holds a parse
/// or type error.
bool has_errors(const Program& program, const ModuleFilter& covered = {});

/// The module that defines the entrypoint `name` (the first in name order,
/// as rendering picks it) and every module it imports, directly or not;
/// empty when no module defines it.
std::unordered_set<ModuleName> entrypoint_modules(const Program& program, std::string_view name);

}  // namespace program
