// Where a run trace goes: the log file named by the environment on Windows, a
// recorder in tests. The trace asks nothing of the launcher's seam, so a
// traced run makes exactly the calls of an untraced one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows_interface.h"

namespace launcher {

class TraceOutput {
public:
    virtual ~TraceOutput() = default;

    // Appends one whole line (UTF-8, ending in a line feed) in one write.
    // False when it did not go out whole.
    virtual bool appendLine(std::string_view line) = 0;
    // Milliseconds since the launcher started.
    virtual std::uint64_t elapsedMilliseconds() = 0;
    // The process id behind a process handle the run holds; 0 when unknown.
    virtual std::uint32_t processIdOf(Handle process) = 0;
};

// What the trace's first lines say about the launcher's process.
struct TraceHeader {
    std::string utcTime;  // 2026-12-18T20:40:01.123Z
    std::uint32_t processId = 0;
    WideString ownPath;
    WideString commandLine;
    WideString currentDirectory;
};

}  // namespace launcher
