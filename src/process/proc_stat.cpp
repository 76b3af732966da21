/*
 * Reads facts about processes straight from /proc with plain system calls and stack buffers, so
 * nothing here allocates from the heap. A path is built from the pid, the text behind it is read
 * and parsed into a `ProcStat`, and a separate walk hands each numeric entry of /proc to a
 * callback. Calls share no state, and each result is a snapshot: the process may end or change
 * state right after it was read.
 */
#include "process/proc_stat.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace process {

// `path` must have room for 6 bytes of prefix, up to 10 digits, a slash, and `leaf` with its
// terminator; nothing is checked here.
void proc_path(char* path, pid_t pid, const char* leaf) {
  std::memcpy(path, "/proc/", 6);
  char digits[16];
  int count = 0;
  // Digits come out lowest first, so 407 is stored as 7, 0, 4 and copied backwards below; `count
  // == 0` makes pid 0 still give one digit.
  for (unsigned value = static_cast<unsigned>(pid); count == 0 || value > 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  char* at = path + 6;
  while (count > 0) *at++ = digits[--count];
  *at++ = '/';
  const std::size_t length = std::strlen(leaf);
  std::memcpy(at, leaf, length + 1);
}

namespace {

// Reads a whole small file into `buffer`; its length, or -1.
ssize_t read_small(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got;
  while ((got = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return got;
}

// The next space-separated field from `at`, as a number; advances `at`.
unsigned long long next_number(const char*& at, const char* end) {
  while (at < end && *at == ' ') ++at;
  unsigned long long value = 0;
  bool negative = at < end && *at == '-';
  if (negative) ++at;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<unsigned>(*at - '0');
  while (at < end && *at != ' ') ++at;
  // A negative field such as "-1" is consumed whole but reads as 0, so the fields after it stay
  // aligned.
  return negative ? 0 : value;
}

}  // namespace

std::optional<ProcStat> read_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[48];
  proc_path(path, pid, "stat");
  char text[1024];
  const ssize_t got = read_small(path, text, sizeof text);
  if (got <= 0) return std::nullopt;
  const char* end = text + got;
  // The command name, in parentheses, may hold anything: fields follow its last ')'.
  const char* open = static_cast<const char*>(std::memchr(text, '(', static_cast<std::size_t>(got)));
  const char* close = nullptr;
  // Searched from the end: in "7 (a) b) S 1 7" the name is "a) b" and the state S.
  for (const char* c = end; c-- > text;) {
    if (*c == ')') {
      close = c;
      break;
    }
  }
  if (open == nullptr || close == nullptr || close < open || close + 2 >= end) return std::nullopt;
  ProcStat stat;
  const auto name_length = std::min<std::size_t>(static_cast<std::size_t>(close - open - 1), sizeof stat.name - 1);
  std::memcpy(stat.name, open + 1, name_length);
  stat.name[name_length] = '\0';
  stat.state = close[2];
  const char* at = close + 3;
  stat.parent = static_cast<pid_t>(next_number(at, end));
  stat.group = static_cast<pid_t>(next_number(at, end));
  // Fields 6 to 21 (session .. itrealvalue), then the start time, field 22.
  for (int field = 6; field <= 21; ++field) (void)next_number(at, end);
  // Text that ends early leaves 0 here, since `next_number` finds no digits.
  stat.start_time = next_number(at, end);
  return stat;
}

bool seen_running(pid_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return false;
  // Stopped, traced, zombie and dead processes don't count; a sleeping one does.
  return stat->state != 'T' && stat->state != 't' && stat->state != 'Z' && stat->state != 'X';
}

void for_each_process(void (*visit)(pid_t, void*), void* context) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // linux_dirent64: inode, offset, record length, type, name.
      unsigned short length = 0;
      // Inode and offset take 8 bytes each, so the length is at 16, the type at 18 and the name at
      // 19.
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      pid_t pid = 0;
      bool number = *name != '\0';
      for (const char* c = name; *c != '\0' && number; ++c) {
        // A name like "self" fails at its first letter, which ends the loop and leaves `pid`
        // unused.
        number = *c >= '0' && *c <= '9';
        pid = pid * 10 + (*c - '0');
      }
      if (number && pid > 0) visit(pid, context);
      at += length;
    }
  }
  ::close(proc);
}

}  // namespace process
