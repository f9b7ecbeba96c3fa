// Reads every file of a directory twice, with the C runtime's text-mode
// reading (_wfopen "rt" and fgetws into 260 characters) and with the
// launcher's TagLineReader over the real Windows calls, and compares the
// pieces. The C runtime is the reference.
//
//   reader_diff.exe DIRECTORY
//
// Prints one line per file ("same NAME PIECES" or "differ NAME ..." with the
// first differing piece of each side in hexadecimal) and a closing
// "files=N differing=M" line. Exits with 0 when every file reads the same, 1
// when one differs, 2 when the directory cannot be listed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "manifest/tag_line_reader.h"
#include "platform/windows/real_windows_interface.h"

namespace {

using Pieces = std::vector<std::u16string>;

// fgetws reads at most 259 characters into a buffer of 260.
constexpr int kRuntimeBuffer = 260;

struct Reading {
    bool opened = false;
    Pieces pieces;
};

// Each piece as the C runtime delivers it, cut at its first NUL.
Reading readWithRuntime(const std::wstring& path) {
    Reading reading;
    FILE* file = _wfopen(path.c_str(), L"rt");
    if (file == nullptr) return reading;
    reading.opened = true;
    wchar_t buffer[kRuntimeBuffer];
    while (fgetws(buffer, kRuntimeBuffer, file) != nullptr)
        reading.pieces.emplace_back(buffer, buffer + std::wcslen(buffer));
    std::fclose(file);
    return reading;
}

Reading readWithLauncher(const std::wstring& path) {
    Reading reading;
    launcher::RealWindowsInterface windows;
    launcher::TagLineReader reader(windows);
    if (!reader.open(launcher::WideString(path.begin(), path.end()))) return reading;
    reading.opened = true;
    launcher::WideString line;
    while (reader.nextLine(line)) reading.pieces.push_back(line);
    reader.close();
    return reading;
}

std::string hex(const std::u16string& text) {
    std::string out = "[";
    char unit[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::snprintf(unit, sizeof unit, i == 0 ? "%02x" : " %02x", static_cast<unsigned>(text[i]));
        out += unit;
    }
    return out + "]";
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Empty when both readings agree, else a description of the first difference.
std::string firstDifference(const Reading& runtime, const Reading& ours) {
    if (runtime.opened != ours.opened)
        return std::string("opened: runtime=") + (runtime.opened ? "yes" : "no") +
               " ours=" + (ours.opened ? "yes" : "no");
    const std::size_t common = std::min(runtime.pieces.size(), ours.pieces.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (runtime.pieces[i] != ours.pieces[i])
            return "piece " + std::to_string(i) + ": runtime=" + hex(runtime.pieces[i]) +
                   " ours=" + hex(ours.pieces[i]);
    }
    if (runtime.pieces.size() != ours.pieces.size()) {
        const bool runtimeLonger = runtime.pieces.size() > common;
        const std::u16string& extra = runtimeLonger ? runtime.pieces[common] : ours.pieces[common];
        return "piece count: runtime=" + std::to_string(runtime.pieces.size()) +
               " ours=" + std::to_string(ours.pieces.size()) + "; first extra piece (" +
               (runtimeLonger ? "runtime" : "ours") + ")=" + hex(extra);
    }
    return std::string();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: reader_diff.exe DIRECTORY\n", stdout);
        return 2;
    }
    const std::wstring directory = argv[1];
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        std::fputs("cannot list the directory\n", stdout);
        return 2;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());

    int differing = 0;
    for (const std::wstring& name : names) {
        const std::wstring path = directory + L"\\" + name;
        const Reading runtime = readWithRuntime(path);
        const Reading ours = readWithLauncher(path);
        const std::string difference = firstDifference(runtime, ours);
        if (difference.empty()) {
            std::printf("same %s %zu\n", narrow(name).c_str(), runtime.pieces.size());
        } else {
            ++differing;
            std::printf("differ %s %s\n", narrow(name).c_str(), difference.c_str());
        }
    }
    std::printf("files=%zu differing=%d\n", names.size(), differing);
    return differing == 0 ? 0 : 1;
}
