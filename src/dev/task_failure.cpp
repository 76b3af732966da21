/*
 * Joins the failure line into one string for a single print, colouring only the cross.
 */
#include "dev/task_failure.hpp"

#include <string>

#include "terminal/style.hpp"

namespace dev {

void report_task_failure(std::string_view task, std::string_view message) {
  terminal::eprint("  " + terminal::red("✗", terminal::Stream::Stderr) + " " + std::string(task) + " failed: " +
                   std::string(message) + "\n");
}

}  // namespace dev
