/*
 * Turns the events of an explained run into the JSON facts of the report, one stage's section at a
 * time. Event methods append to the section now open in the shared progress, and stageFinished
 * adds what can be told once the stage is over, including empty arrays for lists that got no
 * entry. The launch stage goes another way: launch() builds its facts in one go from the outcome,
 * the record and the dry-run seam. Atoms beyond kAtomsInDetail are reduced to counts, so the
 * counters in the progress must be up to date before these methods read them.
 */
#include "inspector/run_explanation_facts.h"

#include <algorithm>
#include <initializer_list>

#include "app/run_wording.h"
#include "manifest/package_manifest.h"
#include "params/command_line_options.h"
#include "params/file_name_parameters.h"
#include "platform/backslash_path.h"
#include "platform/utf8.h"

namespace launcher::inspector {
namespace {

std::string utf8(std::u16string_view text) { return utf8FromUtf16(text); }

// Text that is not set is null in JSON, and so is a line number of 0.
Json textOrNull(std::u16string_view text) {
    return text.empty() ? Json(nullptr) : Json(utf8FromUtf16(text));
}
Json lineOrNull(std::size_t line) { return line == 0 ? Json(nullptr) : Json(line); }

const char* optionResultKey(OptionScanResult result) {
    switch (result) {
        case OptionScanResult::ok:
            return "ok";
        case OptionScanResult::missingValue:
            return "missing-value";
        case OptionScanResult::unsafeValue:
            // Breaks out to the shared return below, so a value outside the three cases also gets
            // a key instead of running off the end of the function.
            break;
    }
    return "unsafe-value";
}

// "<InstallerEXE>" without its angle brackets.
std::string tagKey(ManifestTag tag) {
    const std::u16string_view text = manifestTagText(tag);
    // Cuts one character at each end: "<atom>" has 6, so substr(1, 4) gives "atom". The tag text
    // must begin and end with a bracket for this to hold.
    return utf8(text.substr(1, text.size() - 2));
}

// The launch stage's facts, from the outcome it left and from what the
// stand-ins of the dry-run seam were handed.
Json launchFacts(const RunExplanation& explanation, const RunRecord& record,
                 const DryRunSeam& seam) {
    const RunOutcome& outcome = explanation.outcome;
    Json facts;
    // Needs outcome.command to be set. RunFindings::launch fills it in, so that has to run before
    // these facts are gathered.
    facts["installerPath"] = utf8(outcome.command->installerPath);
    facts["installerFound"] = seam.installerOpens.value_or(false);
    facts["arguments"] = utf8(outcome.command->arguments);
    facts["workingDirectory"] = utf8(outcome.command->workingDirectory);
    facts["firstRoute"] = record.routesTried.empty()
                              ? Json(nullptr)
                              : Json(wording::routeName(record.routesTried[0]));
    // The order of the tests matters. An unset record.registered is caught first, because the last
    // test dereferences it, and a run without a registry check says "not-available" even where the
    // record holds an answer.
    facts["registration"] = !record.registered           ? "not-checked"
                            : !explanation.registryCheck ? "not-available"
                            : *record.registered         ? "registered"
                                                         : "not-registered";
    // The three keys start as null so that the report has them with or without a lookup. The query
    // status also stays null when the lookup holds none.
    facts["registryKey"] = nullptr;
    facts["registryOpenStatus"] = nullptr;
    facts["registryQueryStatus"] = nullptr;
    if (seam.registryLookup) {
        facts["registryKey"] = "HKEY_CLASSES_ROOT\\" + utf8(seam.registryLookup->subKey);
        facts["registryOpenStatus"] = seam.registryLookup->openStatus;
        if (seam.registryLookup->queryStatus)
            facts["registryQueryStatus"] = *seam.registryLookup->queryStatus;
    }
    facts["route"] = outcome.route ? Json(*outcome.route) : Json(nullptr);
    // Set to an array before the loop, so a launch that tried no route reads as [] and not as
    // null.
    facts["routesTried"] = Json::array();
    for (const LaunchRoute route : record.routesTried)
        facts["routesTried"].push_back(wording::routeName(route));
    facts["serviceCall"] = nullptr;
    facts["shellRequest"] = nullptr;
    if (seam.serviceCall)
        facts["serviceCall"] = {{"file", utf8(seam.serviceCall->file)},
                                {"arguments", utf8(seam.serviceCall->arguments)},
                                {"directory", utf8(seam.serviceCall->directory)}};
    // The file and the directory go through shown(), as the command's paths do in
    // RunFindings::launch; the verb and the parameters are written as they were handed over.
    if (seam.shellRequest)
        facts["shellRequest"] = {
            {"verb", utf8(seam.shellRequest->verb)},
            {"file", utf8(explanation.shown(seam.shellRequest->file))},
            {"parameters", utf8(seam.shellRequest->parameters)},
            {"directory", utf8(explanation.shown(seam.shellRequest->directory))},
            {"mask", seam.shellRequest->mask},
            {"show", seam.shellRequest->show}};
    facts["failure"] = record.failure ? Json(*record.failure) : Json(nullptr);
    return facts;
}

}  // namespace

void SectionFacts::optionValueTaken(int index, const char16_t* written, Parameter parameter,
                                    const WideString& value) {
    // The first push turns the missing key into an array, so the end of the scan has to supply one
    // just when no option was taken.
    facts()["options"].push_back({{"argument", index},
                                  {"written", utf8(written)},
                                  {"option", std::string("/") + wording::parameterName(parameter)},
                                  {"value", utf8(value)}});
}

void SectionFacts::optionScanEnded(OptionScanResult result, int index, const char16_t* /*written*/,
                                   const char16_t* /*following*/) {
    if (!facts().contains("options")) facts()["options"] = Json::array();
    facts()["result"] = optionResultKey(result);
    facts()["endedAt"] = index;
}

void SectionFacts::manifestLocationTried(std::size_t /*tryNumber*/, const WideString& relativePath,
                                         const WideString& path, bool opened) {
    facts()["tries"].push_back({{"relativePath", utf8(relativePath)},
                                {"path", utf8(in_.shown(path))},
                                {"opened", opened}});
}

void SectionFacts::manifestLineMatched(std::size_t line, const ManifestLineMatch& match) {
    // Left out here because stageFinished reports these lines as a starting line and a count. With
    // a detail of N, atom N is still listed and atom N + 1 is not.
    if (atomCounted(match)) return;
    facts()["lines"].push_back({{"line", line},
                                {"tag", tagKey(match.tag)},
                                {"value", utf8(match.value)},
                                {"applied", match.applied}});
}

void SectionFacts::atomFileTried(std::size_t index, const WideString& path, bool opened) {
    if (index < kAtomsInDetail) atomTriedFacts(index, path, opened);
}

void SectionFacts::credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                                      bool required) {
    if (index >= kAtomsInDetail) {
        // Past the detail only the atom that decides the route is listed.
        if (!required) return;
        // Adds the atom's own entry first, since atomFileTried passed over it. The path comes from
        // the progress, which must by now describe this same atom.
        atomTriedFacts(index, progress_.countedPath, progress_.countedPathOpened);
    }
    // Goes to the atom entry added last, so an atom's lines must arrive after its file was tried
    // and before the next file is.
    facts()["atoms"].back()["credentialLines"].push_back(
        {{"line", line}, {"value", utf8(value)}, {"required", required}});
}

