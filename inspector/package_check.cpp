#include "inspector/package_check.h"

#include <utility>

#include "manifest/credential_scan.h"

namespace launcher::inspector {
namespace {

WideString quoted(const WideString& text) { return u'"' + text + u'"'; }

WideString fromAscii(std::string_view text) { return WideString(text.begin(), text.end()); }

WideString decimal(std::size_t number) { return fromAscii(std::to_string(number)); }

// Gathers what the stages report into the inspection.
class Collector final : public RunObserver {
public:
    Collector(Inspection& inspection, bool registryCheck)
        : inspection_(inspection), registryCheck_(registryCheck) {}

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        switch (stage) {
            case RunStage::ownDirectory:
            case RunStage::manifestLocation:
                break;
            case RunStage::optionScan:
                inspection_.optionScanRan = true;
                break;
            case RunStage::passThroughText:
                inspection_.passThroughRan = true;
                if (request.args != last_.args)
                    inspection_.args.source = ParameterSource::commandLine;
                break;
            case RunStage::fileNameParameters:
                inspection_.fileNameConsulted = true;
                if (request.oid != last_.oid) inspection_.oid.source = ParameterSource::fileName;
                if (request.brand != last_.brand)
                    inspection_.brand.source = ParameterSource::fileName;
                if (request.locale != last_.locale)
                    inspection_.locale.source = ParameterSource::fileName;
                break;
            case RunStage::manifestReading:
                inspection_.manifestRead = true;
                break;
            case RunStage::credentialScan:
                inspection_.credentialScanRan = true;
                break;
        }
        last_ = request;
    }

    void optionValueTaken(int argumentIndex, std::u16string_view option,
                          WideString LaunchRequest::*field, const WideString& value) override {
        inspection_.options.push_back(
            OptionReport{argumentIndex, inspection_.argv[static_cast<std::size_t>(argumentIndex)],
                         std::u16string(option), value});
        if (ParameterReport* report = reportFor(field)) {
            report->source = ParameterSource::option;
            report->argumentIndex = argumentIndex;
        }
    }

    void optionScanEnded(OptionScanResult result, int argumentIndex) override {
        inspection_.optionResult = result;
        inspection_.optionScanEnd = argumentIndex;
    }

    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override {
        inspection_.manifestTries.push_back(ManifestTry{relativePath, path, opened});
    }

    void manifestLineMatched(std::size_t lineNumber, const ManifestLineMatch& match) override {
        inspection_.manifestLines.push_back(
            ManifestLineReport{lineNumber, match.tag, match.value, match.applied});
        switch (match.tag) {
            case ManifestTag::installerExe:
                inspection_.installerLine = lineNumber;
                break;
            case ManifestTag::dpCodeName:
                if (match.applied && !match.value.empty()) {
                    inspection_.dp.source = ParameterSource::manifest;
                    inspection_.dp.lineNumber = lineNumber;
                }
                break;
            case ManifestTag::oem:
                if (match.applied && inspection_.oemLine == 0) inspection_.oemLine = lineNumber;
                break;
            case ManifestTag::atom:
                inspection_.atoms.push_back(AtomReport{match.value, lineNumber, {}, {}, {}});
                break;
            case ManifestTag::none:
                break;
        }
    }

    void atomFileTried(std::size_t atomIndex, const WideString& path, bool opened) override {
        if (atomIndex >= inspection_.atoms.size()) return;
        AtomReport& atom = inspection_.atoms[atomIndex];
        atom.path = path;
        atom.state = opened ? AtomState::opened : AtomState::notOpened;
    }

    void credentialLineRead(std::size_t atomIndex, std::size_t lineNumber, const WideString& value,
                            bool required) override {
        if (atomIndex >= inspection_.atoms.size()) return;
        inspection_.atoms[atomIndex].credentialLines.push_back(
            CredentialLineReport{lineNumber, value, required});
    }

    void launchRouteTried(LaunchRoute route) override { inspection_.routesTried.push_back(route); }

    void serviceRegistrationChecked(bool registered) override {
        if (!registryCheck_) {
            inspection_.registration = Registration::notAvailable;
        } else {
            inspection_.registration =
                registered ? Registration::registered : Registration::notRegistered;
        }
    }

    void launchStageFailed(const std::exception& failure) override {
        inspection_.launchFailure = failure.what();
    }

private:
    ParameterReport* reportFor(WideString LaunchRequest::*field) {
        if (field == &LaunchRequest::oid) return &inspection_.oid;
        if (field == &LaunchRequest::dp) return &inspection_.dp;
        if (field == &LaunchRequest::brand) return &inspection_.brand;
        if (field == &LaunchRequest::locale) return &inspection_.locale;
        return nullptr;
    }

