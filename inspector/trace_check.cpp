#include "inspector/trace_check.h"

#include "app/run_wording.h"
#include "app/trace_path.h"
#include "platform/ascii_case.h"
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "platform/windows_code_text.h"
#include "platform/windows_interface.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

const std::string kVariable = utf8FromUtf16(kTraceVariable);

// Why the system refused the file, where the error says more than its name.
std::string openError(std::uint32_t error) {
    std::string text = "error " + win32ErrorText(error);
    if (error == kErrorPathNotFound) text += " (a folder on the way does not exist)";
    if (error == kErrorAccessDenied) text += " (no right to write there, or it is a folder)";
    return text;
}

}  // namespace

std::optional<std::string> tracePathProblem(std::u16string_view value) {
    if (tracePathFrom(value)) return std::nullopt;
    if (value.empty()) return "it is empty";
    const WideString path = tracePathCandidate(value);
    if (path.empty()) return "it is an empty pair of double quotes";
    if (path.find(u'"') != WideString::npos)
        return "it holds a double quote that does not pair with one around the whole value";
    if (isLongerThanWindowsOpens(path))
        return "its path has " + reasons::longerThanWindowsOpens(path);
    if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\\\.\\"))
        return "it starts with \"\\\\?\\\" or \"\\\\.\\\" (a device or the system's own "
               "path form), which the trace does not take";
    if (path.back() == u'\\') return "it ends in \"\\\", so it names a folder, not a file";
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == u':')
        return "it is relative to the current folder of drive " +
               plainForReport(path.substr(0, 2)) + " (a full path goes on with \"\\\")";
    if (path.starts_with(u"\\\\")) return "it names no file in a share (\\\\server\\share\\file)";
    return "it is relative (a full path starts with a drive, C:\\, or a share, "
           "\\\\server\\share\\)";
}

int checkTraceVariable(InspectorHost& host) {
    const std::optional<WideString> value = host.environmentValue(kTraceVariable);
    if (!value) {
        host.writeOut(kVariable +
                      " is not set, so the launcher writes no trace; set it to the full path of a "
                      "log file (C:\\... or \\\\server\\share\\...).\n");
        return 1;
    }
    std::string text = kVariable + " is set to: " + plainForReport(*value) + "\n";
    const std::optional<WideString> path = tracePathFrom(*value);
    if (!path) {
        host.writeOut(text + "No trace: " + tracePathProblem(*value).value_or("") + ".\n");
        return 1;
    }
    const std::optional<TraceLogProbe> probe = host.probeTraceLog(*path);
    const std::string shown = plainForReport(*path);
    if (!probe) {
        host.writeOut(text + "The launcher takes it as the log file " + shown +
                      "; whether that file opens only Windows can tell (kvinspect.exe "
                      "--trace-check there).\n");
        return 0;
    }
    switch (probe->result) {
        case TraceLogProbe::Result::opens:
            host.writeOut(
                text + "The launcher would append its trace to " + shown +
                (probe->created ? " (the check created it, empty, as the launcher would)" : "") +
                ".\n");
            return 0;
        case TraceLogProbe::Result::cannotOpen:
            text += "No trace: " + shown + " does not open: " + openError(probe->error) + ".\n";
            break;
        case TraceLogProbe::Result::notADiskFile:
            text += "No trace: " + shown + " is a device, not a file on disk.\n";
            break;
        case TraceLogProbe::Result::readOnly:
            text += "No trace: " + shown + " is marked read-only.\n";
            break;
    }
    host.writeOut(text);
    return 1;
}

}  // namespace launcher::inspector
