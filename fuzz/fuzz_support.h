// Helpers shared by the fuzz targets: turning fuzzer bytes into wide text, and
// a check that stops the run with a readable message when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/fake_windows.h"
#include "platform/windows_interface.h"

namespace launcher::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::launcher::fuzz::fail(#condition, __FILE__, __LINE__))

// Bytes to UTF-16 code units: 0xFF followed by two bytes is the unit they
// spell (low byte first); every other byte is the unit of its own value. This
// keeps ASCII inputs readable in the seed files while reaching every unit.
inline WideString decodeUnits(std::string_view bytes) {
    WideString units;
    units.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0xFF && i + 2 < bytes.size()) {
            units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) |
                                           (static_cast<unsigned char>(bytes[i + 2]) << 8));
            i += 2;
        } else {
            units += static_cast<char16_t>(byte);
        }
    }
    return units;
}

// Splits `text` at every unit `separator`; the pieces never contain it.
inline std::vector<WideString> splitAt(const WideString& text, char16_t separator) {
    std::vector<WideString> parts(1);
    for (char16_t unit : text) {
        if (unit == separator) {
            parts.emplace_back();
        } else {
            parts.back() += unit;
        }
    }
    return parts;
}

// Splits raw bytes at every occurrence of `separator`.
inline std::vector<std::string> splitBytes(std::string_view bytes, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = bytes.find(separator, start);
        if (at == std::string_view::npos) break;
        parts.emplace_back(bytes.substr(start, at - start));
        start = at + separator.size();
    }
    parts.emplace_back(bytes.substr(start));
    return parts;
}

// A vector of wide strings as the NUL-terminated argv that runLauncher takes.
class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<WideString> arguments) : arguments_(std::move(arguments)) {
        for (const WideString& argument : arguments_) pointers_.push_back(argument.c_str());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(arguments_.size()); }
    const char16_t* const* argv() const { return pointers_.data(); }
    const std::vector<WideString>& arguments() const { return arguments_; }

private:
    std::vector<WideString> arguments_;
    std::vector<const char16_t*> pointers_;
};

}  // namespace launcher::fuzz
