#include <exception>
#include <vector>

#include "platform/threads.h"
#include "platform/threads_system.h"

namespace launcher {

void runOnThreads(std::size_t threads, const std::function<void()>& work) {
    Mutex mutex;
    std::exception_ptr first;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const MutexHeld held(mutex);
            if (!first) first = std::current_exception();
        }
    };
    std::vector<std::unique_ptr<SystemThread>> started;
    try {
        started.reserve(threads - 1);
        for (std::size_t i = 1; i < threads; ++i) {
            std::unique_ptr<SystemThread> thread = SystemThread::start(guarded);
            if (!thread) break;
            started.push_back(std::move(thread));
        }
    } catch (...) {
        // Short of memory for one more: the threads started do the work.
    }
    guarded();
    for (const std::unique_ptr<SystemThread>& thread : started) thread->join();
    if (first) std::rethrow_exception(first);
}

}  // namespace launcher
