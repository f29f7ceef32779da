// A call that the C library lacks: a clear end, never a jump to nowhere. (That every replaced
// call reaches the C library in either load order is shown by crt_test and crt_load_order_test.)
#include <gtest/gtest.h>

#include "crt_library.h"

namespace {

TEST(CrtLibraryDeathTest, ACallTheCLibraryLacksEndsTheProcessNamingIt) {
  EXPECT_DEATH(plat::crt::LibraryCall("kovo_no_such_call"),
               "the C library's kovo_no_such_call was not found");
}

}  // namespace
