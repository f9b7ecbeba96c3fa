#include "inspector/report.h"

#include <algorithm>

#include "inspector/json_text.h"
#include "launch/service_launch.h"

namespace launcher::inspector {
namespace {

std::string q(std::u16string_view text) { return quotedForReport(text); }

std::string number(std::size_t value) { return std::to_string(value); }

std::string statusText(std::int32_t status) { return std::to_string(status); }

std::string hexStatus(HResult result) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += digits[(static_cast<std::uint32_t>(result) >> shift) & 0xF];
    return text;
}

int stageNumber(FailingStage stage) {
    switch (stage) {
        case FailingStage::none:
            break;
        case FailingStage::ownDirectory:
            return 1;
        case FailingStage::optionScan:
            return 2;
        case FailingStage::manifestLocation:
            return 5;
        case FailingStage::requiredFields:
            return 7;
        case FailingStage::launch:
            return 9;
    }
    return 0;
}

const char* stageName(FailingStage stage) {
    switch (stage) {
        case FailingStage::none:
            break;
        case FailingStage::ownDirectory:
            return "own directory";
        case FailingStage::optionScan:
            return "option scan";
        case FailingStage::manifestLocation:
            return "manifest location";
        case FailingStage::requiredFields:
            return "required fields";
        case FailingStage::launch:
            return "launch";
    }
    return "";
}

const char* stageKey(FailingStage stage) {
    switch (stage) {
        case FailingStage::none:
            break;
        case FailingStage::ownDirectory:
            return "own-directory";
        case FailingStage::optionScan:
            return "option-scan";
        case FailingStage::manifestLocation:
            return "manifest-location";
        case FailingStage::requiredFields:
            return "required-fields";
        case FailingStage::launch:
            return "launch";
    }
    return "";
}

const char* sourceKey(ParameterSource source) {
    switch (source) {
        case ParameterSource::none:
            break;
        case ParameterSource::option:
            return "option";
        case ParameterSource::fileName:
            return "file-name";
        case ParameterSource::manifest:
            return "manifest";
        case ParameterSource::commandLine:
            return "command-line";
    }
    return "none";
}

const char* optionResultKey(OptionScanResult result) {
    switch (result) {
        case OptionScanResult::ok:
            break;
        case OptionScanResult::missingValue:
            return "missing-value";
        case OptionScanResult::unsafeValue:
            return "unsafe-value";
    }
    return "ok";
}

const char* tagKey(ManifestTag tag) {
    switch (tag) {
        case ManifestTag::none:
            break;
        case ManifestTag::installerExe:
            return "InstallerEXE";
        case ManifestTag::dpCodeName:
            return "DPCodeName";
        case ManifestTag::oem:
            return "OEM";
        case ManifestTag::atom:
            return "atom";
    }
    return "";
}

const char* atomStateKey(AtomState state) {
    switch (state) {
        case AtomState::notRead:
            break;
        case AtomState::opened:
            return "opened";
        case AtomState::notOpened:
            return "not-opened";
    }
    return "not-read";
}

const char* registrationKey(Registration registration) {
    switch (registration) {
        case Registration::notChecked:
            break;
        case Registration::registered:
            return "registered";
        case Registration::notRegistered:
            return "not-registered";
        case Registration::notAvailable:
            return "not-available";
    }
    return "not-checked";
}

const char* routeKey(LaunchRoute route) {
    return route == LaunchRoute::service ? "service" : "shell";
}

// The route the launch would take: "service", "shell", "service-or-shell"
// (registration not checkable here), or nothing when the stage failed first.
const char* chosenRoute(const Inspection& inspection) {
    if (inspection.launchFailure || !inspection.launchStageRan) return nullptr;
    if (firstLaunchRoute(inspection.prepared.request) == LaunchRoute::shell) return "shell";
    switch (inspection.registration) {
        case Registration::registered:
            return "service";
        case Registration::notAvailable:
            return "service-or-shell";
        case Registration::notChecked:
        case Registration::notRegistered:
            break;
    }
    return "shell";
}

// Which atom ended the credential scan, if one did.
const AtomReport* requiringAtom(const Inspection& inspection, std::size_t& index,
                                std::size_t& line) {
    for (std::size_t i = 0; i < inspection.atoms.size(); ++i) {
        for (const CredentialLineReport& credential : inspection.atoms[i].credentialLines) {
            if (credential.required) {
                index = i + 1;
                line = credential.lineNumber;
                return &inspection.atoms[i];
            }
        }
    }
    return nullptr;
}

// --- Text ----------------------------------------------------------------

class TextReport {
public:
    explicit TextReport(const Inspection& inspection) : in_(inspection) {}

