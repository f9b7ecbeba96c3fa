// A trace output for tests: keeps every line written, can fail any write,
// and counts the writes tried.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/trace_output.h"

namespace launcher {

class FakeTraceOutput final : public TraceOutput {
public:
    std::vector<std::string> lines;          // every line that went out, as written
    std::optional<std::size_t> failWriteAt;  // this write (0-based) does not go out
    std::size_t writesTried = 0;
    std::uint32_t installerProcessId = 777;  // what processIdOf answers

    bool appendLine(std::string_view line) override {
        const std::size_t index = writesTried++;
        if (failWriteAt && *failWriteAt == index) return false;
        lines.emplace_back(line);
        return true;
    }
    std::uint64_t elapsedMilliseconds() override { return ++clock_; }
    std::uint32_t processIdOf(Handle /*process*/) override { return installerProcessId; }

    // True when some line holds `part`.
    bool said(const std::string& part) const {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::uint64_t clock_ = 0;
};

}  // namespace launcher
