// The number text of the wire does not follow the host's regional settings: under a locale whose
// decimal separator is a comma, the command builders still print a point and the readers still
// read one.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/conversions.h"

namespace {

using quorv::text::Fmt;
using quorv::text::ToInt32;
using quorv::text::ToReal;

// Switches the C and the C++ global locale to a German one for the duration of a test and puts
// both back afterwards. CI generates the locale with
//   localedef -i de_DE -f UTF-8 DIR/de_DE.UTF-8
// and runs the tests with LOCPATH=DIR.
class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override {
        savedC_ = std::setlocale(LC_ALL, nullptr);
        savedCpp_ = std::locale();
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            try {
                std::locale german(name);
                if (std::setlocale(LC_ALL, name) == nullptr) continue;
                std::locale::global(german);
                active_ = true;
                return;
            } catch (const std::runtime_error&) {
                // not installed under this name
            }
        }
        GTEST_SKIP() << "no de_DE locale available (generate one with localedef and set "
                        "LOCPATH)";
    }

    void TearDown() override {
        if (!active_) return;
        std::locale::global(savedCpp_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }

    // The locale really is in force: the C library and the C++ streams print a comma.
    static void ExpectCommaDecimals() {
        char c[32];
        std::snprintf(c, sizeof c, "%.3f", 2.5);
        ASSERT_STREQ(c, "2,500") << "the C locale does not use a decimal comma";
        std::ostringstream cpp;
        cpp << 2.5;
        ASSERT_EQ(cpp.str(), "2,5") << "the C++ global locale does not use a decimal comma";
    }

private:
    std::string savedC_;
    std::locale savedCpp_;
    bool active_ = false;
};

TEST_F(CommaDecimalLocale, FormatPrintsAPoint) {
    ASSERT_NO_FATAL_FAILURE(ExpectCommaDecimals());
    EXPECT_EQ(Fmt("VE%.3f", 2.5), "VE2.500");
    EXPECT_EQ(Fmt("VE%.3f", 1.23456), "VE1.235");
    EXPECT_EQ(Fmt("AV%.3f", -1.25), "AV-1.250");
    EXPECT_EQ(Fmt("WT%.2f", 1.237), "WT1.24");
    EXPECT_EQ(Fmt("HV%d%.3f", -1, 2.5), "HV-12.500");
    // No thousands grouping either.
    EXPECT_EQ(Fmt("DI%d", 1234567), "DI1234567");
    EXPECT_EQ(Fmt("AC%.3f", 1234567.5), "AC1234567.500");
}

TEST_F(CommaDecimalLocale, ToRealReadsAPoint) {
    ASSERT_NO_FATAL_FAILURE(ExpectCommaDecimals());
    // strtod of this locale would stop at the point and give 12.
    EXPECT_EQ(std::strtod("12.5", nullptr), 12.0);
    EXPECT_EQ(ToReal("12.5"), 12.5);
    EXPECT_EQ(ToReal("25.000"), 25.0);
    EXPECT_EQ(ToReal("-0.5e1"), -5.0);
    EXPECT_EQ(ToReal("12,5"), 12.0);
    EXPECT_EQ(ToInt32(" 12,5", 10), 12);
}

}  // namespace
