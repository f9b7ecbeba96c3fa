// Every code kvinspect's reports give, in one vocabulary: the run's outcomes
// (run/run_outcomes.def) and the kinds of warning about a package's files
// (inspector/warning_kind.h), each with its severity, its sentence and what
// to do. `kvinspect --list-diagnostics` prints it, and the SARIF logs' rules
// are made from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspector/warning_kind.h"
#include "run/run_outcome.h"

namespace launcher::inspector {

struct Diagnostic {
    std::string_view code;  // "KVL0005", "KVI1012"
    // "outcome" (how a run ends) or "warning" (a kind of warning about a file).
    std::string_view kind;
    // A Pascal-case name for tools that show one ("ManifestNotFound",
    // "MissingAtom").
    std::string name;
    // "error" for an outcome that ends the run with 1, "none" for the
    // installer's exit code, else the warning kind's severity.
    std::string_view severity;
    // The outcome's sentence (its values in braces) or the kind's summary.
    std::string_view summary;
    std::string_view help;                // one sentence: what to do
    std::optional<std::string_view> key;  // the warning kind's key ("missing-atom")
    std::optional<RunStage> stage;        // the outcome's stage
};

// The outcomes in their list's order, then the warning kinds in theirs.
const std::vector<Diagnostic>& diagnostics();

const Diagnostic& diagnosticOf(Outcome outcome);
const Diagnostic& diagnosticOf(WarningKind kind);
// Where the diagnostic of `outcome` or `kind` stands in diagnostics().
std::size_t diagnosticIndex(Outcome outcome);
std::size_t diagnosticIndex(WarningKind kind);

// What --list-diagnostics prints: text for people, or one JSON document.
std::string diagnosticsText();
std::string diagnosticsJson();

}  // namespace launcher::inspector
