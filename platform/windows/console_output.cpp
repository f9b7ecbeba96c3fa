#include "platform/windows/console_output.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

#include "platform/text_pieces.h"
#include "platform/utf8.h"

namespace launcher {
namespace {

// Code units of one console write: 16 KB.
constexpr std::size_t kConsolePiece = 8192;

bool writeToConsole(HANDLE stream, std::string_view utf8) {
    const std::u16string text = utf16FromUtf8(utf8);
    for (std::u16string_view piece : textPieces(text, kConsolePiece)) {
        const wchar_t* data = reinterpret_cast<const wchar_t*>(piece.data());
        std::size_t offset = 0;
        while (offset < piece.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(stream, data + offset, static_cast<DWORD>(piece.size() - offset),
                               &written, nullptr) ||
                written == 0)
                return false;
            offset += written;
        }
    }
    return true;
}

bool writeToFile(HANDLE stream, std::string_view utf8) {
    std::size_t offset = 0;
    while (offset < utf8.size()) {
        DWORD written = 0;
        if (!WriteFile(stream, utf8.data() + offset, static_cast<DWORD>(utf8.size() - offset),
                       &written, nullptr) ||
            written == 0)
            return false;
        offset += written;
    }
    return true;
}

HANDLE standardHandle(StandardStream which) {
    const HANDLE stream =
        GetStdHandle(which == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    return stream == INVALID_HANDLE_VALUE ? nullptr : stream;
}

bool isConsoleHandle(HANDLE stream) {
    DWORD mode = 0;
    return stream != nullptr && GetConsoleMode(stream, &mode);
}

}  // namespace

bool isConsole(StandardStream which) { return isConsoleHandle(standardHandle(which)); }

std::optional<std::size_t> consoleColumns(StandardStream which) {
    const HANDLE stream = standardHandle(which);
    if (!isConsoleHandle(stream)) return std::nullopt;
    // The window's columns, not the buffer's: a buffer is often far wider
    // than what is shown.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(stream, &info) || info.srWindow.Right < info.srWindow.Left)
        return std::size_t{0};
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void writeStandardStream(StandardStream which, std::string_view utf8) {
    const HANDLE stream = standardHandle(which);
    if (stream == nullptr) return;
    if (isConsoleHandle(stream))
        writeToConsole(stream, utf8);
    else
        writeToFile(stream, utf8);
}

}  // namespace launcher
