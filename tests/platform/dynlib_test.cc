/*
 * Checks the dynamic-library wrapper: opening by soname, resolving typed and untyped exports, and
 * the null results for a missing library, symbol or handle.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace orvel {

TEST(DynLib, LoadsBySonameAndResolvesExports) {
  DynLibHandle lib = dynlib_open("libm.so.6");
  ASSERT_NE(lib, nullptr);
  // cos(0.0) is exactly 1.0, so calling through the typed pointer proves the resolved address.
  auto cos_fn = dynlib_function<double (*)(double)>(lib, "cos");
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(dynlib_symbol(lib, "orvel_no_such_symbol"), nullptr);
  dynlib_close(lib);
}

TEST(DynLib, MissingLibraryAndNullHandle) {
  EXPECT_EQ(dynlib_open("liborvel-no-such-library.so.1"), nullptr);
  EXPECT_EQ(dynlib_symbol(nullptr, "cos"), nullptr);
  dynlib_close(nullptr);  // no effect
}

}  // namespace orvel