    std::string build(LauncherChoice choice) {
        line(
            "Launcher:      " + q(in_.launcherPath) +
            (choice == LauncherChoice::foundInDirectory ? " (the one .exe in the directory)" : ""));
        line("Command line:  " + plainForReport(in_.commandLine));
        std::string arguments;
        for (std::size_t i = 1; i < in_.argv.size(); ++i)
            arguments += (i == 1 ? "" : "  ") + number(i) + " " + q(in_.argv[i]);
        line("Arguments:     " + (arguments.empty() ? std::string("none") : arguments));
        line("");

        const LaunchRequest& request = in_.prepared.request;
        if (in_.prepared.earlyExit == EarlyExit::ownPathUnavailable) {
            line("Stage 1, own directory: the launcher's own path cannot be read");
            return finish();
        }
        line("Stage 1, own directory: " + q(request.exeDirectory));
        optionScan();
        if (!in_.passThroughRan) return finish();
        line("Stage 3, pass-through text: " +
             (request.args.empty() ? std::string("none") : q(request.args)));
        fileName();
        parameters();
        manifestLocation();
        if (!in_.manifestRead) return finish();
        manifestFields();
        line(std::string("Stage 7, required fields: ") +
             (request.installerExe.empty() ? "no installer"
              : request.dp.empty()         ? "no dp"
                                           : "installer and dp present"));
        if (!in_.credentialScanRan) return finish();
        credentialScan();
        launch();
        return finish();
    }

private:
    void line(const std::string& text) { out_ += text + '\n'; }

    void optionScan() {
        line("Stage 2, option scan:");
        for (const OptionReport& option : in_.options)
            line("  argument " + std::to_string(option.argumentIndex) + " " + q(option.written) +
                 ": " + plainForReport(option.option).substr(1) + " = " + q(option.value));
        const std::string at = " (argument " + std::to_string(in_.optionScanEnd) + ")";
        const auto index = static_cast<std::size_t>(in_.optionScanEnd);
        switch (in_.optionResult) {
            case OptionScanResult::ok:
                if (index < in_.argv.size()) {
                    line("  ended at " + q(in_.argv[index]) + at);
                } else {
                    line(in_.options.empty() ? "  no options" : "  ran out of arguments");
                }
                break;
            case OptionScanResult::missingValue:
                line("  " + q(in_.argv[index]) + at + " has no usable value");
                break;
            case OptionScanResult::unsafeValue:
                line("  " + q(in_.argv[index]) + at + " has a value holding \"\\\" or \"/\"");
                break;
        }
    }

    void fileName() {
        const std::string prefix = "Stage 4, file-name parameters: ";
        if (!in_.fileNameConsulted) {
            line(prefix + "not consulted, the option scan set oid");
        } else if (!in_.fileNameParameters) {
            line(prefix + q(in_.fileName) +
                 " does not follow prefix-oid-brand-locale.extension; nothing taken");
        } else {
            const FileNameParameters& taken = *in_.fileNameParameters;
            line(prefix + q(in_.fileName) + " gives oid " + q(taken.oid) + ", brand " +
                 q(taken.brand) + ", locale " + q(taken.locale));
        }
    }

