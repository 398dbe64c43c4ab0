#include <gtest/gtest.h>

#include "oralib/OraLib.h"

TEST(Version, LibraryReportsItsVersion) { EXPECT_STREQ("1.0.0", OraLibVersion()); }
