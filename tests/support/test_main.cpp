// The main of every test binary: GoogleTest's, once kiv's CSS cache points
// at the tests' own when nothing else chose one (ctest chooses it), so that
// a binary run by hand, and every kiv it starts, leaves the user's alone;
// and once the temporary folder is the tests' own, where the guard around
// the tests looks for their projects.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  // kiv takes only an absolute XDG_CACHE_HOME; without one it uses the home's.
  const char* chosen = std::getenv("XDG_CACHE_HOME");
  if (chosen == nullptr || chosen[0] != '/') ::setenv("XDG_CACHE_HOME", KIV_TEST_CACHE_DIR, 1);
  std::error_code ignored;
  std::filesystem::create_directories(KIV_TEST_TEMP_DIR, ignored);
  ::setenv("TMPDIR", KIV_TEST_TEMP_DIR, 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
