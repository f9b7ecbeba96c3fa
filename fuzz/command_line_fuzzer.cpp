// The option scan and the pass-through text over arbitrary argument vectors
// and raw command lines, checked against a plain model of the option rules,
// and then the start of a whole run on the same command line (no package
// files exist, so it must end with 1 after trying exactly the two manifest
// locations that the options and the file name name).
//
// Input: units (see decodeUnits) split at unit 0: the first part is the raw
// command line, the others are argv. An empty first part makes the raw
// command line the arguments joined by spaces.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_launcher.h"
#include "fuzz/fuzz_support.h"
#include "params/command_line_options.h"
#include "run/path_limit.h"

namespace launcher::fuzz {
namespace {

struct ModelScan {
    OptionScanResult result = OptionScanResult::ok;
    std::array<WideString, kParameterCount> values;  // by Parameter
    const WideString& operator[](Parameter parameter) const {
        return values[static_cast<std::size_t>(parameter)];
    }
};

bool sameWord(const WideString& argument, std::u16string_view word) {
    if (argument.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char16_t c = argument[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The options of the parameter list, compared in its order: a word that
// takes the next argument sets its value, the one that takes the rest of the
// command line ends the scan.
ModelScan modelScan(const std::vector<WideString>& argv) {
    ModelScan scan;
    for (std::size_t i = 1; i < argv.size();) {
        const ParameterInfo* matched = nullptr;
        for (const ParameterInfo& info : kParameters)
            if (sameWord(argv[i], info.word)) {
                matched = &info;
                break;
            }
        if (matched == nullptr) {
            ++i;
            continue;
        }
        if (matched->takes == ParameterValue::restOfCommandLine) break;
        if (i + 1 >= argv.size() || (!argv[i + 1].empty() && argv[i + 1][0] == u'/')) {
            scan.result = OptionScanResult::missingValue;
            return scan;
        }
        const WideString& value = argv[i + 1];
        if (matched->namesPackageFolder &&
            (value.find(u'\\') != WideString::npos || value.find(u'/') != WideString::npos)) {
            scan.result = OptionScanResult::unsafeValue;
            return scan;
        }
        scan.values[static_cast<std::size_t>(matched->parameter)] = value;
        i += 2;
    }
    return scan;
}

WideString modelPassThrough(const WideString& commandLine) {
    static constexpr std::u16string_view kMarker = u"/args ";
    for (std::size_t at = 0; at + kMarker.size() <= commandLine.size(); ++at) {
        if (commandLine.compare(at, kMarker.size(), kMarker.data(), kMarker.size()) == 0)
            return commandLine.substr(at + kMarker.size());
    }
    return WideString();
}

WideString joined(const std::vector<WideString>& argv) {
    WideString line;
    for (const WideString& argument : argv) {
        if (!line.empty()) line += u' ';
        const bool quote = argument.empty() || argument.find(u' ') != WideString::npos;
        line += quote ? u'"' + argument + u'"' : argument;
    }
    return line;
}

}  // namespace
}  // namespace launcher::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    using namespace launcher::fuzz;
    std::vector<WideString> parts =
        splitAt(decodeUnits({reinterpret_cast<const char*>(data), size}), u'\0');
    const std::vector<WideString> argvText(parts.begin() + 1, parts.end());
    const WideString commandLine = parts[0].empty() ? joined(argvText) : parts[0];
    const ArgumentVector argv(argvText);

    LaunchRequest request;
    const OptionScanResult result = parseCommandLineOptions(argv.argc(), argv.argv(), request);
    const ModelScan model = modelScan(argvText);
    FUZZ_CHECK(result == model.result);
    // The scan sets only values that follow their word; the rest of the
    // command line is the next stage's.
    if (result == OptionScanResult::ok)
        for (const ParameterInfo& info : kParameters)
            FUZZ_CHECK(request.*info.field == model[info.parameter]);
    FUZZ_CHECK(request.args.empty() && request.installerExe.empty() && request.atoms.empty());

    extractPassThroughArgs(commandLine, request);
    FUZZ_CHECK(request.args == modelPassThrough(commandLine));
    FUZZ_CHECK(request.args.size() <= commandLine.size());
    FUZZ_CHECK(commandLine.compare(commandLine.size() - request.args.size(), request.args.size(),
                                   request.args) == 0);

    // The same command line through a whole run, with no package files.
    FakeWindows windows;
    windows.rawCommandLine = commandLine;
    FUZZ_CHECK(runLauncher(argv.argc(), argv.argv(), windows) == 1);
    FUZZ_CHECK(windows.installerStarts == 0);
    FUZZ_CHECK(windows.outstandingTotal() == 0 && windows.badReleases == 0);
    if (model.result != OptionScanResult::ok) {
        FUZZ_CHECK(windows.countCalls("openFileForReading") == 0);
        FUZZ_CHECK(windows.countCalls("commandLine") == 0);
    } else {
        // Without "/oid" the fake's file name prefix-17-acme-de.exe supplies
        // the package; command-line brand and locale win when not empty.
        const WideString& modelOid = model[Parameter::oid];
        const WideString& modelBrand = model[Parameter::brand];
        const WideString& modelLocale = model[Parameter::locale];
        const bool fromName = modelOid.empty();
        const WideString oid = fromName ? u"17" : modelOid;
        const WideString brand = fromName && modelBrand.empty() ? u"acme" : modelBrand;
        const WideString locale = fromName && modelLocale.empty() ? u"de" : modelLocale;
        const WideString stem = u"C:\\Packages\\korvalen-" + oid + u"-" + brand + u"-";
        // A location longer than Windows opens is not tried.
        std::vector<std::string> expected;
        for (const WideString& path :
             {stem + locale + u"\\kvatoms.xml", stem + u"mui\\kvatoms.xml"})
            if (!isLongerThanWindowsOpens(path)) expected.push_back(toUtf8(path));
        std::vector<std::string> opened;
        for (const FakeCall& call : windows.calls)
            if (call.name == "openFileForReading") opened.push_back(call.args.at(0));
        FUZZ_CHECK(opened == expected);
    }
    return 0;
}
