// The launcher's stages, listed once. Every stage number, key and name that
// the launcher's companions print comes from this list.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace launcher {

// In run order: identifier (also the stage's key in reports), printed name.
#define LAUNCHER_RUN_STAGES(STAGE)                    \
    STAGE(ownDirectory, "own directory")              \
    STAGE(optionScan, "option scan")                  \
    STAGE(passThroughText, "pass-through text")       \
    STAGE(fileNameParameters, "file-name parameters") \
    STAGE(manifestLocation, "manifest location")      \
    STAGE(manifestReading, "manifest reading")        \
    STAGE(requiredFields, "required fields")          \
    STAGE(credentialScan, "credential scan")          \
    STAGE(launch, "launch")

enum class RunStage {
#define LAUNCHER_STAGE_IDENTIFIER(identifier, name) identifier,
    LAUNCHER_RUN_STAGES(LAUNCHER_STAGE_IDENTIFIER)
#undef LAUNCHER_STAGE_IDENTIFIER
};

struct RunStageInfo {
    RunStage stage;
    std::string_view key;   // "optionScan"
    std::string_view name;  // "option scan"
};

inline constexpr RunStageInfo kRunStages[] = {
#define LAUNCHER_STAGE_INFO(identifier, name) {RunStage::identifier, #identifier, name},
    LAUNCHER_RUN_STAGES(LAUNCHER_STAGE_INFO)
#undef LAUNCHER_STAGE_INFO
};

inline constexpr std::size_t kRunStageCount = std::size(kRunStages);

constexpr int stageNumber(RunStage stage) { return static_cast<int>(stage) + 1; }
constexpr std::string_view stageKey(RunStage stage) {
    return kRunStages[static_cast<std::size_t>(stage)].key;
}
constexpr std::string_view stageName(RunStage stage) {
    return kRunStages[static_cast<std::size_t>(stage)].name;
}

}  // namespace launcher
