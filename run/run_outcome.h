// How a run ends, one of the list in run/run_outcomes.def: its code, the
// stage it happens at, its sentence, its help.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "run/run_stage.h"

namespace launcher {

enum class Outcome {
#define RUN_OUTCOME_IDENTIFIER(name, code, stage, sentence, help) name,
#define RUN_OUTCOME RUN_OUTCOME_IDENTIFIER
#include "run/run_outcomes.def"
#undef RUN_OUTCOME_IDENTIFIER
};

struct OutcomeInfo {
    Outcome outcome;
    std::string_view code;      // "KVL0006"
    RunStage stage;             // where it happens
    std::string_view sentence;  // the reason, its values in braces
    std::string_view help;      // what to do about it
};

inline constexpr OutcomeInfo kOutcomes[] = {
#define RUN_OUTCOME_INFO(name, code, stage, sentence, help) \
    {Outcome::name, code, RunStage::stage, sentence, help},
#define RUN_OUTCOME RUN_OUTCOME_INFO
#include "run/run_outcomes.def"
#undef RUN_OUTCOME_INFO
};

// The codes alone, so that a program that prints them (the launcher's trace)
// carries none of the sentences.
inline constexpr std::string_view kOutcomeCodes[] = {
#define RUN_OUTCOME_CODE(name, code, stage, sentence, help) code,
#define RUN_OUTCOME RUN_OUTCOME_CODE
#include "run/run_outcomes.def"
#undef RUN_OUTCOME_CODE
};

inline constexpr RunStage kOutcomeStages[] = {
#define RUN_OUTCOME_STAGE(name, code, stage, sentence, help) RunStage::stage,
#define RUN_OUTCOME RUN_OUTCOME_STAGE
#include "run/run_outcomes.def"
#undef RUN_OUTCOME_STAGE
};

inline constexpr std::size_t kOutcomeCount = std::size(kOutcomes);

constexpr std::string_view outcomeCode(Outcome outcome) {
    return kOutcomeCodes[static_cast<std::size_t>(outcome)];
}
constexpr RunStage outcomeStage(Outcome outcome) {
    return kOutcomeStages[static_cast<std::size_t>(outcome)];
}
// Every outcome but the installer's own exit code ends the run with 1.
constexpr bool endsWithOne(Outcome outcome) { return outcome != Outcome::installerExited; }

}  // namespace launcher
