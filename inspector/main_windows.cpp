// kvinspect.exe: the launcher's stages over the real Windows files and
// registry, through a seam that never starts a process.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "inspector/cli.h"
#include "platform/threads.h"
#include "platform/utf8.h"
#include "platform/windows/console_output.h"
#include "platform/windows/environment.h"
#include "platform/windows/real_windows_interface.h"
#include "platform/windows/trace_file.h"
#include "platform/windows/wide_text.h"

namespace {

using launcher::fromWide;
using launcher::WideString;

std::wstring toWide(const WideString& text) { return std::wstring(text.begin(), text.end()); }

class WindowsHost final : public launcher::inspector::InspectorHost {
public:
    WideString ownPath() override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) return u"kvinspect.exe";
            if (length < buffer.size()) return fromWide(buffer.data(), length);
            if (buffer.size() >= 32768) return u"kvinspect.exe";
            buffer.resize(buffer.size() * 2);
        }
    }

    bool isSeparator(char16_t c) const override { return c == u'\\' || c == u'/'; }

    std::optional<WideString> absoluteDirectory(const WideString& given) override {
        const std::wstring wide = toWide(given);
        const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return std::nullopt;
        std::wstring full(needed, L'\0');
        const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
        if (length == 0 || length >= needed) return std::nullopt;
        full.resize(length);
        const DWORD attributes = GetFileAttributesW(full.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return std::nullopt;
        // As the launcher sees its directory: no trailing backslash, even at a
        // drive's root.
        while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
        return fromWide(full.data(), full.size());
    }

    std::optional<std::vector<WideString>> fileNames(const WideString& directory) override {
        return names(directory, false);
    }

    std::optional<std::vector<WideString>> folderNames(const WideString& directory) override {
        return names(directory, true);
    }

    launcher::FileReader& files() override { return windows_; }
    launcher::WindowsInterface* system() override { return &windows_; }
    std::size_t mediaJobs() override { return launcher::processorsAvailable(); }
    void writeOut(const std::string& utf8) override {
        launcher::writeStandardStream(launcher::StandardStream::output, utf8);
    }
    void writeError(const std::string& utf8) override {
        launcher::writeStandardStream(launcher::StandardStream::error, utf8);
    }
    std::optional<WideString> environmentValue(const char16_t* name) override {
        return launcher::environmentValue(name);
    }
    std::optional<std::size_t> outputTerminalColumns() override {
        return launcher::consoleColumns(launcher::StandardStream::output);
    }
    std::optional<launcher::TraceLogProbe> probeTraceLog(const WideString& path) override {
        return launcher::probeTraceFile(path);
    }

    std::string listingFailure() const override { return listingFailure_; }

private:
    // The files, or the folders, of `directory`; nothing when it cannot be
    // listed whole.
    std::optional<std::vector<WideString>> names(const WideString& directory, bool folders) {
        WIN32_FIND_DATAW found;
        const std::wstring pattern = toWide(directory) + L"\\*";
        std::vector<WideString> names;
        const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            // A drive's root has no "." and "..": an empty one has no entry
            // at all, and that is an empty folder, not one that cannot be read.
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) return names;
            listingFailure_ = "error " + std::to_string(error);
            return std::nullopt;
        }
        for (;;) {
            const WideString name = fromWide(found.cFileName, std::wcslen(found.cFileName));
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (folder == folders && name != u"." && name != u"..") names.push_back(name);
            if (!FindNextFileW(search, &found)) break;
        }
        const DWORD error = GetLastError();
        FindClose(search);
        // Anything but the end of the list leaves it incomplete.
        if (error != ERROR_NO_MORE_FILES) {
            listingFailure_ = "error " + std::to_string(error) + " while reading its entries";
            return std::nullopt;
        }
        return names;
    }

    launcher::RealWindowsInterface windows_;
    std::string listingFailure_;
};

}  // namespace

// Read by the C runtime's start-up code: arguments holding "*" or "?" reach
// the inspector as written, as they reach the launcher.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
    launcher::restrictDllSearchToSystem32();
    return launcher::inspector::guardedRun(
        [&] {
            std::vector<WideString> arguments;
            for (int i = 1; i < argc; ++i)
                arguments.push_back(fromWide(argv[i], std::wcslen(argv[i])));
            WindowsHost host;
            return launcher::inspector::runInspector(arguments, host);
        },
        [](const std::string& sentence) {
            launcher::writeStandardStream(launcher::StandardStream::error, sentence);
        });
}
