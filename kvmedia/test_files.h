// Scratch folders and files, and a command-line host that records what it
// is told, for kvmedia's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "kvmedia/cli.h"
#include "kvmedia/sources.h"

namespace launcher::kvmedia::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder() {
        std::random_device seed;
        path_ = fs::temp_directory_path() / ("kvmedia-test-" + std::to_string(seed()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes `bytes` to `path`, making its folders first.
inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The bytes of the file at `path`; "<unreadable>" when it cannot be read.
inline std::string readFile(const fs::path& path) {
    return readFileAllOrNothing(path).value_or("<unreadable>");
}

// Keeps what the command line writes; sets no times and sees no environment.
// With `terminal`, standard error is a terminal; its clock moves on by `tick`
// each time it is read.
class RecordingHost final : public CliHost {
public:
    bool setModificationTime(const fs::path&, std::int64_t) override { return true; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { error += utf8; }
    std::optional<std::string> environment(const char*) override { return std::nullopt; }
    bool errorIsTerminal() override { return terminal; }
    std::chrono::steady_clock::time_point now() override { return clock += tick; }

    std::string out, error;
    bool terminal = false;
    std::chrono::milliseconds tick{0};
    std::chrono::steady_clock::time_point clock{};
};

}  // namespace launcher::kvmedia::testing