void SectionFacts::stageSkipped(RunStage /*stage*/) {
    // Writes the keys of fileNameFacts, with consulted false, whatever stage is passed, so it fits
    // the file-name stage alone.
    facts()["consulted"] = false;
    for (const char* key : {"fileName", "followsPattern", "oid", "brand", "locale"})
        facts()[key] = nullptr;
}

void SectionFacts::stageFinished(RunStage stage, const LaunchRequest& request) {
    Json& facts = this->facts();
    switch (stage) {
        case RunStage::ownDirectory:
            facts["directory"] = utf8(request.exeDirectory);
            break;
        case RunStage::optionScan:
        case RunStage::launch:
            break;
        case RunStage::passThroughText:
            facts["args"] = textOrNull(request.args);
            break;
        case RunStage::fileNameParameters:
            fileNameFacts();
            break;
        case RunStage::manifestLocation:
            facts["opened"] = request.manifestRelativePath.empty()
                                  ? Json(nullptr)
                                  : Json(utf8(request.manifestRelativePath));
            break;
        case RunStage::manifestReading:
            if (!facts.contains("lines")) facts["lines"] = Json::array();
            if (progress_.atomLinesCounted != 0)
                facts["atomLinesCounted"] = {{"fromLine", progress_.firstCountedLine},
                                             {"count", progress_.atomLinesCounted}};
            facts["installerExe"] = textOrNull(request.installerExe);
            facts["installerLine"] = lineOrNull(record_.installerLine);
            facts["oem"] = request.oem;
            facts["oemLine"] = lineOrNull(record_.oemLine);
            break;
        case RunStage::requiredFields:
            facts["installer"] = !request.installerExe.empty();
            facts["dp"] = !request.dp.empty();
            break;
        case RunStage::credentialScan:
            credentialScanFacts(request);
            break;
    }
}

