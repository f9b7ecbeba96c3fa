// kvmedia for Linux.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvmedia/cli.h"
#include "platform/posix/posix_files.h"

namespace {

class PosixHost final : public launcher::kvmedia::CliHost {
public:
    launcher::FileReader& files() override { return files_; }

    bool setModificationTime(const std::filesystem::path& path, std::int64_t seconds) override {
        const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                          {static_cast<time_t>(seconds), 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    void writeOut(const std::string& utf8) override { write(stdout, utf8); }
    void writeError(const std::string& utf8) override { write(stderr, utf8); }

    std::optional<std::string> environment(const char* name) override {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }

private:
    static void write(std::FILE* stream, const std::string& utf8) {
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        std::fflush(stream);
    }

    launcher::PosixFiles files_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    PosixHost host;
    return launcher::kvmedia::runKvmedia(arguments, host);
}
