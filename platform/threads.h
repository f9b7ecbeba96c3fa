// Work spread over several threads, and the lock for what they share. The
// same calls on every system: std::thread and std::mutex on Linux, the
// system's own threads and critical sections on Windows (whose C++ library
// here has neither).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace launcher {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    struct System;
    std::unique_ptr<System> system_;
};

// Holds `mutex` for its own lifetime.
class MutexHeld {
public:
    explicit MutexHeld(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexHeld() { mutex_.unlock(); }
    MutexHeld(const MutexHeld&) = delete;
    MutexHeld& operator=(const MutexHeld&) = delete;

private:
    Mutex& mutex_;
};

// The processors this process may run on; at least 1.
std::size_t processorsAvailable();

// `work` run on `threads` threads at once, the calling one among them;
// returns once every one has returned. Where the system starts fewer threads
// (its memory short, say), on those it starts: at least the calling one.
// The first exception one of them throws is thrown again here, after all
// have returned.
void runOnThreads(std::size_t threads, const std::function<void()>& work);

}  // namespace launcher