    Inspection& inspection_;
    bool registryCheck_;
    LaunchRequest last_;
};

FailingStage failingStageFor(EarlyExit exit) {
    switch (exit) {
        case EarlyExit::none:
            break;
        case EarlyExit::ownPathUnavailable:
            return FailingStage::ownDirectory;
        case EarlyExit::optionMissingValue:
        case EarlyExit::optionUnsafeValue:
            return FailingStage::optionScan;
        case EarlyExit::manifestNotFound:
            return FailingStage::manifestLocation;
        case EarlyExit::installerMissing:
        case EarlyExit::codeNameMissing:
            return FailingStage::requiredFields;
    }
    return FailingStage::none;
}

WideString optionWordAt(const Inspection& inspection) {
    const auto index = static_cast<std::size_t>(inspection.optionScanEnd);
    return index < inspection.argv.size() ? inspection.argv[index] : WideString();
}

WideString earlyExitReason(const Inspection& inspection) {
    const LaunchRequest& request = inspection.prepared.request;
    const WideString argument = u" (argument " + decimal(inspection.optionScanEnd) + u")";
    const WideString manifest = quoted(
        request.manifestRelativePath.empty() ? WideString(u"?") : request.manifestRelativePath);
    switch (inspection.prepared.earlyExit) {
        case EarlyExit::none:
            break;
        case EarlyExit::ownPathUnavailable:
            return u"The launcher cannot read its own full path.";
        case EarlyExit::optionMissingValue: {
            const auto next = static_cast<std::size_t>(inspection.optionScanEnd) + 1;
            const WideString why = next < inspection.argv.size()
                                       ? u"the next argument, " + quoted(inspection.argv[next]) +
                                             u", begins with \"/\""
                                       : WideString(u"it is the last argument");
            return u"The option " + quoted(optionWordAt(inspection)) + argument +
                   u" has no usable value: " + why + u".";
        }
        case EarlyExit::optionUnsafeValue: {
            const auto next = static_cast<std::size_t>(inspection.optionScanEnd) + 1;
            const WideString value = next < inspection.argv.size() ? inspection.argv[next] : u"";
            return u"The value " + quoted(value) + u" of the option " +
                   quoted(optionWordAt(inspection)) + argument +
                   u" holds \"\\\" or \"/\", which would lead out of the launcher's directory.";
        }
        case EarlyExit::manifestNotFound: {
            WideString tried;
            for (const ManifestTry& attempt : inspection.manifestTries) {
                tried += tried.empty() ? u"" : u" nor ";
                tried += quoted(attempt.relativePath);
            }
            return u"Neither manifest location opens beside the launcher: " + tried + u".";
        }
        case EarlyExit::installerMissing:
            if (inspection.installerLine == 0)
                return u"The manifest " + manifest + u" has no <InstallerEXE> line.";
            return u"The last <InstallerEXE> line of the manifest " + manifest + u" (line " +
                   decimal(inspection.installerLine) + u") is empty.";
        case EarlyExit::codeNameMissing:
            return u"No \"/dp\" value was given and the manifest " + manifest +
                   u" has no <DPCodeName> line with a value.";
    }
    return {};
}

void decide(Inspection& inspection) {
    if (inspection.prepared.earlyExit != EarlyExit::none) {
        inspection.failingStage = failingStageFor(inspection.prepared.earlyExit);
        inspection.reason = earlyExitReason(inspection);
        return;
    }
    if (inspection.launchFailure) {
        inspection.failingStage = FailingStage::launch;
        inspection.reason = u"The launch stage failed before starting anything: " +
                            fromAscii(*inspection.launchFailure) + u".";
        return;
    }
    if (!inspection.installerFound) {
        inspection.failingStage = FailingStage::launch;
        inspection.reason = u"The installer " + quoted(inspection.command->installerPath) +
                            u" does not open as a file, so the shell would refuse the launch.";
        return;
    }
    inspection.wouldLaunch = true;
}

bool needsQuotes(const WideString& argument) {
    return argument.empty() || argument.find_first_of(u" \t\n\v\"") != WideString::npos;
}

// Quoted so that the C runtime's splitting gives `argument` back: backslashes
// are doubled where a quote follows them, and quotes are escaped.
WideString quotedArgument(const WideString& argument) {
    if (!needsQuotes(argument)) return argument;
    WideString out = u"\"";
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace

WideString rawCommandLineFor(const WideString& launcherPath,
                             const std::vector<WideString>& arguments) {
    WideString line = quoted(launcherPath);
    for (const WideString& argument : arguments) {
        line += u' ';
        line += quotedArgument(argument);
    }
    return line;
}

Inspection inspect(const InspectionInput& input, WindowsInterface& files) {
    Inspection inspection;
    inspection.registryCheck = input.registryCheck;
    inspection.launcherPath = input.launcherDirectory + u'\\' + input.launcherFileName;
    inspection.commandLine =
        input.commandLine.value_or(rawCommandLineFor(inspection.launcherPath, input.arguments));
    inspection.argv.push_back(inspection.launcherPath);
    inspection.argv.insert(inspection.argv.end(), input.arguments.begin(), input.arguments.end());

    std::vector<const char16_t*> argv;
    for (const WideString& argument : inspection.argv) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(inspection.argv.size());

    InspectionSeam seam(files, inspection.launcherPath, inspection.commandLine,
                        input.registryCheck);
    Collector collector(inspection, input.registryCheck);
    inspection.prepared = prepareLaunch(argc, argv.data(), seam, &collector);

    const LaunchRequest& request = inspection.prepared.request;
    inspection.fileName = moduleFileName(inspection.launcherPath);
    if (inspection.fileNameConsulted)
        inspection.fileNameParameters = parseFileNameParameters(inspection.fileName);
    inspection.oid.value = request.oid;
    inspection.dp.value = request.dp;
    inspection.brand.value = request.brand;
    inspection.locale.value = request.locale;
    inspection.args.value = request.args;
    if (inspection.credentialScanRan)
        inspection.installerDirectory = installerDirectory(request.installerExe);

    if (inspection.prepared.earlyExit == EarlyExit::none) {
        inspection.launchStageRan = true;
        inspection.command = buildInstallerArguments(request);
        runLaunchStage(seam, request, &collector);
        inspection.coInitializeResult = seam.coInitializeResult;
        inspection.registryLookup = seam.registryLookup;
        inspection.serviceCall = seam.serviceCall;
        inspection.shellRequest = seam.shellRequest;

        const FileHandle installer = files.openFileForReading(inspection.command->installerPath);
        inspection.installerFound = installer != FileHandle::none;
        if (inspection.installerFound) files.closeFile(installer);
    }
    decide(inspection);
    return inspection;
}

}  // namespace launcher::inspector
