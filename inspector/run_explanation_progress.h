// What the parts that explain a run share while it goes on: the section being
// written and what the stages left.
#pragma once

#include <cstddef>

#include "app/run_record.h"
#include "inspector/run_explanation.h"
#include "manifest/package_manifest.h"

namespace launcher::inspector {

// What the parts that explain a run share while it goes on: the section being
// written, each part into its own fields of it, and what the stages left.
struct Progress {
    StageSection section;
    std::size_t atomsTried = 0;  // atom files the credential scan tried
    // Past kAtomsInDetail: the manifest's atom lines not listed (the first
    // of them), and the atom files tried and opened.
    std::size_t atomLinesCounted = 0;
    std::size_t firstCountedLine = 0;
    std::size_t countedTried = 0;
    std::size_t countedOpened = 0;
    // The last atom file tried past kAtomsInDetail, told only if its
    // credential line decides the route.
    WideString countedPath;
    bool countedPathOpened = false;
    LaunchRequest last;  // the request as the last stage left it
};

// What a part that writes the stages' sections reads: the explanation, the
// record and the progress. It decides on no event: each part says of every
// one what it makes of it.
class SectionObserver : public RunObserver {
public:
    SectionObserver(const RunExplanation& explanation, const RunRecord& record, Progress& progress)
        : in_(explanation), record_(record), progress_(progress) {}

protected:
    const RunExplanation& in_;
    const RunRecord& record_;
    Progress& progress_;
};

// An <atom> line past kAtomsInDetail.
inline bool atomCounted(const ManifestLineMatch& match) {
    return match.tag == ManifestTag::atom && match.valueNumber > kAtomsInDetail;
}

}  // namespace launcher::inspector
