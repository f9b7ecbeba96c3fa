#include "inspector/diagnostics_list.h"

#include <algorithm>

#include "inspector/report.h"

namespace launcher::inspector {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "manifestNotFound" -> "ManifestNotFound".
std::string pascalFromIdentifier(std::string_view identifier) {
    std::string name(identifier);
    if (!name.empty()) name[0] = upper(name[0]);
    return name;
}

// "missing-atom" -> "MissingAtom", "utf-16" -> "Utf16".
std::string pascalFromKey(std::string_view key) {
    std::string name;
    bool wordStart = true;
    for (const char c : key) {
        if (c == '-') {
            wordStart = true;
            continue;
        }
        name += wordStart ? upper(c) : c;
        wordStart = false;
    }
    return name;
}

constexpr std::string_view kOutcomeIdentifiers[] = {
#define RUN_OUTCOME_IDENTIFIER_TEXT(name, code, stage, sentence, help) #name,
#define RUN_OUTCOME RUN_OUTCOME_IDENTIFIER_TEXT
#include "run/run_outcomes.def"
#undef RUN_OUTCOME_IDENTIFIER_TEXT
};
static_assert(std::size(kOutcomeIdentifiers) == kOutcomeCount);

std::vector<Diagnostic> makeDiagnostics() {
    std::vector<Diagnostic> list;
    for (std::size_t i = 0; i < kOutcomeCount; ++i) {
        const OutcomeInfo& info = kOutcomes[i];
        list.push_back({info.code, "outcome", pascalFromIdentifier(kOutcomeIdentifiers[i]),
                        endsWithOne(info.outcome) ? "error" : "none", info.sentence, info.help,
                        std::nullopt, info.stage});
    }
    for (const WarningKind kind : kWarningKinds) {
        const WarningKindInfo info = warningKindInfo(kind);
        list.push_back({info.code, "warning", pascalFromKey(info.key), severityName(info.severity),
                        info.summary, info.help, info.key, std::nullopt});
    }
    return list;
}

}  // namespace

const std::vector<Diagnostic>& diagnostics() {
    static const std::vector<Diagnostic> list = makeDiagnostics();
    return list;
}

std::size_t diagnosticIndex(Outcome outcome) { return static_cast<std::size_t>(outcome); }
std::size_t diagnosticIndex(WarningKind kind) {
    return kOutcomeCount + static_cast<std::size_t>(kind);
}
const Diagnostic& diagnosticOf(Outcome outcome) { return diagnostics()[diagnosticIndex(outcome)]; }
const Diagnostic& diagnosticOf(WarningKind kind) { return diagnostics()[diagnosticIndex(kind)]; }

std::string diagnosticsText() {
    std::string out =
        "Every code of kvinspect's reports. KVL: how a run ends (error: the launcher ends with "
        "1);\nKVI: a kind of warning about a package's files. Braces stand for the values a "
        "report gives.\n";
    for (const Diagnostic& diagnostic : diagnostics()) {
        std::string severity(diagnostic.severity);
        severity.resize(std::max<std::size_t>(severity.size(), 7), ' ');
        out += "\n" + std::string(diagnostic.code) + "  " + severity + "  ";
        out += diagnostic.key
                   ? "warning " + std::string(*diagnostic.key)
                   : "outcome at stage " + std::to_string(stageNumber(*diagnostic.stage)) + " (" +
                         std::string(stageName(*diagnostic.stage)) + ")";
        out += "\n  " + std::string(diagnostic.summary) +
               "\n  Fix: " + std::string(diagnostic.help) + "\n";
    }
    return out;
}

std::string diagnosticsJson() {
    Json document = jsonDocumentHead();
    Json& list = document["diagnostics"] = Json::array();
    for (const Diagnostic& diagnostic : diagnostics())
        list.push_back(
            {{"code", diagnostic.code},
             {"kind", diagnostic.kind},
             {"name", diagnostic.name},
             {"severity", diagnostic.severity},
             {"key", diagnostic.key ? Json(*diagnostic.key) : Json(nullptr)},
             {"stage", diagnostic.stage ? Json(stageKey(*diagnostic.stage)) : Json(nullptr)},
             {"summary", diagnostic.summary},
             {"help", diagnostic.help}});
    return document.dump(2) + '\n';
}

}  // namespace launcher::inspector
