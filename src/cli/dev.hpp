#pragma once
// `kiv dev`: builds the project once, runs its build commands, starts the
// application server and serves the development server beside it until
// ctrl-c, SIGTERM, SIGHUP or the end of a child.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "project/project_root.hpp"

namespace cli::dev_command {

/// The whole command: finds the root (`projectdir`, or upwards from "."),
/// then `run_dev_server`.
base::Result<void> run_command(const std::optional<std::string>& projectdir, const std::string& host,
                                 std::uint16_t port);

/// Binds `host`:`port`, prints the ready line, compiles, runs the build
/// commands, starts the application server (with KIV_DEV_MODE=enabled and
/// KIV_DEV_SERVER set to the served address), sets the development server
/// up and serves until the first ending event; every child is killed and
/// awaited on the way out.
base::Result<void> run_dev_server(const project::ProjectRoot& root, const std::string& host, std::uint16_t port,
                                    std::chrono::steady_clock::time_point start);

/// A listening TCP socket for "host:port" (backlog 1024, address reuse), or
/// the lookup's or the last bind's error; an address in use is named, with
/// the option that picks another port.
base::Result<int> bind_listener(const std::string& address);

}  // namespace cli::dev_command
