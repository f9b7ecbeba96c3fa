#include "inspector/superseded_warnings.h"

#include <algorithm>

namespace launcher::inspector {

void SupersedingWarnings::add(const Warning& warning) {
    const WarningKinds superseded = supersededKinds(warning.kind);
    if (superseded == 0) return;
    if (!warning.supersedesAt) {
        kinds_[WarningPlace{warning.file, warning.line}] |= superseded;
        return;
    }
    for (const WarningPlace& place : *warning.supersedesAt) kinds_[place] |= superseded;
}

bool SupersedingWarnings::supersede(const Warning& warning) const {
    if (kinds_.empty()) return false;
    const auto found = kinds_.find(WarningPlace{warning.file, warning.line});
    return found != kinds_.end() && (found->second & warningKindBits({warning.kind})) != 0;
}

void leaveOutSuperseded(const std::vector<std::vector<Warning>*>& lists) {
    SupersedingWarnings superseding;
    for (const std::vector<Warning>* list : lists) superseding.add(*list);
    for (std::vector<Warning>* list : lists)
        std::erase_if(*list,
                      [&](const Warning& warning) { return superseding.supersede(warning); });
}

}  // namespace launcher::inspector