void SectionFacts::launch(const DryRunSeam& seam) const {
    // Replaces the section's facts as a whole, so anything put there earlier in this stage would
    // be lost.
    facts() = launchFacts(in_, record_, seam);
}

void SectionFacts::atomTriedFacts(std::size_t index, const WideString& path, bool opened) const {
    facts()["atoms"].push_back(
        atomFacts(index, utf8(in_.shown(path)), opened ? "opened" : "not-opened"));
}

Json SectionFacts::atomFacts(std::size_t index, const std::string& path, const char* state) const {
    // The index counts from 0 and must lie within record_.atoms. An empty path becomes null, and
    // the empty array is there for credentialLineRead to append to.
    return {{"atom", utf8(record_.atoms[index].atom)},
            {"manifestLine", record_.atoms[index].manifestLine},
            {"path", path.empty() ? Json(nullptr) : Json(path)},
            {"state", state},
            {"credentialLines", Json::array()}};
}

void SectionFacts::fileNameFacts() const {
    const WideString name = moduleFileName(in_.launcherPath);
    // Parses the launcher's name afresh instead of taking the request's values, which an option
    // may have set.
    const std::optional<FileNameParameters> taken = parseFileNameParameters(name);
    Json& facts = this->facts();
    facts["consulted"] = true;
    facts["fileName"] = utf8(name);
    facts["followsPattern"] = taken.has_value();
    for (const char* key : {"oid", "brand", "locale"}) facts[key] = nullptr;
    if (!taken) return;
    facts["oid"] = utf8(taken->oid);
    facts["brand"] = utf8(taken->brand);
    facts["locale"] = utf8(taken->locale);
}

void SectionFacts::credentialScanFacts(const LaunchRequest& request) const {
    Json& facts = this->facts();
    facts["installerDirectory"] = utf8(beforeLastBackslash(request.installerExe));
    if (record_.atoms.empty()) facts["atoms"] = Json::array();
    const std::size_t listed = std::min(record_.atoms.size(), kAtomsInDetail);
    // Atoms already tried have their entries, so the loop starts after them. With 3 atoms and 2
    // tried, it adds index 2 as "not-read"; if the scan got past the listed ones, it adds nothing.
    for (std::size_t index = progress_.atomsTried; index < listed; ++index)
        facts["atoms"].push_back(atomFacts(index, "", "not-read"));
    if (record_.atoms.size() > kAtomsInDetail) {
        const std::size_t counted = record_.atoms.size() - kAtomsInDetail;
        // With 500 atoms past the detail, 300 of them tried and 3 opened: count 500, opened 3,
        // notOpened 300 - 3 = 297, notRead 500 - 300 = 200. The three parts add up to the count.
        facts["atomsCounted"] = {{"from", kAtomsInDetail + 1},
                                 {"count", counted},
                                 {"opened", progress_.countedOpened},
                                 {"notOpened", progress_.countedTried - progress_.countedOpened},
                                 {"notRead", counted - progress_.countedTried}};
    }
    facts["requiresCurrentUserCredentials"] = request.requiresCurrentUserCredentials;
}

}  // namespace launcher::inspector
