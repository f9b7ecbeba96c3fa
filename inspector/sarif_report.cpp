#include "inspector/sarif_report.h"

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "inspector/diagnostics_list.h"
#include "inspector/report.h"
#include "platform/utf8.h"
#include "run/module_path.h"

namespace launcher::inspector {
namespace {

constexpr char kSchema[] =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";
// Where to learn about the tool: its manual page, which the kit carries
// (man/kvinspect.1, and as text man/kvinspect.txt).
constexpr char kInformationUri[] = "man:kvinspect(1)";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The path's names between its separators, "." and empty ones left out.
std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i != path.size() && !isSeparator(path[i])) continue;
        const std::string_view segment = path.substr(start, i - start);
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        start = i + 1;
    }
    return segments;
}

void appendEncoded(std::string& out, std::string_view segment, bool keepColon = false) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || (keepColon && c == ':');
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
}

bool isDrive(std::string_view segment) {
    return segment.size() == 2 && segment[1] == ':' &&
           ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

// An absolute path split into the URI's authority (a UNC path's server) and
// its names, the first of which, on Windows, is the drive or the share and
// is never climbed out of.
struct AbsolutePath {
    std::string authority;
    std::vector<std::string_view> names;
    std::size_t fixed = 0;  // the leading names ".." does not take away
};

AbsolutePath absolutePath(std::string_view path) {
    AbsolutePath absolute;
    bool unc = path.starts_with("\\\\");
    if (path.starts_with("\\\\?\\")) {
        path.remove_prefix(4);
        unc = path.size() >= 4 && (path[0] == 'U' || path[0] == 'u') &&
              (path[1] == 'N' || path[1] == 'n') && (path[2] == 'C' || path[2] == 'c') &&
              path[3] == '\\';
        if (unc) path.remove_prefix(4);
    }
    std::vector<std::string_view> names = segmentsOf(path);
    if (unc && !names.empty()) {
        absolute.authority = std::string(names.front());
        names.erase(names.begin());
        absolute.fixed = names.empty() ? 0 : 1;
    } else if (!names.empty() && isDrive(names.front())) {
        absolute.fixed = 1;
    }
    for (const std::string_view name : names) {
        if (name != "..")
            absolute.names.push_back(name);
        else if (absolute.names.size() > absolute.fixed)
            absolute.names.pop_back();
    }
    return absolute;
}

std::string uriOf(const AbsolutePath& path, bool folder) {
    std::string uri = "file://";
    appendEncoded(uri, path.authority);
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        uri += '/';
        // The drive's colon stays, as file URIs write it (file:///C:/...).
        appendEncoded(uri, path.names[i], i == 0 && path.authority.empty() && path.fixed == 1);
    }
    if (folder || path.names.empty()) uri += '/';
    return uri;
}

std::string_view levelOf(std::string_view severity) {
    if (severity == "info") return "note";
    return severity;  // "error", "warning", "none" are SARIF's own levels
}

// The files of one launcher's report, named for the log.
class Locations {
public:
    explicit Locations(std::string directory)
        : directory_(std::move(directory)), base_(absolutePath(directory_)) {}

    std::string baseUri() const { return uriOf(base_, true); }

    // `file` (relative to the launcher's directory, or absolute) at `line`,
    // or at its start.
    Json physical(std::string_view file, std::size_t line) const {
        Json artifact = Json::object();
        const std::vector<std::string_view> names = segmentsOf(file);
        const bool absolute = file.starts_with('/') || file.starts_with("\\\\") ||
                              (!names.empty() && isDrive(names.front()));
        std::vector<std::string_view> inside;
        std::size_t climbed = 0;
        if (!absolute) {
            for (const std::string_view name : names) {
                if (name != "..")
                    inside.push_back(name);
                else if (!inside.empty())
                    inside.pop_back();
                else
                    ++climbed;
            }
        }
        if (absolute) {
            artifact["uri"] = uriOf(absolutePath(file), false);
        } else if (climbed != 0 || inside.empty()) {
            AbsolutePath outside = base_;
            for (; climbed != 0 && outside.names.size() > outside.fixed; --climbed)
                outside.names.pop_back();
            outside.names.insert(outside.names.end(), inside.begin(), inside.end());
            artifact["uri"] = uriOf(outside, false);
        } else {
            std::string uri;
            for (const std::string_view name : inside) {
                if (!uri.empty()) uri += '/';
                appendEncoded(uri, name);
            }
            artifact["uri"] = std::move(uri);
            artifact["uriBaseId"] = kSarifMediumBase;
        }
        Json region = Json::object();
        if (line != 0)
            region["startLine"] = line;
        else
            region["byteOffset"] = 0;
        return {{"physicalLocation",
                 {{"artifactLocation", std::move(artifact)}, {"region", std::move(region)}}}};
    }

private:
    std::string directory_;
    AbsolutePath base_;
};

// `text` begun with a capital and ended with a full stop.
std::string asSentence(std::string_view text) {
    std::string sentence(text);
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    if (!sentence.ends_with('.')) sentence += '.';
    return sentence;
}

