// kvmedia for Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "kvmedia/cli.h"
#include "platform/posix/stream_writer.h"

namespace {

// The signal that asked kvmedia to stop; 0 while none has.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) { stopSignal = signal; }

class PosixHost final : public launcher::kvmedia::CliHost {
public:
    bool setModificationTime(const std::filesystem::path& path, std::int64_t seconds) override {
        const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                          {static_cast<time_t>(seconds), 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool interrupted() override { return stopSignal != 0; }

    void writeOut(const std::string& utf8) override { launcher::writeAndFlush(stdout, utf8); }
    void writeError(const std::string& utf8) override { launcher::writeAndFlush(stderr, utf8); }
    bool errorIsTerminal() override { return launcher::isTerminal(stderr); }

    std::optional<std::string> environment(const char* name) override {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }
};

// What ends an unforeseen failure: one sentence and the status that is no
// verdict (2), never an abort's. Nothing is allocated on the way.
[[noreturn]] void endFailed() {
    const char* sentence = "kvmedia: failed: an unexpected error ended the run.\n";
    try {
        if (const std::exception_ptr failure = std::current_exception())
            std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        sentence = "kvmedia: failed: the memory ran out.\n";
    } catch (...) {
    }
    [[maybe_unused]] const ssize_t written = ::write(2, sentence, std::strlen(sentence));
    ::_exit(2);
}

int runEndingFailuresWithStatus(const std::vector<std::string>& arguments,
                                launcher::kvmedia::CliHost& host) {
    std::set_terminate(endFailed);
    try {
        return launcher::kvmedia::runKvmedia(arguments, host);
    } catch (...) {
        endFailed();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // During a build, an interrupt, a hang-up or a termination request stops
    // it at its next step, which removes what it made; the program then ends
    // by the same signal, as it would have at once otherwise.
    if (!arguments.empty() && arguments.front() == "build") {
        struct sigaction stop = {};
        stop.sa_handler = onStopSignal;
        sigemptyset(&stop.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &stop, nullptr);
    }
    PosixHost host;
    const int status = runEndingFailuresWithStatus(arguments, host);
    if (stopSignal != 0) {
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
    }
    return status;
}
