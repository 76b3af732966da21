#pragma once
// How the development server says that one of its tasks (a render, a
// reload, a request) failed at its boundary while the server goes on.

#include <string_view>

namespace dev {

/// Prints "✗ <task> failed: <message>" on standard error.
void report_task_failure(std::string_view task, std::string_view message);

}  // namespace dev