Json rulesJson() {
    Json rules = Json::array();
    for (const Diagnostic& diagnostic : diagnostics()) {
        Json properties = {{"kind", diagnostic.kind}};
        if (diagnostic.key) properties["key"] = *diagnostic.key;
        if (diagnostic.stage) properties["stage"] = stageKey(*diagnostic.stage);
        rules.push_back(
            {{"id", diagnostic.code},
             {"name", diagnostic.name},
             {"shortDescription", {{"text", asSentence(diagnostic.summary)}}},
             {"fullDescription",
              {{"text", asSentence(diagnostic.summary) + " " + std::string(diagnostic.help)}}},
             {"help", {{"text", diagnostic.help}}},
             {"defaultConfiguration", {{"level", levelOf(diagnostic.severity)}}},
             {"properties", std::move(properties)}});
    }
    return rules;
}

Json resultOf(const Diagnostic& diagnostic, std::size_t index, std::string message) {
    return {{"ruleId", diagnostic.code},
            {"ruleIndex", index},
            {"level", levelOf(diagnostic.severity)},
            {"message", {{"text", std::move(message)}}}};
}

// The results array as text, one result to a line: a medium's log holds
// thousands, and each is written as it is made rather than kept in a tree.
class ResultsText {
public:
    void add(const Json& result) {
        text_ += text_.empty() ? "[\n" : ",\n";
        text_ += "        ";
        text_ += result.dump();
    }
    std::string finished() && {
        if (text_.empty()) return "[]";
        text_ += "\n      ]";
        return std::move(text_);
    }

private:
    std::string text_;
};

// The results of one launcher's explanation: its warnings, listed and
// counted, in run order, then its outcome when the launcher would end with 1.
// With `launcher`, each names it.
void appendResults(const RunExplanation& in, const Locations& locations,
                   const std::optional<std::string>& launcher, ResultsText& results) {
    const auto add = [&](Json result) {
        if (launcher) result["properties"]["launcher"] = *launcher;
        results.add(result);
    };
    for (const StageSection& section : in.sections) {
        for (const Warning& warning : section.warnings) {
            Json result = resultOf(diagnosticOf(warning.kind), diagnosticIndex(warning.kind),
                                   warning.message());
            if (!warning.file.empty())
                result["locations"] = Json::array({locations.physical(warning.file, warning.line)});
            add(std::move(result));
        }
        for (const auto& [kind, count] : section.warningsCounted) {
            Json result = resultOf(diagnosticOf(kind), diagnosticIndex(kind),
                                   countedWarningsText(kind, count) + ".");
            result["properties"]["count"] = count;
            add(std::move(result));
        }
    }
    const RunOutcome& outcome = in.outcome;
    if (outcome.wouldLaunch) return;
    Json result =
        resultOf(diagnosticOf(outcome.code), diagnosticIndex(outcome.code), outcome.reason);
    result["locations"] =
        Json::array({locations.physical(utf8FromUtf16(moduleFileName(in.launcherPath)), 0)});
    if (outcome.failedStage) result["properties"]["failingStage"] = stageKey(*outcome.failedStage);
    add(std::move(result));
}

// What the run's results stand for until they are put in: no report's text
// holds a control character unescaped, so nothing else dumps as it does.
constexpr char kResultsPlaceholder[] = "\x01results\x01";

Json runHead(const Locations& locations, int exitStatus, const char* baseDescription) {
    Json run;
    run["tool"]["driver"] = {{"name", "kvinspect"},
                             {"version", inspectorVersion()},
                             {"informationUri", kInformationUri},
                             {"rules", rulesJson()}};
    run["invocations"] = Json::array({{{"executionSuccessful", true}, {"exitCode", exitStatus}}});
    run["originalUriBaseIds"][kSarifMediumBase] = {{"uri", locations.baseUri()},
                                                   {"description", {{"text", baseDescription}}}};
    run["results"] = kResultsPlaceholder;
    return run;
}

// The log laid out as JSON is, two spaces a level, with `results` in the
// place of the run's placeholder.
std::string logOf(Json run, ResultsText results) {
    Json log = {{"$schema", kSchema}, {"version", "2.1.0"}};
    log["runs"] = Json::array({std::move(run)});
    std::string text = log.dump(2) + '\n';
    const std::string placeholder = Json(kResultsPlaceholder).dump();
    const std::size_t at = text.find("\"results\": " + placeholder);
    text.replace(at + 11, placeholder.size(), std::move(results).finished());
    return text;
}

}  // namespace

std::string fileUri(std::string_view path, bool folder) {
    return uriOf(absolutePath(path), folder);
}

std::string sarifReport(const RunExplanation& explanation, int exitStatus) {
    const Locations locations(
        utf8FromUtf16(explanation.shown(moduleDirectory(explanation.launcherPath))));
    Json run = runHead(locations, exitStatus, "The launcher's directory, the root of the medium.");
    ResultsText results;
    appendResults(explanation, locations, std::nullopt, results);
    return logOf(std::move(run), std::move(results));
}

std::string mediaSarifReport(const MediaReport& media, int exitStatus) {
    const Locations locations(utf8FromUtf16(media.directory));
    Json run = runHead(locations, exitStatus, "The medium: the launchers' directory.");
    ResultsText results;
    for (const MediaLauncher& launcher : media.launchers)
        appendResults(launcher.explanation, locations, utf8FromUtf16(launcher.name), results);
    Json& orphans = run["properties"]["orphanPackageFolders"] = Json::array();
    for (const WideString& folder : media.orphanFolders) orphans.push_back(utf8FromUtf16(folder));
    return logOf(std::move(run), std::move(results));
}

}  // namespace launcher::inspector
