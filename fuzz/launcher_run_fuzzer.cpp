// A whole launcher run against the fake seam, from the bytes of the command
// line, the manifest and the atom files to the installer's argument string,
// with the fake's route behaviour, one failing call and one odd output all
// chosen by the input.
// Invariants: the status is 1 or the installer's exit code; at most one
// installer is started, and then with the argument string's fixed frame; no
// resource is left outstanding and none is released twice.
//
// With LAUNCHER_FUZZ_VERBOSE set, each input's status and start are printed.
//
// Input: six header bytes, then sections separated by the line "%%":
//   byte 0  bit 0 service registered, 1 creation gives an object, 2 the call
//           gives a process handle, 3 and a second handle, 4 the shell
//           accepts, 5 and gives a process handle, 6 the exit code reads,
//           7 the manifest lies in the "-mui" directory
//   byte 1  index of the seam call that fails (0xFF: none)
//   byte 2  bits 0-6 index of the seam call that gives an odd output (0x7F:
//           none), 7 a wait's odd output is its time-out (kind 2 gives it)
//   byte 3  bits 0-1 odd output kind (null handle, empty string, oversized
//           value or time-out, stale handle), 2-3 CoInitialize result (S_OK,
//           S_FALSE, RPC_E_CHANGED_MODE, E_FAIL), 4 the service call fails,
//           5 creation fails, 6 the wait gives WAIT_ABANDONED, 7 the class
//           identifier text cannot be made
//   byte 4  the installer's exit code, less 1000
//   byte 5  the largest read the fake serves (0: unlimited)
//   section 0: the arguments after argv[0], one per line (units, see
//   decodeUnits); section 1: the manifest; section 2 on: the files of the
//   manifest's atoms, in order.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_launcher.h"
#include "fuzz/fuzz_support.h"
#include "manifest/credential_scan.h"
#include "manifest/package_manifest.h"
#include "params/command_line_options.h"
#include "params/file_name_parameters.h"

namespace launcher::fuzz {
namespace {

constexpr std::size_t kHeaderBytes = 6;

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace
}  // namespace launcher::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    using namespace launcher::fuzz;
    if (size < kHeaderBytes) return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t behaviour = data[3];
    const std::vector<std::string> sections = splitBytes(
        {reinterpret_cast<const char*>(data) + kHeaderBytes, size - kHeaderBytes}, "\n%%\n");

    FakeWindows windows;
    std::vector<WideString> arguments{u"prefix-17-acme-de.exe"};
    if (!sections[0].empty()) {
        for (WideString& argument : splitAt(decodeUnits(sections[0]), u'\n'))
            arguments.push_back(std::move(argument));
    }
    const ArgumentVector argv(arguments);
    WideString commandLine;
    for (const WideString& argument : arguments) {
        if (!commandLine.empty()) commandLine += u' ';
        commandLine += argument.find(u' ') == WideString::npos ? argument : u'"' + argument + u'"';
    }
    windows.rawCommandLine = commandLine;

    // Place the manifest and the atom files where this command line makes the
    // launcher look for them.
    LaunchRequest planned;
    planned.exeDirectory = moduleDirectory(windows.ownPath);
    WideString tryOne, tryTwo;
    if (parseCommandLineOptions(argv.argc(), argv.argv(), planned) == OptionScanResult::ok) {
        extractPassThroughArgs(commandLine, planned);
        if (planned.oid.empty()) applyFileNameParameters(planned, moduleFileName(windows.ownPath));
        tryOne = manifestRelativePathForLocale(planned);
        tryTwo = manifestRelativePathForMui(planned);
        if (sections.size() > 1) {
            const WideString& location = (flags & 0x80) ? tryTwo : tryOne;
            windows.addPackageFile(location, sections[1]);
            FakeWindows scratch;
            scratch.files = windows.files;
            TagLineReader reader(scratch);
            if (reader.open(planned.exeDirectory + u'\\' + location))
                readPackageManifest(reader, planned);
            for (std::size_t i = 0; i < planned.atoms.size() && i + 2 < sections.size(); ++i)
                windows.files.emplace(atomFilePath(planned, planned.atoms[i]), sections[i + 2]);
        }
    }

    if (flags & 0x01) windows.registerLaunchService();
    windows.createGivesObject = flags & 0x02;
    windows.launchGivesProcess = flags & 0x04;
    windows.launchGivesSecond = flags & 0x08;
    windows.shellResult = flags & 0x10;
    windows.shellGivesProcess = flags & 0x20;
    windows.exitCodeReadable = flags & 0x40;
    if (data[1] != 0xFF) windows.failCallAt = data[1];
    if ((data[2] & 0x7F) != 0x7F) windows.oddCallAt = data[2] & 0x7F;
    const OddOutput oddKinds[] = {
        OddOutput::nullHandle, OddOutput::emptyString,
        (data[2] & 0x80) ? OddOutput::timedOut : OddOutput::oversizedValue, OddOutput::staleHandle};
    windows.oddOutput = oddKinds[behaviour & 0x03];
    static constexpr HResult kCoInitializeResults[] = {kSOk, kSFalse, kRpcEChangedMode, kEFail};
    windows.coInitializeResult = kCoInitializeResults[(behaviour >> 2) & 0x03];
    if (behaviour & 0x10) windows.launchResult = kEFail;
    if (behaviour & 0x20) windows.createResult = kEOutOfMemory;
    if (behaviour & 0x40) windows.waitResult = 0x80;  // WAIT_ABANDONED
    if (behaviour & 0x80) windows.clsidResult = kEFail;
    windows.exitCode = 1000u + data[4];
    windows.maxBytesPerRead = data[5] == 0 ? SIZE_MAX : data[5];

    const int status = runLauncher(argv.argc(), argv.argv(), windows);
    if (std::getenv("LAUNCHER_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "status %d after %zu calls\n", status, windows.calls.size());
        for (const FakeStart& start : windows.startedInstallers)
            std::fprintf(stderr, "  %s: %s %s\n", start.route.c_str(), start.file.c_str(),
                         start.arguments.substr(0, 200).c_str());
    }

    const bool oddExitCode = windows.oddOutputsGiven > 0 &&
                             windows.oddOutput == OddOutput::oversizedValue &&
                             windows.countCalls("getExitCodeProcess") > 0;
    FUZZ_CHECK(status == 1 || status == static_cast<int>(windows.exitCode) ||
               (oddExitCode && status == -1));
    FUZZ_CHECK(windows.installerStarts <= 1);
    FUZZ_CHECK(windows.startedInstallers.size() ==
               static_cast<std::size_t>(windows.installerStarts));
    if (status != 1) FUZZ_CHECK(windows.installerStarts == 1);
    FUZZ_CHECK(windows.outstandingTotal() == 0);
    FUZZ_CHECK(windows.badReleases == 0);

    for (const FakeStart& start : windows.startedInstallers) {
        const std::string& args = start.arguments;
        FUZZ_CHECK(startsWith(args, " /dp ") || startsWith(args, "/oem /dp "));
        FUZZ_CHECK(endsWith(args, toUtf8(u" ..\\" + tryOne)) ||
                   endsWith(args, toUtf8(u" ..\\" + tryTwo)));
        const bool service = start.route == "service";
        FUZZ_CHECK(service || start.route == "shell");
        FUZZ_CHECK(start.directory == (service ? "\"C:\\Packages\"" : "C:\\Packages"));
        FUZZ_CHECK(startsWith(start.file, service ? "\"C:\\Packages\\" : "C:\\Packages\\"));
    }
    return 0;
}
