// A development server over a fixture project for the browser test. Prints
// "port N" once it listens, then follows commands on standard input:
//   notice          publish one reload notice
//   load NAME       replace the Program by that of fixture NAME, then notice
// Each command is answered "ok" once done. Ends when its input ends.
#include <iostream>
#include <string>

#include "dev/app_state.hpp"
#include "dev/server.hpp"
#include "project/project_root.hpp"

namespace {

base::Result<program::Program> load_fixture(const std::filesystem::path& fixtures,
                                          const std::string& name) {
  auto root = project::ProjectRoot::from(fixtures / name);
  if (!root) return std::move(root).error();
  auto modules = root->load_all_kiv_modules();
  if (!modules) return std::move(modules).error();
  return program::Program(std::move(modules).value());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: test_server FIXTURES_DIR NAME\n";
    return 2;
  }
  const std::filesystem::path fixtures = argv[1];
  auto program = load_fixture(fixtures, argv[2]);
  auto temp_dir = dev::TempDir::create();
  if (!program || !temp_dir) {
    std::cerr << (program ? temp_dir.error() : program.error()).report();
    return 1;
  }
  dev::AppState state = dev::AppState::create(std::move(program).value(),
                                              temp_dir.value()->path() / "tailwind-output.css",
                                              std::string("body{}"), temp_dir.value());
  auto server = dev::Server::start(dev::create_router(), state, "127.0.0.1", 0, 2);
  if (!server) {
    std::cerr << server.error().report();
    return 1;
  }
  std::cout << "port " << server.value()->port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("load ", 0) == 0) {
      auto next = load_fixture(fixtures, line.substr(5));
      if (!next) {
        std::cerr << next.error().report();
        return 1;
      }
      state.program->write([&](program::Program& current) { current = std::move(next).value(); });
    } else if (line != "notice") {
      std::cerr << "unknown command: " << line << "\n";
      return 2;
    }
    state.reload_tx.send();
    std::cout << "ok" << std::endl;
  }
  return 0;
}