    static std::string source(const ParameterReport& report) {
        switch (report.source) {
            case ParameterSource::none:
                break;
            case ParameterSource::option:
                return "option, argument " + std::to_string(report.argumentIndex);
            case ParameterSource::fileName:
                return "file name";
            case ParameterSource::manifest:
                return "manifest, line " + number(report.lineNumber);
            case ParameterSource::commandLine:
                return "raw command line, after \"/args \"";
        }
        return "not set";
    }

    void parameters() {
        line("Parameters:");
        const std::pair<const char*, const ParameterReport*> rows[] = {{"oid", &in_.oid},
                                                                       {"brand", &in_.brand},
                                                                       {"locale", &in_.locale},
                                                                       {"dp", &in_.dp},
                                                                       {"args", &in_.args}};
        std::size_t width = 0;
        for (const auto& row : rows) width = std::max(width, q(row.second->value).size());
        for (const auto& [name, report] : rows) {
            std::string text = "  " + std::string(name);
            text.resize(10, ' ');
            text += q(report->value);
            text.resize(10 + width + 2, ' ');
            // dp may still come from the manifest: say so while it is not read.
            if (report == &in_.dp && report->value.empty() && !in_.manifestRead) {
                line(text + "not set, the manifest is not read");
            } else {
                line(text + source(*report));
            }
        }
    }

    void manifestLocation() {
        line("Stage 5, manifest location:");
        for (std::size_t i = 0; i < in_.manifestTries.size(); ++i) {
            const ManifestTry& attempt = in_.manifestTries[i];
            line("  try " + number(i + 1) + " " + q(attempt.relativePath) + ": " +
                 (attempt.opened ? "opened " : "does not open ") + q(attempt.path));
        }
        if (in_.manifestTries.size() == 1) line("  try 2: not needed");
    }

    void manifestFields() {
        const LaunchRequest& request = in_.prepared.request;
        line("Stage 6, manifest fields:");
        if (in_.manifestLines.empty()) line("  no line of the manifest carries one of its tags");
        std::size_t atoms = 0;
        for (const ManifestLineReport& entry : in_.manifestLines) {
            std::string effect;
            switch (entry.tag) {
                case ManifestTag::installerExe:
                    effect = "installer";
                    break;
                case ManifestTag::dpCodeName:
                    effect = !entry.applied        ? "ignored, dp is already set"
                             : entry.value.empty() ? "empty, dp stays empty"
                                                   : "dp";
                    break;
                case ManifestTag::oem:
                    effect = entry.applied ? "oem set" : "no effect, not \"true\"";
                    break;
                case ManifestTag::atom:
                    effect = "atom " + number(++atoms);
                    break;
                case ManifestTag::none:
                    break;
            }
            line("  line " + number(entry.lineNumber) + " " +
                 plainForReport(manifestTagText(entry.tag)) + " " + q(entry.value) + ": " + effect);
        }
        line("  installer " + q(request.installerExe) +
             (in_.installerLine != 0 ? " (line " + number(in_.installerLine) + ")" : "") + ", dp " +
             q(request.dp) + ", oem " + (request.oem ? "yes" : "no") + ", " +
             number(request.atoms.size()) + (request.atoms.size() == 1 ? " atom" : " atoms"));
    }

