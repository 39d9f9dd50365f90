/*
 * Checks where tester_data_dir and config_dir point as XDG variables and HOME are set, emptied or
 * removed.
 */
#include "common/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvel {

TEST(Folders, FromTheEnvironment) {
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(tester_data_dir(), "/x/data/OrvelGPU");
  // An empty XDG_DATA_HOME counts as unset, so HOME is used.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(tester_data_dir(), "/home/u/.local/share/OrvelGPU");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(tester_data_dir(), "./OrvelGPU");
  setenv("XDG_CONFIG_HOME", "/c", 1);
  EXPECT_EQ(config_dir(), "/c");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace orvel
