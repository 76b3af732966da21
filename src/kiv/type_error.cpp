/*
 * Builds the two type errors whose text is assembled from a list, and turns a stored error into
 * its reported form; the message is read from the diagnostic, so the two agree.
 */
#include "kiv/type_error.hpp"

#include "xel/parser.hpp"

namespace kiv {

TypeError TypeError::import_cycle(std::string_view importer, std::string_view imported,
                                  const std::vector<std::string>& cycle, DocumentRange range) {
  std::string loop;
  // Calling front() on an empty vector is undefined, so an empty cycle skips the closing entry
  // too.
  if (!cycle.empty()) {
    for (const std::string& name : cycle) {
      loop += name;
      loop += " → ";
    }
    loop += cycle.front();
  }
  return ImportCycle{std::string(importer), std::string(imported), std::move(loop),
                     std::move(range)};
}

TypeError TypeError::missing_arguments(const std::vector<xel::Parameter>& parameters,
                                       DocumentRange range) {
  std::string names;
  for (const xel::Parameter& parameter : parameters) {
    if (!names.empty()) names += ", ";
    names += parameter.var_name.text();
  }
  return MissingArguments{std::move(names), std::move(range)};
}

document::Diagnostic TypeError::diagnostic() const { return document::diagnostic_of(kind_); }

// Each call builds the whole diagnostic again and keeps only its text.
std::string TypeError::message() const { return diagnostic().message; }

}  // namespace kiv
