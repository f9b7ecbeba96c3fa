// Reading a description's text: its encoding, its JSON syntax, keys given
// twice, and the shape of its members (names, types, what is required),
// every mistake found with its line and column. The rules about the values
// themselves are the planner's (description.h); the places found here let
// its refusals point into the text too.
//
// The members are listed once, below: the reader's checks, the usage text
// and the JSON Schema shipped with the kit all follow that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvmedia/refusal.h"

namespace launcher::kvmedia {

// A place in the text: 1-based line, and column in characters (a UTF-8
// sequence counts as one). Line 0: no place.
struct TextPlace {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct DescriptionProblem {
    TextPlace at;
    std::string message;  // one sentence
};

// What kvmedia reads of a description: a larger file is refused before it
// is read, and a text nested deeper (a description needs five levels) stops
// the reading where it goes past the limit, so that what a reading costs
// stays bounded whatever a file holds.
inline constexpr std::size_t kLargestDescription = 64 * 1024 * 1024;
inline constexpr std::size_t kDeepestNesting = 64;

// The problems a reading lists; those found past them are only counted, so
// that a description of millions of mistakes costs what this many do.
inline constexpr std::size_t kListedProblems = 1000;

class DescriptionText {
public:
    // The document, whenever the text is JSON (with the first value of a key
    // given twice). Only a text without problems describes a medium.
    std::optional<nlohmann::json> json;
    // The first kListedProblems problems in the order of the text, and how
    // many more were found.
    std::vector<DescriptionProblem> problems;
    std::size_t problemsNotListed = 0;
    std::size_t problemCount() const { return problems.size() + problemsNotListed; }
    // Where the value of each member starts ("packages[0].codeName"), and
    // where its key does; the elements of a list are in `elements`.
    std::map<std::string, TextPlace> values, keys;
    // Where each element of each list starts ("packages" gives the place of
    // packages[0], packages[1], ...), held in 8 bytes an element: a list of
    // millions costs what its text does, not a named entry each.
    struct ElementPlace {
        std::uint32_t line, column;
    };
    std::map<std::string, std::vector<ElementPlace>> elements;
    // The place of the value of `field`; no place when there is none.
    TextPlace valuePlace(const std::string& field) const;
    // The reading stopped at one of kvmedia's limits (its problem says
    // which), not at a mistake of the text.
    bool beyondLimit = false;
    // The user asked the program to stop before the reading was done; there
    // are then neither a document nor problems.
    bool interrupted = false;

    // The place of the member a message starts with ("packages[0].oem must
    // be ..."), or of the nearest member that holds it (for one that is
    // missing); no place when the message names none.
    TextPlace placeOf(std::string_view message) const;

    // Adds one of the planner's refusals of the document with its place,
    // unless it is about a member (or a part of one) already found wrong
    // here, which would say the same again; `problems` is in order again
    // after sortProblems.
    void addRefusal(std::string refusal);
    // The same for each, then sortProblems. StopTaken is thrown when
    // `stopRequested` says to stop.
    void addRefusals(std::vector<std::string> refusals, const StopRequested& stopRequested = {});

    // A problem found: listed when it is among the first in the text so far.
    void addProblem(DescriptionProblem problem);
    // `problems` in the order of the text, at most kListedProblems of them.
    void sortProblems();

    // `launcherGiven`: the launcher comes from elsewhere (the command line).
    explicit DescriptionText(bool launcherGiven = false) : launcherGiven_(launcherGiven) {}
    // The member of a key given twice, which the document no longer shows.
    void noteGivenTwice(std::string member) { givenTwice_.insert(std::move(member)); }

private:
    bool foundWrong(const std::string& member) const;
    void keepFirst(std::size_t most);

    bool launcherGiven_ = false;
    std::set<std::string> givenTwice_;
    std::vector<std::uint64_t> order_;  // of `problems`, in the order they were found
    std::uint64_t found_ = 0;
    // The place of the last one listed, once the list is full.
    std::pair<std::size_t, std::size_t> last_{SIZE_MAX, SIZE_MAX};
};

// `launcherGiven`: the launcher comes from elsewhere (the command line), so
// the description need not name one.
DescriptionText readDescriptionText(std::string_view bytes, bool launcherGiven = false,
                                    const StopRequested& stopRequested = {});

// In the order of the text; those without a place last.
void sortByPlace(std::vector<DescriptionProblem>& problems);

// "FILE:LINE:COLUMN: message" (or "FILE: message" without a place), the
// form editors and build logs take problems in.
std::string problemLine(const std::string& file, const DescriptionProblem& problem);

// What a value of the description may be.
enum class MemberShape { text, flag, object, list };

// One member of one kind of object of the description.
struct DescriptionMember {
    const char* object;    // "description", "package", "installer", "atom", "file"
    const char* name;      // as written in the description
    MemberShape shape;     //
    const char* elements;  // a list's: "text" or the kind of object; an object's kind
    bool required;
    const char* meaning;  // for the usage text and the schema
};

const std::vector<DescriptionMember>& descriptionMembers();

// The whole description format, for `kvmedia build --help`.
std::string descriptionFormatText();

// `text` for a message: quoted as the reports quote it, and when long, only
// its start, followed by its length ("\"aaaa\"… (209715200 characters)"), so
// that a message stays readable whatever a description holds.
inline constexpr std::size_t kLongestShown = 80;
inline constexpr std::size_t kLongestPathShown = 1000;  // a path of the system kvmedia runs on
std::string shownInMessage(std::u16string_view text, std::size_t longest = kLongestShown);
std::string shownInMessage(std::string_view utf8);

}  // namespace launcher::kvmedia
