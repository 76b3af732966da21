/*
 * Feeds one PassingReads judge a timed series of reads of a single path and checks when each read
 * is believed or, if not, when to look again. The rows run in order against the same judge, so a
 * row's result can depend on the empty reads before it. Time is passed in as t0 plus an offset, so
 * nothing here sleeps.
 */
#include "project/passing_reads.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace project {
namespace passing_reads_test {
namespace {

using Clock = PassingReads::Clock;
using Read = PassingReads::Read;

TEST(PassingReadsTest, AReadIsBelievedOnlyOnceNoRuleSaysTheDiskIsPassingThroughIt) {
  const Clock::time_point t0 = Clock::now();
  const FileStamp stamp{1, 2, 0, 10, 10};
  FileStamp rewritten = stamp;
  // One nanosecond of difference is enough to make this another file state: at STAND * 2 an empty
  // read with the old stamp is believed, while the same read with this stamp starts a new wait
  // that ends at STAND * 3.
  rewritten.changed_ns += 1;
  struct Step {
    const char* name;
    Read read;
    Clock::duration at;
    /// When it may be judged again, after t0; nothing when believed.
    std::optional<Clock::duration> look;
  };
  const Step steps[] = {
      {"a text read whole", {stamp, true, false, false}, {}, std::nullopt},
      {"held open by its writer", {stamp, true, true, false}, {}, PassingReads::WRITER_LOOK},
      {"changed while read", {stamp, false, false, false}, {}, PassingReads::SETTLE},
      {"emptied", {stamp, true, false, true}, {}, PassingReads::STAND},
      {"emptied, not yet long", {stamp, true, false, true}, PassingReads::STAND / 2, PassingReads::STAND},
      {"emptied long enough", {stamp, true, false, true}, PassingReads::STAND, std::nullopt},
      {"believed since, read so again", {stamp, true, false, true}, PassingReads::STAND * 2, std::nullopt},
      {"written again, emptied again", {rewritten, true, false, true}, PassingReads::STAND * 2,
       PassingReads::STAND * 3},
      {"held open while emptied", {rewritten, true, true, true}, PassingReads::STAND * 3,
       PassingReads::STAND * 3 + PassingReads::WRITER_LOOK},
      {"a text again", {rewritten, true, false, false}, PassingReads::STAND * 3, std::nullopt},
      {"emptied afresh", {rewritten, true, false, true}, PassingReads::STAND * 3, PassingReads::STAND * 4},
  };
  PassingReads judge;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto look = judge.passing("/p/lib.kiv", step.read, t0 + step.at);
    // Fatal, because the comparison below dereferences step.look.
    ASSERT_EQ(look.has_value(), step.look.has_value());
    if (look) {
      EXPECT_EQ(*look - t0, *step.look);
    }
  }
  // The last row left an empty read waiting, so the path still counts as standing.
  EXPECT_TRUE(judge.standing("/p/lib.kiv"));
  EXPECT_FALSE(judge.standing("/p/other.kiv"));
  judge.forget_if([](const std::filesystem::path& path) { return path == "/p/lib.kiv"; });
  EXPECT_FALSE(judge.standing("/p/lib.kiv"));
}

}  // namespace
}  // namespace passing_reads_test
}  // namespace project
