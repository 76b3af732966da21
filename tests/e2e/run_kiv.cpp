/*
 * Runs the kiv binary as a child process and hands back its exit status and everything it wrote to
 * stdout and stderr. The public runners share one path: pipes, fork, exec, a poll loop that drains
 * both streams to their end, then reaping the child and taking lock notices out of stderr. They
 * differ in a hook run in the child before exec, or in process limits set around the call for the
 * child to inherit.
 */
#include "e2e/run_kiv.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/test_support.hpp"

namespace e2e {

// Moves the lines that start with LOCK_WAIT_NOTICE out of `err` into a count, so tests can compare
// the rest exactly. One notice followed by "Error: x\n" leaves "Error: x\n" and adds 1. A last
// line without a newline is handled too.
void count_lock_waits(KivRun& run) {
  std::string kept;
  std::size_t start = 0;
  while (start < run.err.size()) {
    std::size_t end = run.err.find('\n', start);
    end = end == std::string::npos ? run.err.size() : end + 1;
    std::string_view line(run.err.data() + start, end - start);
    if (line.substr(0, LOCK_WAIT_NOTICE.size()) == LOCK_WAIT_NOTICE) {
      ++run.lock_waits;
    } else {
      kept += line;
    }
    start = end;
  }
  run.err = std::move(kept);
}

namespace {

// `run_kiv`, calling `in_child` in the child just before kiv is started.
KivRun run_kiv_with(const std::function<bool()>& in_child, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, bool closed_stdout,
                    const std::function<void(const KivRun&)>& watch) {
  const std::string program = KIV_BINARY;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  if (closed_stdout) {
    ::close(out_pipe[0]);
    // With the read end closed before the fork, neither process holds one, so the child's writes
    // to stdout fail. The -1 also makes poll skip this entry.
    out_pipe[0] = -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // Runs before NO_COLOR is set, so a hook that clears the environment does not lose it.
    if (in_child && !in_child()) ::_exit(125);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("CLICOLOR_FORCE");
    std::vector<char*> argv;
    std::string name = "kiv";
    argv.push_back(name.data());
    // Copied in full before pointers are taken, since a growing vector would move the strings.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  KivRun run{0, "", ""};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = closed_stdout ? 1 : 2;
  char buffer[65536];
  // Both pipes are drained together, or a child blocked on a full one would never finish.
  while (open_streams > 0) {
    int ready = ::poll(fds, 2, watch ? 100 : -1);
    if (watch) watch(run);
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors.
        fds[i].fd = -1;
        --open_streams;
      } else {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  count_lock_waits(run);
  return run;
}

}  // namespace

KivRun run_kiv(const std::vector<std::string>& args, const std::filesystem::path& cwd,
               bool closed_stdout, const std::function<void(const KivRun&)>& watch) {
  return run_kiv_with({}, args, cwd, closed_stdout, watch);
}

KivRun run_kiv_as(const KivUser& user, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return run_kiv_with(
      [&user] {
        ::clearenv();
        for (const auto& [name, value] : user.env) ::setenv(name.c_str(), value.c_str(), 1);
        // Without root the ids cannot be switched, so the run goes on only if they already match;
        // otherwise the child exits with 125.
        if (::geteuid() != 0) return user.uid == ::geteuid() && user.gid == ::getegid();
        // The user id goes last: once root is given up, the groups could no longer be changed.
        return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
               ::setresuid(user.uid, user.uid, user.uid) == 0;
      },
      args, cwd, false, {});
}

KivRun run_kiv_with_file_size_limit(std::uint64_t bytes, const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd) {
  // The child inherits the limit and the ignored signal; this process gets
  // its own back before it writes anything.
  rlimit saved;
  if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) std::abort();
  rlimit limited = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) std::abort();
  KivRun run = run_kiv(args, cwd);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return run;
}

TempDir::TempDir() {
  path_ = test_support::make_temp_dir("e2e");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace e2e
