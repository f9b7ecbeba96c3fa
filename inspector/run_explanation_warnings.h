// What is fragile in the files an explained run read: the warnings each
// stage's section lists, found from what the stages report.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_record.h"
#include "app/run_wording.h"
#include "inspector/file_looks.h"
#include "inspector/package_warnings.h"
#include "inspector/parameter_origins.h"
#include "inspector/run_explanation.h"
#include "inspector/superseded_warnings.h"
#include "manifest/package_manifest.h"

namespace launcher::inspector {

// What is fragile in the files the run read (the launcher's own file, the
// manifest, the atom files, the paths built from them): the warnings each
// stage's section lists, found from what the stages report.
class FileWarningsFinder {
public:
    // Reads through `looks`, and keeps there what it finds in each file.
    FileWarningsFinder(const RunExplanation& explanation, const RunRecord& record,
                       const ParameterOrigins& origins, const LaunchRequest& last, FileLooks& looks)
        : in_(explanation),
          record_(record),
          origins_(origins),
          last_(last),
          looks_(looks),
          files_(looks.cached()) {}

    // The launcher's own file, when it is there: whether it is the launcher.
    // A name that is not there is inspected as the launcher it would be.
    void launcherFile(std::vector<Warning>& into);

    // Why the launcher's own path cannot run as the launcher; nothing when
    // it can, or is not there.
    const std::optional<std::string>& launcherProblem() const { return launcherProblem_; }

    // The file name that carries the parameters ends like a copy's.
    void fileName(const WideString& name, std::vector<Warning>& into);

    // The raw command line holds the pass-through marker in another letter
    // case, so that the text after it is lost.
    void commandLine(std::vector<Warning>& into) const;

    void manifestTried(const WideString& relativePath, const WideString& path, bool opened,
                       std::vector<Warning>& into);
    void piece(std::size_t line, std::size_t index, std::u16string_view text);
    void manifestLine(std::size_t line, const ManifestLineMatch& match);

    // Past kAtomsInDetail, an atom's warnings are counted by kind in
    // `counted`, not listed in `into`; before it, those past
    // kWarningsOfAKindListed about one file are counted in `pastLimit`.
    void atomTried(std::size_t index, const WideString& path, bool opened,
                   std::vector<Warning>& into, std::map<WarningKind, std::size_t>& counted,
                   std::map<WarningKind, std::size_t>& pastLimit);
    void credentialLine(std::size_t line, const WideString& value);

    // Why none of a repeated tag's lines takes effect.
    static std::string noLineStands(const ManifestTagInfo& info, bool anyApplied);

    void manifestRead(const LaunchRequest& request, std::vector<Warning>& into,
                      std::map<WarningKind, std::size_t>& pastLimit);

    // The scan is over: the last atom file read, and the atoms it did not
    // reach whose files do not open.
    void credentialScanEnded(const LaunchRequest& request, std::size_t tried,
                             std::vector<Warning>& into,
                             std::map<WarningKind, std::size_t>& counted,
                             std::map<WarningKind, std::size_t>& pastLimit);

    // The values the launcher passes unquoted: white space inside them.
    void launchValues(const LaunchRequest& request, std::vector<Warning>& into) const;

    // The manifest's tag lines that do not count, once it is read.
    const std::vector<HiddenTag>& manifestHidden() const { return manifestHidden_; }

private:
    std::string manifestFile() const;
    WideString relativeToLauncher(const WideString& path) const;

    // An atom file that does not open beside the installer, or whose path is
    // too long to be tried.
    Warning atomNotOpening(std::size_t index, const WideString& path, bool scanned) const;

    void warnIfAlmostTrue(const std::string& file, std::size_t line, std::u16string_view tag,
                          const WideString& value);

    // Past kAtomsInDetail, counted unless a warning listed or one found
    // `alongside` it supersedes it.
    void addAtomWarning(std::size_t index, Warning warning, std::vector<Warning>& into,
                        std::map<WarningKind, std::size_t>& counted,
                        const SupersedingWarnings* alongside = nullptr);

    // The atom file being read is done: its warnings are listed, or counted
    // past kAtomsInDetail.
    void finishAtomFile(std::vector<Warning>& into, std::map<WarningKind, std::size_t>& counted,
                        std::map<WarningKind, std::size_t>& pastLimit);

    // The file being read is done: its warnings go to `into`, those past
    // kWarningsOfAKindListed counted in `pastLimit`.
    void finishFile(std::vector<Warning>& into, std::map<WarningKind, std::size_t>& pastLimit,
                    std::vector<HiddenTag>* hidden = nullptr);

    // A "/" in the installer path: the atom files are looked for in a folder
    // named after the path, and what they say is lost.
    void slashWarning(const std::string& file, const LaunchRequest& request,
                      std::vector<Warning>& into);

    const RunExplanation& in_;
    const RunRecord& record_;
    const ParameterOrigins& origins_;
    const LaunchRequest& last_;  // the request as the last stage left it
    FileLooks& looks_;
    FileReader& files_;
    // The manifest or atom file being read starts being read: what was
    // found in it before, or a FileWarnings for it.
    void startFile(const WideString& path, std::string file, std::vector<std::u16string_view> tags,
                   char16_t readFor);

    std::optional<FileWarnings> reading_;  // the manifest or atom file being read
    // Of the file being read, what was found in it before; or what it is
    // kept under once reading_ has found it.
    std::shared_ptr<const FileLooks::Findings> found_;
    WideString findingsKey_;
    std::size_t readingAtom_ = 0;  // the index of the atom file being read, if one is
    // The lines of each single-valued manifest tag, and the one whose value
    // stands (0: none does).
    struct TagLines {
        std::vector<std::size_t> lines;
        std::size_t standing = 0;
        bool anyApplied = false;
    };
    std::map<ManifestTag, TagLines> singleValuedLines_;
    std::optional<std::string> launcherProblem_;
    // The warnings listed when the first one was counted.
    std::optional<SupersedingWarnings> listedBeforeCounting_;
    std::vector<HiddenTag> manifestHidden_;
};

}  // namespace launcher::inspector
