// Threads and the lock over the C++ library's own.
#include "platform/threads.h"

#include <sched.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/threads_system.h"

namespace launcher {

struct Mutex::System {
    std::mutex mutex;
};

Mutex::Mutex() : system_(std::make_unique<System>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { system_->mutex.lock(); }
void Mutex::unlock() { system_->mutex.unlock(); }

std::size_t processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    const unsigned known = std::thread::hardware_concurrency();
    return known == 0 ? 1 : known;
}

namespace {

class StandardThread final : public SystemThread {
public:
    explicit StandardThread(const std::function<void()>& run) : thread_(run) {}
    void join() override { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SystemThread> SystemThread::start(const std::function<void()>& run) {
    try {
        return std::make_unique<StandardThread>(run);
    } catch (const std::system_error&) {
        return nullptr;  // no more threads to be had
    }
}

}  // namespace launcher
