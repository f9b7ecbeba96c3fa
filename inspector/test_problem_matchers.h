// The patterns by which editors and CI read build tools' diagnostic lines, as
// their documentation publishes them, for the tests of kvinspect's warning
// lines.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace launcher::inspector::testing {

// VS Code's $msCompile, in the form that takes a line without a location:
// file, location, subcategory, severity, code, message.
inline const std::regex& msCompile() {
    static const std::regex pattern(
        R"(^(?:\s*\d+>)?(\S.*?)(?:\((\d+|\d+,\d+|\d+,\d+,\d+,\d+)\))?\s*:\s+(?:(\S+)\s+)?)"
        R"((error|warning|info)\s+(\w+\d+)\s*:\s*(.*)$)");
    return pattern;
}

// $msCompile as VS Code's task support defines it, which needs the location:
// file, location, severity, code, message.
inline const std::regex& msCompileWithLocation() {
    static const std::regex pattern(
        R"(^(?:\s*\d+>)?(\S.*)\((\d+|\d+,\d+|\d+,\d+,\d+,\d+)\)\s*:\s+((?:fatal +)?error|warning|info))"
        R"(\s+(\w+\d+)\s*:\s*(.*)$)");
    return pattern;
}

struct MatchedDiagnostic {
    std::string file;
    std::string location;  // empty when the line has none
    std::string severity;
    std::string code;
    std::string message;
};

// What the matchers read from `line`: nothing when $msCompile does not
// match it, or when a line with a location is not read alike by the form
// that needs one.
inline std::optional<MatchedDiagnostic> readByMatchers(const std::string& line) {
    std::smatch any;
    if (!std::regex_match(line, any, msCompile())) return std::nullopt;
    MatchedDiagnostic read{any[1], any[2], any[4], any[5], any[6]};
    if (read.location.empty()) return read;
    std::smatch located;
    if (!std::regex_match(line, located, msCompileWithLocation())) return std::nullopt;
    if (located[1] != read.file || located[2] != read.location || located[4] != read.code ||
        located[5] != read.message)
        return std::nullopt;
    return read;
}

// Every warning line of a report is read by the matchers, its code being a
// kvinspect warning's; returns how many there were.
inline std::size_t expectMatchersReadEveryWarning(const std::string& report) {
    std::istringstream lines(report);
    std::size_t warnings = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": warning ") == std::string::npos) continue;
        ++warnings;
        const std::optional<MatchedDiagnostic> read = readByMatchers(line);
        EXPECT_TRUE(read && read->severity == "warning" && read->code.starts_with("KVI")) << line;
    }
    return warnings;
}

}  // namespace launcher::inspector::testing
