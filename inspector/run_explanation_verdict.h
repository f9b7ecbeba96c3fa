// How an explained run ends: whether it would launch, and else the stage that
// failed and the one sentence why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/run_wording.h"
#include "inspector/run_explanation.h"

namespace launcher::inspector {

// The verdict: the run would launch when a route started the stand-in
// installer and the launcher's own file runs as the launcher; else it ends with 1 at the stage that
// failed (the launch stage when none did), for the reason the record gives or that a line hidden
// from the reading explains.
void decideVerdict(const PreparedLaunch& prepared, const RunRecord& record,
                   const std::vector<HiddenTag>& manifestHidden,
                   const std::optional<std::string>& launcherProblem, RunExplanation& explanation);

}  // namespace launcher::inspector
