// The state of a library that has just been loaded: nothing has failed yet.
#include <gtest/gtest.h>

#include "QuorvLib.h"
#include "test_support.h"

TEST(FreshLibrary, LastErrorIsEmptyAndNothingIsOpen) {
    EXPECT_EQ(quorv::testing::LastError(), (quorv::testing::Recorded{0, "", ""}));
    for (int port = 0; port < 256; ++port) ASSERT_EQ(IsOpen(port), 0);
    EXPECT_EQ(GetSocketErrorCode(), 0);
}

// The version that the build gave the library is the project's, and asking for it changes
// nothing that the host could see as an error.
TEST(FreshLibrary, VersionIsTheProjectsAndRecordsNothing) {
    ASSERT_EQ(SetStrictAddressing(44, 1), 0);  // a port that is not open: 101 on record
    const quorv::testing::Recorded before = quorv::testing::LastError();
    ASSERT_EQ(before.code, 101);
    char* version = nullptr;
    ASSERT_EQ(GetLibraryVersion(&version), 1);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, QUORV_EXPECTED_VERSION);
    FreeBuffer(version);
    EXPECT_EQ(GetLibraryVersion(nullptr), 0);
    EXPECT_EQ(quorv::testing::LastError(), before);
}
