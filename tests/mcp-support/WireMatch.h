#pragma once

#include <gtest/gtest.h>

#include <string>

// Compares one wire line with its expected text byte for byte, where the expected
// text may hold "$UUID" for a fresh upper-case random UUID.
testing::AssertionResult matchesWireLine(const std::string& actual, const std::string& expected);