    void credentialScan() {
        line("Stage 8, credential scan, atom files in the installer directory " +
             q(in_.installerDirectory) + ":");
        if (in_.atoms.empty()) line("  no atoms");
        for (std::size_t i = 0; i < in_.atoms.size(); ++i) {
            const AtomReport& atom = in_.atoms[i];
            std::string text = "  atom " + number(i + 1) + " " + q(atom.atom) + " (manifest line " +
                               number(atom.manifestLine) + "): ";
            switch (atom.state) {
                case AtomState::notRead:
                    line(text + "not read, the scan had ended");
                    continue;
                case AtomState::notOpened:
                    line(text + "does not open " + q(atom.path));
                    continue;
                case AtomState::opened:
                    line(text + "opened " + q(atom.path));
                    break;
            }
            if (atom.credentialLines.empty()) line("    no <RequiresCurrentUserCredentials> line");
            for (const CredentialLineReport& credential : atom.credentialLines)
                line("    line " + number(credential.lineNumber) +
                     " <RequiresCurrentUserCredentials> " + q(credential.value) + ": " +
                     (credential.required ? "credentials required" : "not \"true\", no effect"));
        }
        line(std::string("  credentials required: ") +
             (in_.prepared.request.requiresCurrentUserCredentials ? "yes" : "no"));
    }

    std::string registryDetail() const {
        if (!in_.registryLookup) return "the class identifier has no text form";
        const RegistryLookup& lookup = *in_.registryLookup;
        std::string key = "HKEY_CLASSES_ROOT\\" + plainForReport(lookup.subKey);
        if (lookup.openStatus != kErrorSuccess)
            return key + " does not open (error " + statusText(lookup.openStatus) + ")";
        if (lookup.queryStatus && *lookup.queryStatus != kErrorSuccess)
            return key + ": its default value does not read into " +
                   std::to_string(kRegistryValueBufferBytes) + " bytes (error " +
                   statusText(*lookup.queryStatus) + ")";
        return key;
    }

    void launch() {
        const InstallerCommand& command = *in_.command;
        line("Stage 9, launch:");
        std::size_t atomIndex = 0;
        std::size_t credentialLine = 0;
        if (in_.launchFailure) {
            line("  route: the service route, which failed: " + *in_.launchFailure);
        } else if (requiringAtom(in_, atomIndex, credentialLine) != nullptr) {
            line("  route: shell, because atom " + number(atomIndex) + " (line " +
                 number(credentialLine) + ") requires the current user's credentials");
        } else {
            switch (in_.registration) {
                case Registration::registered:
                    line("  route: service, registered at " + registryDetail() +
                         "; the shell if the service does not start the installer");
                    break;
                case Registration::notRegistered:
                    line("  route: shell, because the process-launch service is not registered: " +
                         registryDetail());
                    break;
                case Registration::notAvailable:
                    line(
                        "  route: service if it is registered, else shell; the registration "
                        "check is not available on Linux");
                    break;
                case Registration::notChecked:
                    line("  route: shell");
                    break;
            }
        }
        if (in_.launchFailure && in_.coInitializeResult)
            line("  CoInitialize returned " + hexStatus(*in_.coInitializeResult));
        line("  installer: " + q(command.installerPath) +
             (in_.installerFound ? " (found)" : " (does not open)"));
        line("  arguments: " + q(command.arguments));
        line("  working directory: " + q(command.workingDirectory));
        if (in_.serviceCall)
            line("  service call: file " + q(in_.serviceCall->file) + ", arguments " +
                 q(in_.serviceCall->arguments) + ", directory " + q(in_.serviceCall->directory));
    }

    std::string finish() {
        line("");
        if (in_.wouldLaunch) {
            line("Exit status: the installer's exit code (the launcher would start the installer)");
        } else {
            line("Exit status: 1, at stage " + std::to_string(stageNumber(in_.failingStage)) +
                 " (" + stageName(in_.failingStage) + ")");
            line("Reason: " + plainForReport(in_.reason));
        }
        return out_;
    }

    const Inspection& in_;
    std::string out_;
};

// --- JSON ----------------------------------------------------------------

void parameterJson(JsonWriter& json, const char* name, const ParameterReport& report) {
    json.key(name).beginObject();
    json.key("value").value(report.value);
    json.key("source").value(sourceKey(report.source));
    if (report.source == ParameterSource::option) json.key("argument").number(report.argumentIndex);
    if (report.source == ParameterSource::manifest)
        json.key("line").number(static_cast<std::int64_t>(report.lineNumber));
    json.endObject();
}

void nullableString(JsonWriter& json, const char* name, const WideString* text) {
    json.key(name);
    if (text != nullptr) {
        json.value(*text);
    } else {
        json.null();
    }
}

}  // namespace

