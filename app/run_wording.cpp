/*
 * Turns the results of a launch run into UTF-8 text for its reports, from single fragments to full
 * sentences. The functions in wording tell what happened at a step, and stageSummary picks among
 * them by stage, working from the request as that stage left it. Those in reasons mostly give a
 * closing sentence, though a few return fragments that requiredFieldHidden or another function
 * sets into one. No state is kept between calls, and most conditions a text asserts are decided by
 * the caller, so the arguments must already match the claim.
 */
#include "app/run_wording.h"

#include "manifest/package_manifest.h"
#include "platform/ascii_case.h"
#include "platform/report_text.h"
#include "run/path_limit.h"

namespace launcher {
namespace wording {

const char* parameterName(Parameter parameter) { return parameterInfo(parameter).name; }

// The shell case leaves the switch and shares the final return, so a value outside the enumeration
// still yields a name. With no default label, a compiler can warn when a new route is added.
const char* routeName(LaunchRoute route) {
    switch (route) {
        case LaunchRoute::service:
            return "service";
        case LaunchRoute::shell:
            break;
    }
    return "shell";
}

std::string optionTaken(int argumentIndex, std::u16string_view written, Parameter parameter,
                        const WideString& value) {
    return "argument " + std::to_string(argumentIndex) + " " + quotedForReport(written) + ": " +
           parameterName(parameter) + " = " + quotedForReport(value);
}

// A failing result is worded first, whatever anyTaken says. After ok, an argument means the scan
// stopped there, and null means it reached the end, where anyTaken tells "ran out of arguments"
// from "no options". The failing texts begin with the option itself, so they need a non-null
// argument.
std::string optionScanEnded(OptionScanResult result, int argumentIndex, const char16_t* argument,
                            bool anyTaken) {
    const std::string at = " (argument " + std::to_string(argumentIndex) + ")";
    // Null must be caught before the call, because a string or string view cannot be built from a
    // null pointer.
    const std::string word = argument != nullptr ? quotedForReport(argument) : "";
    switch (result) {
        case OptionScanResult::missingValue:
            return word + at + " has no usable value";
        case OptionScanResult::unsafeValue:
            return word + at + " has a value holding \"\\\" or \"/\"";
        case OptionScanResult::ok:
            break;
    }
    if (argument != nullptr) return "ended at " + word + at;
    return anyTaken ? "ran out of arguments" : "no options";
}

// The bare word none stands for empty text, while a real value is quoted, so pass-through text
// that happens to be none still looks different.
std::string passThroughText(const WideString& args) {
    return args.empty() ? "none" : quotedForReport(args);
}

// Gives nothing when no miscased marker is found. Otherwise the sentence grows by two independent
// parts: one when the option scan ended at the marker, one when a later correct marker still
// passes some text on.
std::optional<std::string> miscasedMarker(std::u16string_view commandLine,
                                          const char16_t* scanEnd) {
    const std::optional<MiscasedMarker> found = findMiscasedMarker(commandLine);
    if (!found) return std::nullopt;
    // The marker as written, quoted, and the same with its space.
    const std::string written = quotedForReport(found->written);
    // Drops the closing quote so that the next literal can put a space before it: "/ARGS" becomes
    // "/ARGS and then "/ARGS ". This is a view into written, which must outlive the joined call.
    const std::string_view withSpace = std::string_view(written).substr(0, written.size() - 1);
    // Compares the text, not the address, and the null test must come first because the comparison
    // reads through scanEnd.
    const bool endedThere = scanEnd != nullptr && found->written == scanEnd;
    return joined({"The command line holds ", withSpace,
                   " \", but the launcher takes pass-through text only after \"/args \" in lower "
                   "case",
                   endedThere ? ": " : "", endedThere ? std::string_view(written) : "",
                   endedThere ? " ends the option scan all the same" : "",
                   ", so the installer does not get ", quotedForReport(found->lost),
                   found->laterMarker ? ", only the text after the later \"/args \"" : "",
                   "; write \"/args \" in lower case."});
}

// For example, korvalen-17-acme-de.exe is reported as giving oid "17", brand "acme", locale "de".
// The parsed result is passed in, so it must come from this same file name.
std::string fileNameParameters(const WideString& fileName,
                               const std::optional<FileNameParameters>& taken) {
    if (!taken)
        return quotedForReport(fileName) +
               " does not follow prefix-oid-brand-locale.extension; nothing taken";
    return quotedForReport(fileName) + " gives oid " + quotedForReport(taken->oid) + ", brand " +
           quotedForReport(taken->brand) + ", locale " + quotedForReport(taken->locale);
}

// Names oid as the cause, so it fits just the case where the option scan set that parameter.
std::string fileNameNotConsulted() { return "not consulted, the option scan set oid"; }

// Gives nothing for a name that does not parse or whose segments have no copy suffix. The segments
// are tried in the order oid, brand, locale, and the first with a suffix is the one reported and
// corrected; later ones are left as they are.
std::optional<std::string> renamedCopy(const WideString& fileName) {
    const std::optional<FileNameParameters> taken = parseFileNameParameters(fileName);
    if (!taken) return std::nullopt;
    // The member pointers let one loop read a segment from the parsed name and then shorten the
    // same segment in a copy.
    const struct {
        const char* name;
        WideString FileNameParameters::*value;
    } segments[] = {{"oid", &FileNameParameters::oid},
                    {"brand", &FileNameParameters::brand},
                    {"locale", &FileNameParameters::locale}};
    for (const auto& segment : segments) {
        // This reads as (*taken).*(segment.value), since the dereference binds before the
        // member-pointer access.
        const WideString& value = *taken.*segment.value;
        const std::size_t length = copySuffixLength(value);
        if (length == 0) continue;
        // The same name with that segment's copy suffix left out.
        FileNameParameters meant = *taken;
        (meant.*segment.value).resize(value.size() - length);
        // The prefix is cut at the first "-" and the extension after the last ".", which relies on
        // the successful parse above. For "kv-17-acme-de (1).exe" these are kv and exe, and if the
        // suffix measures 4, the locale shrinks from 6 characters to "de".
        const std::u16string_view name = fileName;
        return joined(
            {"The file name ends like a copy's name, so the launcher takes ", segment.name, " ",
             quotedForReport(value), " from it; it was most likely meant to be ",
             quotedForReport(fileNameWithParameters(name.substr(0, name.find(u'-')), meant,
                                                    name.substr(name.rfind(u'.') + 1))),
             ": rename it."});
    }
    return std::nullopt;
}

// A null packageFolders and an empty list mean different things: null says the folders were not
// listed and yields the general naming rule, while an empty list yields the statement that no
// package folder is there.
std::string unnamedLauncher(const WideString& fileName,
                            const std::vector<WideString>* packageFolders) {
    const std::string lead =
        "The file name " + quotedForReport(fileName) +
        " does not follow prefix-oid-brand-locale.exe and no \"/oid\" was given, so the "
        "launcher gets no package from it; rename it after the package folder it stands for "
        "(any prefix without a \"-\"), or start it with \"/oid\", \"/brand\" and \"/locale\": ";
    if (packageFolders == nullptr)
        return lead + "a folder " + plainForReport(kPackageDirectoryPrefix) +
               "oid-brand-locale beside it calls for prefix-oid-brand-locale.exe (kvinspect "
               "--media on this folder names the launcher each package folder calls for).";
    // Still empty after the loop means that no folder was listed, which selects the closing
    // wording below. Inside the loop, the same test keeps the comma away from the first entry.
    std::string folders;
    // Each entry must be at least as long as kPackageDirectoryPrefix, because substr throws
    // std::out_of_range for a start beyond the end. With the prefix korvalen-, the folder
    // korvalen-17-acme-de is parsed as prefix-17-acme-de.exe.
    for (const WideString& folder : *packageFolders) {
        folders += folders.empty() ? "" : ", ";
        folders += quotedForReport(folder);
        // korvalen-<oid>-<brand>-<locale>, read as the launcher reads its name.
        const std::optional<FileNameParameters> package = parseFileNameParameters(
            u"prefix-" + folder.substr(kPackageDirectoryPrefix.size()) + u".exe");
        // The folder's name has been added by now, so a folder without three filled segments is
        // still listed, just without a launcher name after it.
        if (!package || package->oid.empty() || package->brand.empty() || package->locale.empty())
            continue;
        // A mui folder, in any ASCII letter case, has no single launcher name, so a placeholder
        // takes the locale's place: korvalen-17-acme-mui calls for prefix-17-acme-<locale>, with a
        // note that there is one launcher per locale.
        const bool fallback = equalIgnoringAsciiCase<char16_t>(package->locale, u"mui");
        folders += " (" +
                   plainForReport(fileNameWithParameters(
                       u"prefix",
                       {package->oid, package->brand, fallback ? u"<locale>" : package->locale})) +
                   (fallback ? ", a launcher for each locale it serves)" : ")");
    }
    return lead +
           (folders.empty() ? "there is no " + plainForReport(kPackageDirectoryPrefix) +
                                  "* package folder beside it"
                            : "the package folders beside it are " + folders) +
           ".";
}

namespace {

// opened "C:\…", or does not open "C:\…", with the reason when the path is
// too long to be tried.
std::string openedOrNot(const WideString& path, bool opened) {
    std::string text = (opened ? "opened " : "does not open ") + quotedForReport(path);
    // The length is given as a reason just for a path that did not open; an opened path gets no
    // remark, however long it is.
    if (!opened && isLongerThanWindowsOpens(path))
        text += ": " + reasons::longerThanWindowsOpens(path);
    return text;
}

}  // namespace

// Shows both forms of the path: the relative one identifies the manifest location, the full one
// shows what was tried on disk.
std::string manifestTry(std::size_t number, const WideString& relativePath, const WideString& path,
                        bool opened) {
    return "try " + std::to_string(number) + " " + quotedForReport(relativePath) + ": " +
           openedOrNot(path, opened);
}

// Builds the line from left to right: number, tag, value, then the effect on the field. The effect
// depends on the tag's rule together with match.applied, which the matching step has already
// settled, so nothing is decided again here.
std::string manifestLine(std::size_t lineNumber, const ManifestLineMatch& match) {
    const ManifestTagInfo* info = manifestTagInfo(match.tag);
    std::string text = "line " + std::to_string(lineNumber);
    if (info == nullptr) return text;
    text += ' ';
    text += plainForReport(info->text);
    text += ' ';
    text += quotedForReport(match.value);
    text += ": ";
    // The effect, by the tag's rule: what the line did to its field.
    const char* before = "";
    const char* after = "";
    switch (info->rule) {
        // The value simply replaces what was there, so the field's name alone tells the effect.
        case TagRule::lastWins:
            break;
        // Being applied is tested before being empty, so an empty value that was not applied reads
        // as ignored. An applied empty value leaves the field empty, and an applied non-empty one
        // shows just the field's name.
        case TagRule::firstNonEmptyWins:
            if (!match.applied) {
                before = "ignored, ";
                after = " is already set";
            } else if (match.value.empty()) {
                before = "empty, ";
                after = " stays empty";
            }
            break;
        case TagRule::trueSets:
            // Returns early because this wording leaves out the field's name, which the shared
            // return would add.
            if (!match.applied) return text + "no effect, not \"true\"";
            after = " set";
            break;
        // An appended value has a position of its own, so the field's name is followed by
        // valueNumber, for example 2 for the second value.
        case TagRule::appends:
            return text.append(info->name) + ' ' + std::to_string(match.valueNumber);
    }
    return text.append(before).append(info->name).append(after);
}

// Two numbers are shown: number counts the atoms tried, and manifestLine, which hides the function
// of that name here, is where the manifest lists the atom.
std::string atomTried(std::size_t number, const WideString& atom, std::size_t manifestLine,
                      const WideString& path, bool opened) {
    return "atom " + std::to_string(number) + " " + quotedForReport(atom) + " (manifest line " +
           std::to_string(manifestLine) + "): " + openedOrNot(path, opened);
}

// The effect follows required alone; value is printed but not examined, so the caller must have
// compared it with "true" already.
std::string credentialLine(std::size_t lineNumber, const WideString& value, bool required) {
    return "line " + std::to_string(lineNumber) + " " + plainForReport(kCredentialsTag) + " " +
           quotedForReport(value) + ": " +
           (required ? "credentials required" : "not \"true\", no effect");
}

// An installerLine of 0 means that no line set the installer, so the parenthesis is left out. A
// count of 1 gives "1 atom", while 0 and 2 take the plural.
std::string manifestFields(const LaunchRequest& request, std::size_t installerLine) {
    const std::size_t atoms = request.atoms.size();
    return "installer " + quotedForReport(request.installerExe) +
           (installerLine != 0 ? " (line " + std::to_string(installerLine) + ")" : "") + ", dp " +
           quotedForReport(request.dp) + ", oem " + (request.oem ? "yes" : "no") + ", " +
           std::to_string(atoms) + (atoms == 1 ? " atom" : " atoms");
}

std::string credentialsRequired(const LaunchRequest& request) {
    return std::string("credentials required: ") +
           (request.requiresCurrentUserCredentials ? "yes" : "no");
}

// The installer is tested first, so a request lacking both fields reports "no installer" and does
// not mention dp.
std::string requiredFields(const LaunchRequest& request) {
    return request.installerExe.empty() ? "no installer"
           : request.dp.empty()         ? "no dp"
                                        : "installer and dp present";
}

// Each case reads the request fields that its stage has filled, so a call before the stage has
// finished would describe values not yet set.
std::optional<std::string> stageSummary(RunStage stage, const LaunchRequest& request,
                                        const WideString& ownFileName, std::size_t installerLine) {
    switch (stage) {
        case RunStage::ownDirectory:
            return quotedForReport(request.exeDirectory);
        case RunStage::passThroughText:
            return passThroughText(request.args);
        case RunStage::fileNameParameters:
            // Parses the file name afresh instead of reading the request, so the line shows what
            // the name itself gives.
            return fileNameParameters(ownFileName, parseFileNameParameters(ownFileName));
        case RunStage::manifestReading:
            return manifestFields(request, installerLine);
        case RunStage::requiredFields:
            return requiredFields(request);
        case RunStage::credentialScan:
            return credentialsRequired(request);
        // These stages are listed by name, without a default label, so that a compiler can point
        // out a newly added stage that has no decision here.
        case RunStage::optionScan:
        case RunStage::manifestLocation:
        case RunStage::launch:
            break;
    }
    return std::nullopt;
}

// The length is stated, not tested: the caller must have found the path too long before using this
// text.
std::string shellNotAsked(const WideString& installerPath) {
    return "the shell is not asked: the installer path " + quotedForReport(installerPath) + " is " +
           reasons::longerThanWindowsOpens(installerPath);
}

std::string shellNotAskedForFolder(const WideString& installerPath) {
    return "the shell is not asked: the installer path " + quotedForReport(installerPath) +
           " is a folder";
}

}  // namespace wording

namespace reasons {

namespace {

// Gives both option sentences the same form, such as "/oid" (argument 1).
std::string atArgument(const WideString& option, int argumentIndex) {
    return quotedForReport(option) + " (argument " + std::to_string(argumentIndex) + ")";
}

}  // namespace

std::string ownPathUnavailable() { return "The launcher cannot read its own full path."; }

// An absent next means the option was the last argument. A present one is said to begin with "/"
// without being checked, so the caller passes it for that case.
std::string optionWithoutValue(const WideString& option, int argumentIndex,
                               const std::optional<WideString>& next) {
    const std::string why =
        next ? "the next argument, " + quotedForReport(*next) + ", begins with \"/\""
             : std::string("it is the last argument");
    return "The option " + atArgument(option, argumentIndex) + " has no usable value: " + why + ".";
}

std::string optionUnsafeValue(const WideString& option, int argumentIndex,
                              const WideString& value) {
    return "The value " + quotedForReport(value) + " of the option " +
           atArgument(option, argumentIndex) +
           " holds \"\\\" or \"/\", which would lead out of the launcher's directory.";
}

// The two lists are paired by index. A relative path without a full counterpart is still named but
// gets no length remark, and the "Neither ... nor" wording suits two tries.
std::string manifestNotFound(const std::vector<WideString>& triedRelativePaths,
                             const std::vector<WideString>& triedPaths) {
    std::string tried;
    for (std::size_t i = 0; i < triedRelativePaths.size(); ++i) {
        tried += (tried.empty() ? "" : " nor ") + quotedForReport(triedRelativePaths[i]);
        if (i < triedPaths.size() && isLongerThanWindowsOpens(triedPaths[i]))
            tried += " (" + longerThanWindowsOpens(triedPaths[i]) + ")";
    }
    return "Neither manifest location opens beside the launcher: " + tried + ".";
}

// Zero separates a manifest without the tag from one whose last such line is empty. The two need
// different repairs, so the second also names the line.
std::string installerMissing(const WideString& manifestRelativePath,
                             std::size_t lastInstallerLine) {
    if (lastInstallerLine == 0)
        return "The manifest " + quotedForReport(manifestRelativePath) +
               " has no <InstallerEXE> line.";
    return "The last <InstallerEXE> line of the manifest " + quotedForReport(manifestRelativePath) +
           " (line " + std::to_string(lastInstallerLine) + ") is empty.";
}

std::string codeNameMissing(const WideString& manifestRelativePath) {
    return "No \"/dp\" value was given and the manifest " + quotedForReport(manifestRelativePath) +
           " has no <DPCodeName> line with a value.";
}

// The full stop is added here, so what should come without one.
std::string launchStageFailed(const std::string& what) {
    return "The launch stage failed before starting anything: " + what + ".";
}

std::string installerDoesNotOpen(const WideString& installerPath) {
    return "The installer " + quotedForReport(installerPath) +
           " does not open as a file, so the shell would refuse the launch.";
}

// The error text is inserted as it is, unquoted, so the caller words it first, with its number or
// name.
std::string shellRefused(const WideString& installerPath, const std::string& error) {
    return "The shell refused to start the installer " + quotedForReport(installerPath) +
           " (error " + error + ").";
}

std::string exitCodeUnknown() {
    return "The installer was started and has ended, but its exit code could not be read: "
           "exit code unknown.";
}

// Joins the shared length phrase into a sentence, so the limit is worded the same here and in the
// manifest reasons.
std::string installerPathTooLong(const WideString& installerPath) {
    return "The shell cannot start the installer " + quotedForReport(installerPath) +
           ": its path is " + longerThanWindowsOpens(installerPath) + ".";
}

std::string installerIsFolder(const WideString& installerPath) {
    return "The installer " + quotedForReport(installerPath) +
           " is a folder, not a program: opening it would start no installer, so the shell is "
           "not asked.";
}

// Like the other hidden-tag texts, this has no full stop, because requiredFieldHidden adds it. The
// mark is three bytes in UTF-8, hence three characters when each byte is read as one.
std::string hiddenBehindByteOrderMark() {
    return "line 1 holds it behind a UTF-8 byte-order mark, which the launcher reads as three "
           "characters before the tag";
}

// When caseOnly is false, the text claims a difference of exactly one character, so it is not
// meant for looser matches.
std::string differsFrom(std::u16string_view tag, bool caseOnly) {
    return joined(
        {"differs from ", plainForReport(tag),
         caseOnly ? " only in letter case, and tags are matched exactly" : " by one character"});
}

std::string hiddenByMisspelling(std::size_t line, std::u16string_view written,
                                std::u16string_view tag, bool caseOnly) {
    return joined({"line ", std::to_string(line), " has ", plainForReport(written), ", which ",
                   differsFrom(tag, caseOnly), ", so it does not count"});
}

// Names no line, because the encoding affects the whole file.
std::string hiddenByUtf16() {
    return "the file is UTF-16, which the launcher reads byte by byte, so the tag does not match";
}

// Picks the tag that belongs to the missing field and explains it with the first hidden line of
// that tag. Without a match it gives nothing, which leaves the caller to use the plain reason.
std::optional<std::string> requiredFieldHidden(Outcome outcome, const LaunchRequest& request,
                                               std::size_t installerLine,
                                               const std::vector<HiddenTag>& hidden) {
    if (outcome != Outcome::installerMissing && outcome != Outcome::codeNameMissing)
        return std::nullopt;
    const bool installer = outcome == Outcome::installerMissing;
    // An <InstallerEXE> line that counts, with an empty value, says it all.
    if (installer && installerLine != 0) return std::nullopt;
    const std::u16string_view tag =
        manifestTagText(installer ? ManifestTag::installerExe : ManifestTag::dpCodeName);
    for (const HiddenTag& line : hidden) {
        if (line.tag != tag) continue;
        // The line number is not added here, since line.why already carries it where one applies.
        // The code-name sentence also mentions "/dp", because that option is the other source of
        // the value.
        return joined({installer ? "The manifest " : "No \"/dp\" value was given and the manifest ",
                       quotedForReport(request.manifestRelativePath), " has no ",
                       plainForReport(tag), " line that counts: ", line.why, "."});
    }
    return std::nullopt;
}

// Returns a phrase to follow "is" or stand in parentheses. The size counts UTF-16 units, so a
// character outside the basic plane counts as two.
std::string longerThanWindowsOpens(const WideString& path) {
    return std::to_string(path.size()) + " characters, longer than Windows opens (" +
           std::to_string(kLongestWindowsPath) + " at most)";
}

std::string exitCodeNotRead() {
    return "The installer was started, but there was no process to wait on or its exit code "
           "could not be read.";
}

}  // namespace reasons
}  // namespace launcher
