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

}  // namespace

void writeStandardStream(StandardStream which, std::string_view utf8) {
    const HANDLE stream =
        GetStdHandle(which == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(stream, &mode))
        writeToConsole(stream, utf8);
    else
        writeToFile(stream, utf8);
}

}  // namespace launcher
