// An opt-in trace of a real run, for support: when the environment names a
// log file, the launcher appends what each stage did, what every system call
// on the way answered, which process it waited on and how the run ended, one
// line per fact as it happens. The trace never changes the run: a write that
// fails ends the trace, and the run goes on exactly as without one.
//
// Its parts: the line writer (trace_lines.h), the seam that writes a line
// per system call (tracing_windows.h), the sample of the file read last
// (file_sample.h), the log file's path (trace_path.h) and the names of
// Windows' codes (platform/windows_code_text.h). run_trace.cpp holds the
// observer that words each stage's events, and puts the parts together.
#pragma once

#include "platform/trace_output.h"
#include "platform/windows_interface.h"

namespace launcher {

// runLauncher with every stage, system call and the outcome written to
// `output`.
int runTracedLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows,
                      TraceOutput& output, const TraceHeader& header);

}  // namespace launcher
