// kvinspect for Linux: the launcher's stages over the POSIX file system.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "inspector/cli.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/stream_writer.h"
#include "platform/threads.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;
using launcher::WideString;

// Names and paths keep their bytes, UTF-8 or not: each is opened again by
// the bytes it was listed or given with.
WideString wide(const std::string& bytes) { return launcher::utf16FromPosixBytes(bytes); }
std::string bytes(const WideString& text) { return launcher::posixBytesFromUtf16(text); }

class PosixHost final : public launcher::inspector::InspectorHost {
public:
    WideString ownPath() override {
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        return error ? WideString(u"kvinspect") : wide(self.string());
    }

    bool isSeparator(char16_t c) const override { return c == u'/'; }

    std::optional<WideString> absoluteDirectory(const WideString& given) override {
        std::error_code error;
        const fs::path absolute = fs::absolute(fs::path(bytes(given)), error);
        if (error || !fs::is_directory(absolute, error)) return std::nullopt;
        std::string text = absolute.lexically_normal().string();
        while (!text.empty() && text.back() == '/') text.pop_back();
        return wide(text);
    }

    std::optional<std::vector<WideString>> fileNames(const WideString& directory) override {
        return names(directory, false);
    }

    std::optional<std::vector<WideString>> folderNames(const WideString& directory) override {
        return names(directory, true);
    }

    std::string listingFailure() const override { return listingFailure_; }

    launcher::FileReader& files() override { return files_; }
    // No COM and no registry here.
    launcher::WindowsInterface* system() override { return nullptr; }
    std::size_t mediaJobs() override { return launcher::processorsAvailable(); }
    void writeOut(const std::string& utf8) override { launcher::writeAndFlush(stdout, utf8); }
    void writeError(const std::string& utf8) override { launcher::writeAndFlush(stderr, utf8); }
    std::optional<std::size_t> outputTerminalColumns() override {
        return launcher::terminalColumns(stdout);
    }
    std::optional<WideString> environmentValue(const char16_t* name) override {
        const char* value = std::getenv(bytes(name).c_str());
        if (value == nullptr) return std::nullopt;
        return wide(value);
    }

private:
    // The regular files, or the folders, of `directory`.
    std::optional<std::vector<WideString>> names(const WideString& directory, bool folders) {
        std::error_code error;
        const std::string path = directory.empty() ? "/" : bytes(directory);
        fs::directory_iterator entries(path, error);
        if (error) {
            listingFailure_ = error.message();
            return std::nullopt;
        }
        std::vector<WideString> names;
        for (const fs::directory_entry& entry : entries) {
            std::error_code kind;
            if (folders ? entry.is_directory(kind) : entry.is_regular_file(kind))
                names.push_back(wide(entry.path().filename().string()));
        }
        return names;
    }

    launcher::PosixFiles files_;
    std::string listingFailure_;
};

}  // namespace

int main(int argc, char** argv) {
    return launcher::inspector::guardedRun(
        [&] {
            std::vector<WideString> arguments;
            for (int i = 1; i < argc; ++i) arguments.push_back(wide(argv[i]));
            PosixHost host;
            return launcher::inspector::runInspector(arguments, host);
        },
        [](const std::string& sentence) { launcher::writeAndFlush(stderr, sentence); });
}
