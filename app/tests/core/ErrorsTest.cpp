/*
 * Tests for errorText and errorTypeName. A StateError's text gains a "Bad state: " prefix while
 * message() keeps the bare text, and a std::exception gives its what() string. A thrown
 * non-exception or a null pointer gives "Unknown error".
 */
#include "core/Errors.h"

#include <gtest/gtest.h>

TEST(Errors, StateErrorTextStartsWithBadState) {
    const StateError error(QStringLiteral("No session"));
    EXPECT_EQ(errorText(error), QStringLiteral("Bad state: No session"));
    EXPECT_EQ(error.message(), QStringLiteral("No session"));
}

TEST(Errors, TextFormOfCapturedErrors) {
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("disk full"))),
              QStringLiteral("disk full"));
    EXPECT_EQ(errorText(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
    EXPECT_EQ(errorText(std::exception_ptr()), QStringLiteral("Unknown error"));
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(StateError(QStringLiteral("x")))),
              QStringLiteral("StateError"));
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(std::runtime_error("x"))),
              QStringLiteral("std::runtime_error"));
    const StateError asBase(QStringLiteral("y"));
    // The name comes from the dynamic type, so it stays StateError even when the error is seen
    // through a std::exception reference.
    EXPECT_EQ(errorTypeName(static_cast<const std::exception&>(asBase)), QStringLiteral("StateError"));
}
