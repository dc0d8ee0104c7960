// The state of a library that has just been loaded: nothing has failed yet.
#include <gtest/gtest.h>

#include "QuorvLib.h"
#include "test_support.h"

TEST(FreshLibrary, LastErrorIsEmptyAndNothingIsOpen) {
    EXPECT_EQ(quorv::testing::LastError(), (quorv::testing::Recorded{0, "", ""}));
    for (int port = 0; port < 256; ++port) ASSERT_EQ(IsOpen(port), 0);
    EXPECT_EQ(GetSocketErrorCode(), 0);
}
