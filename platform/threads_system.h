// What each system gives runOnThreads (platform/threads.h): one thread of
// its own, started and waited for.
#pragma once

#include <functional>
#include <memory>

namespace launcher {

class SystemThread {
public:
    // A thread running `run`, which must throw nothing; none when the system
    // starts no more.
    static std::unique_ptr<SystemThread> start(const std::function<void()>& run);
    virtual ~SystemThread() = default;
    // Returns once `run` has returned.
    virtual void join() = 0;
};

}  // namespace launcher
