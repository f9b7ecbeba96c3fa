// One warning per mistake: of the warnings the finders give, those that a
// warning of a kind superseding theirs (warning_kind.h) tells at their place
// are left out.
#pragma once

#include <map>
#include <vector>

#include "inspector/package_warnings.h"

namespace launcher::inspector {

// What the warnings added supersede, and where.
class SupersedingWarnings {
public:
    void add(const Warning& warning);
    void add(const std::vector<Warning>& warnings) {
        for (const Warning& warning : warnings) add(warning);
    }
    // Whether a warning added supersedes `warning`.
    bool supersede(const Warning& warning) const;

private:
    std::map<WarningPlace, WarningKinds> kinds_;  // those superseded at each place
};

// Leaves out of each list the warnings that one of any list supersedes.
void leaveOutSuperseded(const std::vector<std::vector<Warning>*>& lists);

}  // namespace launcher::inspector
