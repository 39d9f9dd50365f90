/*
 * Tests make_folders, which returns an empty string on success and a reason such as "Not a
 * directory" otherwise, and make_folder, which creates one folder and returns only true or false.
 */
#include "platform/make_folders.h"

#include <gtest/gtest.h>

#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

TEST(MakeFolders, MakesEveryMissingFolderOrSaysWhy) {
  TempDir dir;
  EXPECT_EQ(make_folders(dir.file("a/b/c")), "");
  EXPECT_TRUE(path_exists(dir.file("a/b/c")));
  EXPECT_EQ(make_folders(dir.file("a/b")), "");  // already there
  write_file(dir.file("plain"), "x");
  EXPECT_EQ(make_folders(dir.file("plain/sub")), "Not a directory");

  EXPECT_TRUE(make_folder(dir.file("one")));
  EXPECT_FALSE(make_folder(dir.file("one")));  // already there
  // Unlike make_folders, make_folder does not create the missing parent, so this call fails.
  EXPECT_FALSE(make_folder(dir.file("x/y")));  // no parent
  EXPECT_TRUE(path_exists(dir.file("one")));
}

}  // namespace
}  // namespace orvel
