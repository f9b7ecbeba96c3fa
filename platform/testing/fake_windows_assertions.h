// GoogleTest assertions over FakeWindows' call log, shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"

namespace launcher {

// `expected` occurs in the call log in this order; other calls may come between.
inline ::testing::AssertionResult callsInOrder(const FakeWindows& windows,
                                               const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const FakeCall& call : windows.calls)
        if (next < expected.size() && call.name == expected[next]) ++next;
    if (next == expected.size()) return ::testing::AssertionSuccess();
    std::string log;
    for (const std::string& name : windows.callNames()) log += name + " ";
    return ::testing::AssertionFailure()
           << "\"" << expected[next] << "\" (step " << next << ") not found in order in: " << log;
}

}  // namespace launcher
