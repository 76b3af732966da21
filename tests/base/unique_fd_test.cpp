/*
 * Uses a real pipe to check which UniqueFd closes a descriptor after a move, a release and a
 * reset.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace unique_fd_test {
namespace {

// EBADF means the number names no open descriptor; any other fcntl failure still counts as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesWhatItHoldsOnceAndOnlyThat) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  int kept = -1;
  {
    base::UniqueFd read_end(ends[0]);
    base::UniqueFd write_end(ends[1]);
    base::UniqueFd moved(std::move(read_end));
    EXPECT_EQ(read_end.get(), -1);
    EXPECT_EQ(moved.get(), ends[0]);
    kept = write_end.release();
    EXPECT_EQ(write_end.get(), -1);
  }
  EXPECT_FALSE(is_open(ends[0]));
  EXPECT_TRUE(is_open(kept));
  base::UniqueFd again(kept);
  again.reset();
  EXPECT_FALSE(is_open(kept));
}

}  // namespace
}  // namespace unique_fd_test
