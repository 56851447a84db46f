#include <gtest/gtest.h>

#include "test_support.h"

TEST(Smoke, BinaryExists) { EXPECT_TRUE(qtest::fileExists(qtest::binaryPath())); }
