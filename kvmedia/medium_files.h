// The files of a planned medium, by the path Windows would take each for:
// two members of a description may name one file only with one content,
// and a file never where another member puts a folder.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvmedia/description.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

class FileSet {
public:
    // Adds the file that `field` describes; refused when its path does not
    // fit below a drive root or clashes with one added before.
    void add(MediumFile file, const std::string& field);

    // What the medium may hold only as kvmedia lays it out: a file at its
    // root that kvinspect and the launcher take for a launcher, and a folder
    // named like a package folder, are the planned ones only (both sets hold
    // name keys).
    void checkLaunchersAndPackageFolders(const std::set<WideString>& launchers,
                                         const std::set<WideString>& packageFolders) const;

    // The files, sorted by their UTF-8 path; the set is empty after.
    std::vector<MediumFile> take();

private:
    struct Entry {
        MediumFile file;
        std::string field;
    };

    [[noreturn]] static void clash(const Entry& earlier, const std::string& field,
                                   const WideString& path);

    std::map<WideString, Entry> files_;  // by name key
};

}  // namespace launcher::kvmedia
