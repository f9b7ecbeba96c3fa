#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace launcher {
namespace {

TEST(RunOnThreads, RunsTheWorkOnEachThreadTheCallingOneAmongThem) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        Mutex mutex;
        std::set<std::thread::id> ran;
        std::size_t calls = 0;
        runOnThreads(threads, [&] {
            const MutexHeld held(mutex);
            ran.insert(std::this_thread::get_id());
            ++calls;
        });
        EXPECT_EQ(calls, threads);
        EXPECT_EQ(ran.size(), threads);
        EXPECT_EQ(ran.count(std::this_thread::get_id()), 1u);
    }
}

TEST(RunOnThreads, ThrowsTheFirstFailureOnceEveryThreadHasReturned) {
    std::atomic<int> started = 0;
    std::atomic<int> returned = 0;
    const auto work = [&] {
        const int order = started++;
        ++returned;
        if (order < 2) throw std::runtime_error("failed " + std::to_string(order));
    };
    try {
        runOnThreads(4, work);
        ADD_FAILURE() << "no failure thrown";
    } catch (const std::runtime_error& failure) {
        EXPECT_TRUE(std::string(failure.what()) == "failed 0" ||
                    std::string(failure.what()) == "failed 1");
    }
    EXPECT_EQ(returned, 4);
}

}  // namespace
}  // namespace launcher
