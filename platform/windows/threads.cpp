// Threads and the lock over Windows' own: the C runtime's _beginthreadex, so
// that the runtime knows each thread, and a critical section.
#include <windows.h>
// clang-format off
#include <process.h>
// clang-format on

#include "platform/threads.h"
#include "platform/threads_system.h"

namespace launcher {

struct Mutex::System {
    CRITICAL_SECTION section;
};

Mutex::Mutex() : system_(std::make_unique<System>()) {
    InitializeCriticalSection(&system_->section);
}
Mutex::~Mutex() { DeleteCriticalSection(&system_->section); }
void Mutex::lock() { EnterCriticalSection(&system_->section); }
void Mutex::unlock() { LeaveCriticalSection(&system_->section); }

std::size_t processorsAvailable() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    std::size_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count == 0 ? 1 : count;
}

namespace {

class WindowsThread final : public SystemThread {
public:
    explicit WindowsThread(const std::function<void()>& run) : run_(run) {}
    ~WindowsThread() override {
        if (handle_ != nullptr) CloseHandle(handle_);
    }

    bool start() {
        const std::uintptr_t handle = _beginthreadex(nullptr, 0, entry, this, 0, nullptr);
        handle_ = reinterpret_cast<HANDLE>(handle);
        return handle_ != nullptr;
    }
    void join() override { WaitForSingleObject(handle_, INFINITE); }

private:
    static unsigned __stdcall entry(void* self) {
        static_cast<WindowsThread*>(self)->run_();
        return 0;
    }

    std::function<void()> run_;
    HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<SystemThread> SystemThread::start(const std::function<void()>& run) {
    auto thread = std::make_unique<WindowsThread>(run);
    if (!thread->start()) return nullptr;
    return thread;
}

}  // namespace launcher
