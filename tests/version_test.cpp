#include <gtest/gtest.h>

#include <string>

#include "oralib/OraLib.h"

TEST(Version, LibraryReportsItsVersion) { EXPECT_STREQ("1.0.0", OraLibVersion()); }

// The generated header agrees with itself and with the library that was loaded.
TEST(Version, HeaderMacrosMatchTheLibrary) {
    EXPECT_EQ(1, ORALIB_VERSION_MAJOR);
    EXPECT_EQ(0, ORALIB_VERSION_MINOR);
    EXPECT_EQ(0, ORALIB_VERSION_PATCH);
    EXPECT_EQ(std::to_string(ORALIB_VERSION_MAJOR) + "." + std::to_string(ORALIB_VERSION_MINOR) + "." +
                  std::to_string(ORALIB_VERSION_PATCH),
              ORALIB_VERSION_STRING);
    EXPECT_STREQ(ORALIB_VERSION_STRING, OraLibVersion());
    EXPECT_EQ(10000, ORALIB_VERSION_NUMBER);
}
