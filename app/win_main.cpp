// The Windows entry point: hands the C runtime's wide argument vector to the
// run and returns its status as the process exit code.
#include <stdlib.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "app/run_trace.h"
#include "app/trace_path.h"
#include "platform/windows/real_windows_interface.h"
#include "platform/windows/trace_file.h"

// Read by the C runtime's start-up code: no wildcard expansion of the command
// line, so an argument holding "*" or "?" reaches the option scan as written.
extern "C" {
int _dowildcard = 0;
}

// The C++ library's default terminate handler writes a demangled message to
// standard error, which a GUI program does not have; this one only aborts,
// and keeps the demangler and its printf machinery (about 75 KB) out of the
// executable. Nothing is expected to reach it: every standard failure is
// caught below.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

extern "C" int __stdcall wWinMain(void* /*instance*/, void* /*previousInstance*/,
                                  wchar_t* /*commandLine*/, int /*showCommand*/) {
    // First of all, before anything can load a DLL: only System32 supplies
    // them from here on. Then the busy cursor goes.
    launcher::startLauncherProcess();
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");
    try {
        const int argc = __argc;
        wchar_t** const wideArgv = __wargv;
        std::vector<std::u16string> arguments;
        arguments.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            const wchar_t* argument = wideArgv[i];
            std::u16string& copy = arguments.emplace_back();
            while (*argument != L'\0') copy.push_back(static_cast<char16_t>(*argument++));
        }
        std::vector<const char16_t*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::u16string& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);

        launcher::RealWindowsInterface windows;
        // The trace, when the environment names a log file. Setting it up
        // never ends the run: whatever fails there, the run goes on untraced.
        std::unique_ptr<launcher::TraceOutput> trace;
        launcher::TraceHeader header;
        try {
            const launcher::WideString log =
                launcher::environmentVariable(launcher::kTraceVariable);
            if (const auto path = launcher::tracePathFrom(log))
                trace = launcher::openTraceFile(*path);
            if (trace) header = launcher::traceHeader();
        } catch (const std::exception&) {
            trace.reset();
        }
        if (trace) return launcher::runTracedLauncher(argc, argv.data(), windows, *trace, header);
        return launcher::runLauncher(argc, argv.data(), windows);
    } catch (const std::exception&) {
        // Out of memory before the launch stage: nothing was started.
        return 1;
    }
}
