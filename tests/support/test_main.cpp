// The main of every test binary: GoogleTest's, once kiv's CSS cache points
// at the tests' own when nothing else chose one (ctest chooses it), so that
// a binary run by hand, and every kiv it starts, leaves the user's alone.

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // kiv takes only an absolute XDG_CACHE_HOME; without one it uses the home's.
  const char* chosen = std::getenv("XDG_CACHE_HOME");
  if (chosen == nullptr || chosen[0] != '/') ::setenv("XDG_CACHE_HOME", KIV_TEST_CACHE_DIR, 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
