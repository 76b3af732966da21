/*
 * Runs one ReadJudge through a timed series of reads of a single path, checking which are believed
 * and when the others should be looked at again. An empty read or one that is not UTF-8 is held
 * back for STAND, but only where the module holds a text that could be lost. The rows share the
 * judge and must keep their order, since waits begun in one row end in a later one. Times are
 * passed in, so the test never sleeps.
 */
#include "project/read_judge.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace project {
namespace read_judge_test {
namespace {

using Clock = ReadJudge::Clock;
using Read = ReadJudge::Read;

TEST(ReadJudgeTest, AReadIsBelievedOnlyOnceNoRuleSaysTheDiskIsPassingThroughIt) {
  const Clock::time_point t0 = Clock::now();
  const FileStamp stamp{1, 2, 0, 10, 10};
  FileStamp rewritten = stamp;
  // A different change time alone makes this a new file state, so the wait starts over: an empty
  // read with it at STAND * 2 is not due again until STAND * 3.
  rewritten.changed_ns += 1;
  struct Step {
    const char* name;
    Read read;
    Clock::duration at;
    /// When it may be judged again, after t0; nothing when believed.
    std::optional<Clock::duration> look;
    /// Whether the module holds a text a read can take away.
    bool holds = true;
  };
  const Step steps[] = {
      {"a text read whole", {stamp, true, false, false, true}, {}, std::nullopt},
      {"held open by its writer", {stamp, true, true, false, true}, {}, ReadJudge::WRITER_LOOK},
      {"changed while read", {stamp, false, false, false, true}, {}, ReadJudge::CHANGING_LOOK},
      {"emptied", {stamp, true, false, true, true}, {}, ReadJudge::STAND},
      {"emptied, not yet long", {stamp, true, false, true, true}, ReadJudge::STAND / 2, ReadJudge::STAND},
      {"emptied long enough", {stamp, true, false, true, true}, ReadJudge::STAND, std::nullopt},
      {"believed since, read so again", {stamp, true, false, true, true}, ReadJudge::STAND * 2, std::nullopt},
      {"written again, emptied again", {rewritten, true, false, true, true}, ReadJudge::STAND * 2,
       ReadJudge::STAND * 3},
      {"held open while emptied", {rewritten, true, true, true, true}, ReadJudge::STAND * 3,
       ReadJudge::STAND * 3 + ReadJudge::WRITER_LOOK},
      {"a text again", {rewritten, true, false, false, true}, ReadJudge::STAND * 3, std::nullopt},
      {"emptied afresh", {rewritten, true, false, true, true}, ReadJudge::STAND * 3, ReadJudge::STAND * 4},
      {"cut inside a character, same stamp", {rewritten, true, false, false, false}, ReadJudge::STAND * 3,
       ReadJudge::STAND * 4},
      {"not UTF-8, stood long enough", {rewritten, true, false, false, false}, ReadJudge::STAND * 4, std::nullopt},
      {"emptied where no text is held", {stamp, true, false, true, true}, ReadJudge::STAND * 5, std::nullopt, false},
      {"not UTF-8 where no text is held", {stamp, true, false, false, false}, ReadJudge::STAND * 5, std::nullopt,
       false},
  };
  ReadJudge judge;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The judge gets a callable for whether a text is held, not the plain value. Where it answers
    // false, the last two rows are believed at once.
    const auto look = judge.passing("/p/lib.kiv", step.read, [&] { return step.holds; }, t0 + step.at);
    ASSERT_EQ(look.has_value(), step.look.has_value());
    if (look) {
      EXPECT_EQ(*look - t0, *step.look);
    }
  }
  // Believing the last read ended the wait. The unsteady state is then set up again with an empty
  // read over a held text.
  EXPECT_FALSE(judge.standing("/p/lib.kiv"));
  (void)judge.passing("/p/lib.kiv", {stamp, true, false, true, true}, [] { return true; }, t0);
  EXPECT_TRUE(judge.standing("/p/lib.kiv"));
  EXPECT_FALSE(judge.standing("/p/other.kiv"));
  judge.forget_if([](const std::filesystem::path& path) { return path == "/p/lib.kiv"; });
  EXPECT_FALSE(judge.standing("/p/lib.kiv"));
}

}  // namespace
}  // namespace read_judge_test
}  // namespace project