std::string textReport(const Inspection& inspection, LauncherChoice choice) {
    return TextReport(inspection).build(choice);
}

std::string jsonReport(const Inspection& in, LauncherChoice choice) {
    const LaunchRequest& request = in.prepared.request;
    JsonWriter json;
    json.beginObject();

    json.key("launcher").beginObject();
    json.key("path").value(in.launcherPath);
    json.key("directory").value(moduleDirectory(in.launcherPath));
    json.key("fileName").value(in.fileName);
    json.key("chosen").value(choice == LauncherChoice::given ? "given" : "found-in-directory");
    json.key("commandLine").value(in.commandLine);
    json.key("arguments").beginArray();
    for (std::size_t i = 1; i < in.argv.size(); ++i) json.value(in.argv[i]);
    json.endArray();
    json.endObject();

    json.key("registryCheck").value(in.registryCheck ? "available" : "not-available");

    json.key("optionScan");
    if (!in.optionScanRan) {
        json.null();
    } else {
        json.beginObject();
        json.key("options").beginArray();
        for (const OptionReport& option : in.options) {
            json.beginObject();
            json.key("argument").number(option.argumentIndex);
            json.key("written").value(option.written);
            json.key("option").value(option.option);
            json.key("value").value(option.value);
            json.endObject();
        }
        json.endArray();
        json.key("result").value(optionResultKey(in.optionResult));
        json.key("endedAt").number(in.optionScanEnd);
        json.endObject();
    }

    json.key("fileName");
    if (!in.passThroughRan) {
        json.null();
    } else {
        json.beginObject();
        json.key("consulted").boolean(in.fileNameConsulted);
        json.key("followsPattern");
        if (in.fileNameConsulted) {
            json.boolean(in.fileNameParameters.has_value());
        } else {
            json.null();
        }
        if (in.fileNameParameters) {
            json.key("oid").value(in.fileNameParameters->oid);
            json.key("brand").value(in.fileNameParameters->brand);
            json.key("locale").value(in.fileNameParameters->locale);
        }
        json.endObject();
    }

    json.key("parameters").beginObject();
    parameterJson(json, "oid", in.oid);
    parameterJson(json, "brand", in.brand);
    parameterJson(json, "locale", in.locale);
    parameterJson(json, "dp", in.dp);
    parameterJson(json, "args", in.args);
    json.endObject();

    json.key("manifest").beginObject();
    json.key("tries").beginArray();
    for (const ManifestTry& attempt : in.manifestTries) {
        json.beginObject();
        json.key("relativePath").value(attempt.relativePath);
        json.key("path").value(attempt.path);
        json.key("opened").boolean(attempt.opened);
        json.endObject();
    }
    json.endArray();
    nullableString(json, "opened",
                   request.manifestRelativePath.empty() ? nullptr : &request.manifestRelativePath);
    json.key("read").boolean(in.manifestRead);
    json.key("lines").beginArray();
    for (const ManifestLineReport& entry : in.manifestLines) {
        json.beginObject();
        json.key("line").number(static_cast<std::int64_t>(entry.lineNumber));
        json.key("tag").value(tagKey(entry.tag));
        json.key("value").value(entry.value);
        json.key("applied").boolean(entry.applied);
        json.endObject();
    }
    json.endArray();
    if (in.manifestRead) {
        json.key("installerExe").value(request.installerExe);
        json.key("installerLine").number(static_cast<std::int64_t>(in.installerLine));
        json.key("oem").boolean(request.oem);
        json.key("oemLine").number(static_cast<std::int64_t>(in.oemLine));
    }
    json.endObject();

    json.key("credentialScan");
    if (!in.credentialScanRan) {
        json.null();
    } else {
        json.beginObject();
        json.key("installerDirectory").value(in.installerDirectory);
        json.key("atoms").beginArray();
        for (const AtomReport& atom : in.atoms) {
            json.beginObject();
            json.key("atom").value(atom.atom);
            json.key("manifestLine").number(static_cast<std::int64_t>(atom.manifestLine));
            nullableString(json, "path", atom.state == AtomState::notRead ? nullptr : &atom.path);
            json.key("state").value(atomStateKey(atom.state));
            json.key("credentialLines").beginArray();
            for (const CredentialLineReport& credential : atom.credentialLines) {
                json.beginObject();
                json.key("line").number(static_cast<std::int64_t>(credential.lineNumber));
                json.key("value").value(credential.value);
                json.key("required").boolean(credential.required);
                json.endObject();
            }
            json.endArray();
            json.endObject();
        }
        json.endArray();
        json.key("requiresCurrentUserCredentials").boolean(request.requiresCurrentUserCredentials);
        json.endObject();
    }

    json.key("launch");
    if (!in.launchStageRan) {
        json.null();
    } else {
        json.beginObject();
        json.key("installerPath").value(in.command->installerPath);
        json.key("installerFound").boolean(in.installerFound);
        json.key("arguments").value(in.command->arguments);
        json.key("workingDirectory").value(in.command->workingDirectory);
        json.key("firstRoute").value(routeKey(firstLaunchRoute(request)));
        json.key("registration").value(registrationKey(in.registration));
        if (in.registryLookup) {
            json.key("registryKey").value(u"HKEY_CLASSES_ROOT\\" + in.registryLookup->subKey);
            json.key("registryOpenStatus").number(in.registryLookup->openStatus);
            if (in.registryLookup->queryStatus)
                json.key("registryQueryStatus").number(*in.registryLookup->queryStatus);
        }
        json.key("route");
        if (const char* route = chosenRoute(in)) {
            json.value(route);
        } else {
            json.null();
        }
        json.key("routesTried").beginArray();
        for (const LaunchRoute route : in.routesTried) json.value(routeKey(route));
        json.endArray();
        if (in.serviceCall) {
            json.key("serviceCall").beginObject();
            json.key("file").value(in.serviceCall->file);
            json.key("arguments").value(in.serviceCall->arguments);
            json.key("directory").value(in.serviceCall->directory);
            json.endObject();
        }
        if (in.shellRequest) {
            json.key("shellRequest").beginObject();
            json.key("verb").value(in.shellRequest->verb);
            json.key("file").value(in.shellRequest->file);
            json.key("parameters").value(in.shellRequest->parameters);
            json.key("directory").value(in.shellRequest->directory);
            json.key("mask").number(in.shellRequest->mask);
            json.key("show").number(in.shellRequest->show);
            json.endObject();
        }
        json.key("failure");
        if (in.launchFailure) {
            json.value(*in.launchFailure);
        } else {
            json.null();
        }
        json.endObject();
    }

    json.key("result").beginObject();
    json.key("wouldLaunch").boolean(in.wouldLaunch);
    json.key("exitStatus");
    if (in.wouldLaunch) {
        json.value("installer-exit-code");
    } else {
        json.number(1);
    }
    json.key("failingStage");
    if (in.wouldLaunch) {
        json.null();
        json.key("failingStageNumber").null();
        json.key("reason").null();
    } else {
        json.value(stageKey(in.failingStage));
        json.key("failingStageNumber").number(stageNumber(in.failingStage));
        json.key("reason").value(in.reason);
    }
    json.endObject();

    json.endObject();
    return json.finish();
}

int inspectorExitStatus(const Inspection& inspection) { return inspection.wouldLaunch ? 0 : 1; }

}  // namespace launcher::inspector
