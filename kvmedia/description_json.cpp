#include "kvmedia/description_json.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <set>

#include "kvmedia/description_hints.h"
#include "kvmedia/member_reading.h"
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {
namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// The members

const std::vector<DescriptionMember> kMembers = {
    {"description", "launcher", MemberShape::text, nullptr, true,
     "the launcher to copy (kvlaunch.exe), a source; kvmedia build --launcher FILE stands in "
     "for it"},
    {"description", "packages", MemberShape::list, "package", true,
     "the packages, at least one; each gets a package folder and its launchers"},
    {"description", "files", MemberShape::list, "file", false,
     "more files to copy into the medium"},
    {"description", "$schema", MemberShape::text, nullptr, false,
     "the JSON Schema an editor checks the description with "
     "(kvmedia-description.schema.json); kvmedia does not read it"},

    {"package", "prefix", MemberShape::text, nullptr, true,
     "the launcher's file name is prefix-oid-brand-locale.exe"},
    {"package", "oid", MemberShape::text, nullptr, true, "the oid in the launcher's file name"},
    {"package", "brand", MemberShape::text, nullptr, true, "the brand in the launcher's file name"},
    {"package", "locale", MemberShape::text, nullptr, true,
     "the package's locale (folder korvalen-oid-brand-locale), or \"-mui\" for the package "
     "the launchers of other locales fall back to (folder korvalen-oid-brand-mui)"},
    {"package", "launcherLocales", MemberShape::list, "text", false,
     "only with \"-mui\", and then required: the locales whose launchers fall back to it"},
    {"package", "installer", MemberShape::object, "installer", true,
     "the installer the manifest names"},
    {"package", "codeName", MemberShape::text, nullptr, true,
     "the /dp value the installer receives"},
    {"package", "oem", MemberShape::flag, nullptr, false,
     "true adds /oem to the installer's arguments (default false)"},
    {"package", "atoms", MemberShape::list, "atom", false,
     "the atom files the manifest lists, in the installer's folder"},
    {"package", "invocations", MemberShape::list, "text", false,
     "the command lines its launchers are started with, each what follows the launcher's path "
     "(default [\"\"], none); the installer gets the text after \"/args \" in lower case"},

    {"installer", "source", MemberShape::text, nullptr, true, "the file to copy, a source"},
    {"installer", "path", MemberShape::text, nullptr, true,
     "its path in the medium, with \"\\\" between folders, ending in .exe"},

    {"atom", "name", MemberShape::text, nullptr, true,
     "the atom file's name, in the installer's folder"},
    {"atom", "requiresCurrentUserCredentials", MemberShape::flag, nullptr, false,
     "kvmedia writes the atom file; true makes the launcher start the installer through the "
     "shell, with the current user's credentials (default false)"},
    {"atom", "source", MemberShape::text, nullptr, false,
     "instead: an atom file of your own to copy, a source"},

    {"file", "source", MemberShape::text, nullptr, true, "the file to copy, a source"},
    {"file", "path", MemberShape::text, nullptr, true,
     "its path in the medium, with \"\\\" between folders"},
};

const DescriptionMember* findMember(std::string_view kind, std::string_view name) {
    for (const DescriptionMember& member : kMembers)
        if (kind == member.object && name == member.name) return &member;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Places

// Follows the text as the JSON reader takes it in, one byte at a time, and
// keeps where the latest string, literal (number, true, false, null) and
// object or list began.
class PlaceTracker {
public:
    explicit PlaceTracker(std::string_view text) : text_(text) {}

    void see(std::size_t offset) {
        const char c = text_[offset];
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            return;
        }
        const bool literal = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                             (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.';
        if (literal && !inLiteral_) literalStart = offset;
        inLiteral_ = literal;
        if (c == '"') {
            inString_ = true;
            stringStart = offset;
        } else if (c == '{' || c == '[') {
            openStart = offset;
        }
    }

    std::size_t stringStart = 0, literalStart = 0, openStart = 0;

private:
    std::string_view text_;
    bool inString_ = false, escaped_ = false, inLiteral_ = false;
};

// The start of a long UTF-8 text, and what says how long it is.
struct CutText {
    WideString start;
    std::string rest;  // "" or "… (N characters)"
};

CutText cutForMessage(std::string_view utf8) {
    // Only the start is converted: the text may be as long as the file.
    std::size_t units = 0, cut = utf8.size();
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (units >= kLongestShown - kLongestShown / 4 && cut == utf8.size()) cut = i;
        units += byte >= 0xF0 ? 2 : 1;
    }
    if (units <= kLongestShown) return {utf16FromUtf8(utf8), ""};
    return {utf16FromUtf8(utf8.substr(0, cut)),
            "\u2026 (" + std::to_string(units) + " characters)"};
}

// A character iterator that tells the tracker of every byte the reader takes.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char* begin, const char* end, PlaceTracker* tracker,
                     const StopRequested* stopRequested, bool* stopped)
        : at_(at),
          begin_(begin),
          end_(end),
          tracker_(tracker),
          stopRequested_(stopRequested),
          stopped_(stopped) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        const auto offset = static_cast<std::size_t>(at_ - begin_);
        tracker_->see(offset);
        ++at_;
        // Every 64 KiB the reader asks whether to stop; if so, the text ends
        // here for it.
        if ((offset & 0xFFFF) == 0xFFFF && *stopRequested_ && (*stopRequested_)()) {
            *stopped_ = true;
            at_ = end_;
        }
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    const char* begin_;
    const char* end_;
    PlaceTracker* tracker_;
    const StopRequested* stopRequested_;
    bool* stopped_;
};

class LineIndex {
public:
    explicit LineIndex(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') starts_.push_back(i + 1);
    }
    // The reader asks for places in the order of the text: the column is
    // counted on from the place asked before when it lies on the same line
    // before this one, so that a text of one long line costs its length
    // once, not once for each value on it.
    TextPlace place(std::size_t offset) const {
        offset = std::min(offset, text_.size());
        const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
        const std::size_t line = static_cast<std::size_t>(next - starts_.begin());
        std::size_t from = starts_[line - 1], column = 1;
        if (line == lastLine_ && offset >= lastOffset_) {
            from = lastOffset_;
            column = lastColumn_;
        }
        for (std::size_t i = from; i < offset; ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
        lastLine_ = line;
        lastOffset_ = offset;
        lastColumn_ = column;
        return {line, column};
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
    mutable std::size_t lastLine_ = 0, lastOffset_ = 0, lastColumn_ = 1;
};

std::string placeText(TextPlace place) {
    return std::to_string(place.line) + ":" + std::to_string(place.column);
}

// ---------------------------------------------------------------------------
// The document, built from the reader's events

class DocumentBuilder : public nlohmann::json_sax<Json> {
public:
    DocumentBuilder(const PlaceTracker& tracker, const LineIndex& lines, DescriptionText& out)
        : tracker_(tracker), lines_(lines), out_(out) {}

    bool null() override { return add(Json(nullptr), tracker_.literalStart); }
    bool boolean(bool value) override { return add(Json(value), tracker_.literalStart); }
    bool number_integer(number_integer_t value) override {
        return add(Json(value), tracker_.literalStart);
    }
    bool number_unsigned(number_unsigned_t value) override {
        return add(Json(value), tracker_.literalStart);
    }
    bool number_float(number_float_t value, const string_t&) override {
        return add(Json(value), tracker_.literalStart);
    }
    bool string(string_t& value) override { return add(Json(value), tracker_.stringStart); }
    bool binary(binary_t&) override { return true; }  // not in JSON text

    bool start_object(std::size_t) override { return open(Json::object(), tracker_.openStart); }
    bool start_array(std::size_t) override { return open(Json::array(), tracker_.openStart); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Frame& frame = frames_.back();
        frame.key = name;
        frame.duplicate = false;
        if (frame.kind == nullptr) return true;
        const TextPlace at = lines_.place(tracker_.stringStart);
        frame.keyPath = child(frame.path, name);
        frame.member = findMember(frame.kind, name);
        const auto [earlier, added] = frame.keys.emplace(name, at);
        frame.duplicate = !added;
        if (added) {
            out_.keys[frame.keyPath] = at;
        } else {
            if (frame.keyPath.size() <= kLongestShown) out_.noteGivenTwice(frame.keyPath);
            out_.addProblem(
                {at, shownMember(frame.keyPath) + " is given twice, at " +
                         placeText(earlier->second) + " and at " + placeText(at) +
                         ": a reader would keep one of them without a word; remove the other."});
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        std::string what = error.what();
        // The reader's own sentence, without its code and its count of bytes,
        // and with the token it stopped at shown as every value is.
        const std::size_t syntax = what.find("syntax error");
        if (syntax != std::string::npos) what = what.substr(syntax);
        const std::string read = "; last read: '" + lastToken + "'";
        if (const std::size_t at = what.find(read); at != std::string::npos) {
            const CutText cut = cutForMessage(lastToken);
            what.replace(at, read.size(),
                         "; last read: '" + plainForReport(cut.start) + "'" + cut.rest);
        }
        // A Windows path written with single backslashes: "viewer\setup.exe".
        if (what.find("forbidden character after backslash") != std::string::npos ||
            what.find("'\\u' must be followed by 4 hex digits") != std::string::npos)
            what += "; " + std::string(kBackslashHint);
        out_.addProblem({lines_.place(position == 0 ? 0 : position - 1),
                         "the description is not JSON: " + what + "."});
        return false;
    }

    Json root;

private:
    // An object or list being read. Places are kept only inside the members
    // the description knows (`kind`: the kind of object, or of a list's
    // elements), so that what they cost stays with the description's own
    // few levels, however deep or wide the rest of a text is.
    struct Frame {
        Json* value;
        std::string path;
        const char* kind;
        std::map<std::string, TextPlace> keys;
        std::string key, keyPath;
        const DescriptionMember* member = nullptr;  // of the key being read
        bool duplicate = false;
    };

    static std::string shownMember(const std::string& path) {
        return path.size() > kLongestShown ? shownInMessage(path) : path;
    }

    // Where the next value goes: its path, and the kind of object it is when
    // it is one the description knows ("" otherwise).
    struct Next {
        std::string path;
        const char* kind = nullptr;  // for an object, or a list's elements
        bool known = false;          // whether its place is kept
    };

    Next next(bool list) const {
        if (frames_.empty()) return {"", list ? nullptr : "description", true};
        const Frame& frame = frames_.back();
        if (frame.kind == nullptr) return {};
        if (frame.value->is_object()) {
            if (frame.duplicate) return {};
            const DescriptionMember* member = frame.member;
            const bool fits = member != nullptr && member->elements != nullptr &&
                              list == (member->shape == MemberShape::list);
            return {frame.keyPath, fits ? member->elements : nullptr, true};
        }
        const bool object = !list && std::string_view(frame.kind) != "text";
        return {indexed(frame.path, frame.value->size()), object ? frame.kind : nullptr, true};
    }

    // Adds `value` where the reader is; what was added.
    Json* place(Json value, std::size_t offset, const Next& where) {
        if (where.known) {
            const TextPlace at = lines_.place(offset);
            if (!frames_.empty() && frames_.back().value->is_array())
                out_.elements[frames_.back().path].push_back(
                    {static_cast<std::uint32_t>(at.line), static_cast<std::uint32_t>(at.column)});
            else
                out_.values[where.path] = at;
        }
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& frame = frames_.back();
        if (frame.value->is_object()) {
            if (frame.duplicate) {
                // The later value of a key given twice is refused, not kept.
                discarded_.push_back(std::move(value));
                return &discarded_.back();
            }
            Json& added = (*frame.value)[frame.key];
            added = std::move(value);
            return &added;
        }
        frame.value->push_back(std::move(value));
        return &frame.value->back();
    }

    bool add(Json value, std::size_t offset) {
        place(std::move(value), offset, next(false));
        return true;
    }

    bool open(Json value, std::size_t offset) {
        if (frames_.size() >= kDeepestNesting) {
            out_.addProblem(
                {lines_.place(offset),
                 "the description nests objects and lists deeper than " +
                     std::to_string(kDeepestNesting) +
                     " levels, where kvmedia stops reading (a description needs five)."});
            out_.beyondLimit = true;
            return false;
        }
        const Next where = next(value.is_array());
        Json* opened = place(std::move(value), offset, where);
        frames_.push_back({opened, where.path, where.kind, {}, {}, {}, nullptr, false});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    const PlaceTracker& tracker_;
    const LineIndex& lines_;
    DescriptionText& out_;
    std::vector<Frame> frames_;
    std::deque<Json> discarded_;
};

// ---------------------------------------------------------------------------
// The shape of the members

class ShapeCheck {
public:
    ShapeCheck(DescriptionText& out, bool launcherGiven, const StopRequested& stopRequested)
        : out_(out), launcherGiven_(launcherGiven), stopRequested_(stopRequested) {}

    void object(const Json& value, const std::string& field, const char* kind) {
        stopIfRequested(stopRequested_);
        if (!value.is_object()) {
            problem(field, (field.empty() ? std::string("the description") : field) +
                               " must be an object ({...}).");
            return;
        }
        std::string names;
        for (const DescriptionMember& member : kMembers) {
            if (std::string_view(member.object) != kind) continue;
            names += std::string(names.empty() ? "" : ", ") + member.name;
        }
        for (const auto& [name, element] : value.items()) {
            const DescriptionMember* member = findMember(kind, name);
            const std::string path = child(field, name);
            if (given(kind, name)) continue;
            if (member == nullptr) {
                std::string hint;
                for (const DescriptionMember& known : kMembers)
                    if (std::string_view(known.object) == kind &&
                        sameIgnoringCase(known.name, name))
                        hint = std::string(": write ") + known.name;
                out_.addProblem(
                    {at(out_.keys, path), (path.size() > 80 ? shownInMessage(path) : path) +
                                              " is not a member this description knows here (" +
                                              names + ")" + hint + "."});
                continue;
            }
            shaped(element, path, *member);
        }
        for (const DescriptionMember& member : kMembers)
            if (std::string_view(member.object) == kind && member.required &&
                !value.contains(member.name) && !given(kind, member.name))
                problem(field, child(field, member.name) + " is missing.");
    }

private:
    // A member that the command line gives instead.
    bool given(std::string_view kind, std::string_view name) const {
        return launcherGiven_ && kind == "description" && name == "launcher";
    }

    static bool sameIgnoringCase(std::string_view a, std::string_view b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; };
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [&](char x, char y) { return lower(x) == lower(y); });
    }

    void shaped(const Json& value, const std::string& path, const DescriptionMember& member) {
        switch (member.shape) {
            case MemberShape::text:
                if (!value.is_string()) problem(path, path + " must be a string.");
                break;
            case MemberShape::flag:
                if (!value.is_boolean()) problem(path, path + " must be true or false.");
                break;
            case MemberShape::object:
                object(value, path, member.elements);
                break;
            case MemberShape::list:
                if (!value.is_array()) {
                    problem(path, path + " must be a list ([...]).");
                    break;
                }
                for (std::size_t i = 0; i < value.size(); ++i) {
                    const std::string element = indexed(path, i);
                    if (std::string_view(member.elements) == "text") {
                        if (!value[i].is_string()) problem(element, element + " must be a string.");
                    } else {
                        object(value[i], element, member.elements);
                    }
                }
                break;
        }
    }

    static TextPlace at(const std::map<std::string, TextPlace>& places, const std::string& path) {
        const auto found = places.find(path);
        return found == places.end() ? TextPlace{} : found->second;
    }

    void problem(const std::string& field, std::string message) {
        out_.addProblem({out_.valuePlace(field), std::move(message)});
    }

    DescriptionText& out_;
    bool launcherGiven_;
    const StopRequested& stopRequested_;
};

const char* encodingOf(std::string_view bytes) {
    const auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    using namespace std::string_view_literals;
    if (starts("\xFF\xFE\0\0"sv)) return "UTF-32 (little-endian, with a byte-order mark)";
    if (starts("\0\0\xFE\xFF"sv)) return "UTF-32 (big-endian, with a byte-order mark)";
    if (starts("\xFF\xFE"sv)) return "UTF-16 (little-endian, with a byte-order mark)";
    if (starts("\xFE\xFF"sv)) return "UTF-16 (big-endian, with a byte-order mark)";
    if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) return "UTF-16 (little-endian)";
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0) return "UTF-16 (big-endian)";
    return nullptr;
}

}  // namespace

const std::vector<DescriptionMember>& descriptionMembers() { return kMembers; }

DescriptionText readDescriptionText(std::string_view bytes, bool launcherGiven,
                                    const StopRequested& stopRequested) {
    DescriptionText out(launcherGiven);
    if (const char* encoding = encodingOf(bytes)) {
        out.addProblem({{1, 1},
                        std::string("the description is ") + encoding +
                            ": kvmedia reads descriptions as UTF-8; save it as UTF-8."});
        return out;
    }
    // A UTF-8 byte-order mark is passed over, as editors do; it takes no
    // column.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);

    PlaceTracker tracker(bytes);
    const LineIndex lines(bytes);
    DocumentBuilder builder(tracker, lines, out);
    const char* const last = bytes.data() + bytes.size();
    bool stopped = false;
    const TrackingIterator begin(bytes.data(), bytes.data(), last, &tracker, &stopRequested,
                                 &stopped);
    const TrackingIterator end(last, bytes.data(), last, &tracker, &stopRequested, &stopped);
    const bool read = Json::sax_parse(begin, end, &builder);
    try {
        if (stopped) throw StopTaken{};
        if (read)
            ShapeCheck(out, launcherGiven, stopRequested).object(builder.root, "", "description");
    } catch (const StopTaken&) {
        out = DescriptionText(launcherGiven);
        out.interrupted = true;
        return out;
    }
    out.sortProblems();
    if (read) out.json = std::move(builder.root);
    return out;
}

void sortByPlace(std::vector<DescriptionProblem>& problems) {
    const auto key = [](const DescriptionProblem& problem) {
        return std::pair(problem.at.line == 0 ? SIZE_MAX : problem.at.line, problem.at.column);
    };
    std::stable_sort(
        problems.begin(), problems.end(),
        [&](const DescriptionProblem& a, const DescriptionProblem& b) { return key(a) < key(b); });
}

namespace {

// The member a message starts with ("packages[0].oem" of "packages[0].oem
// must be ..."); every message of the reader and the planner starts so.
std::string leadingMember(std::string_view message) {
    std::size_t length = 0;
    while (length < message.size() &&
           ((message[length] >= 'a' && message[length] <= 'z') ||
            (message[length] >= 'A' && message[length] <= 'Z') ||
            (message[length] >= '0' && message[length] <= '9') || message[length] == '$' ||
            message[length] == '.' || message[length] == '[' || message[length] == ']'))
        ++length;
    std::string field(message.substr(0, length));
    while (!field.empty() && field.back() == '.') field.pop_back();
    return field;
}

// Whether `field` is one of `outers` or lies within one ("packages[0].oem"
// within "packages[0]" or "packages"): each member that holds it is looked
// up, so that the cost stays with the length of the name, not the number of
// members found wrong.
bool isWithinAny(const std::string& field, const std::set<std::string>& outers) {
    if (outers.empty()) return false;
    for (std::size_t end = 1; end <= field.size(); ++end)
        if ((end == field.size() || field[end] == '.' || field[end] == '[') &&
            outers.contains(field.substr(0, end)))
            return true;
    return false;
}

// Whether `field` is `outer` or lies within it.
bool isWithin(std::string_view field, std::string_view outer) {
    return !outer.empty() && field.starts_with(outer) &&
           (field.size() == outer.size() || field[outer.size()] == '.' ||
            field[outer.size()] == '[');
}

// Whether the shape check reports a problem about `field` or a member that
// holds it, found again from the document along the field's path instead of
// kept for every problem: what it costs stays with the length of the name.
// It follows ShapeCheck's rules and messages.
bool shapeProblemWithin(const Json& root, const std::string& field, bool launcherGiven) {
    if (field == "the") return !root.is_object();  // "the description must be an object"
    if (!root.is_object()) return false;
    const Json* node = &root;
    const char* kind = "description";           // of the object at `node`
    const DescriptionMember* listed = nullptr;  // the list member at `node`, if a list
    std::size_t at = 0;
    while (at < field.size()) {
        const std::string path = field.substr(0, at);
        if (field[at] == '[') {
            const std::size_t close = field.find(']', at);
            if (listed == nullptr || close == std::string::npos || close == at + 1) return false;
            std::size_t index = 0;
            for (std::size_t i = at + 1; i < close; ++i) {
                if (field[i] < '0' || field[i] > '9' || index > node->size()) return false;
                index = index * 10 + static_cast<std::size_t>(field[i] - '0');
            }
            if (index >= node->size()) return false;
            const Json& element = (*node)[index];
            if (std::string_view(listed->elements) == "text") return !element.is_string();
            if (!element.is_object()) return true;
            node = &element;
            kind = listed->elements;
            listed = nullptr;
            at = close + 1;
            continue;
        }
        if (field[at] == '.') {
            if (at == 0) return false;
            ++at;
        }
        if (kind == nullptr || !node->is_object()) return false;
        const std::size_t end = std::min(field.find_first_of(".[", at), field.size());
        const std::string name = field.substr(at, end - at);
        if (launcherGiven && std::string_view(kind) == "description" && name == "launcher")
            return false;
        // An unknown key is reported by its name as far as a member's name
        // reaches ("x" of "x-y"), unless it is too long to be shown whole.
        const auto& keys = node->get_ref<const Json::object_t&>();
        for (auto key = keys.lower_bound(name); key != keys.end() && key->first.starts_with(name);
             ++key) {
            if (findMember(kind, key->first) != nullptr) continue;
            const std::string keyPath = child(path, key->first);
            if (keyPath.size() <= kLongestShown && isWithin(field, leadingMember(keyPath + " ")))
                return true;
        }
        const DescriptionMember* member = findMember(kind, name);
        if (member == nullptr) return false;
        const auto found = node->find(name);
        if (found == node->end()) return member->required;  // "... is missing."
        const Json& value = *found;
        switch (member->shape) {
            case MemberShape::text:
                return !value.is_string();
            case MemberShape::flag:
                return !value.is_boolean();
            case MemberShape::object:
                if (!value.is_object()) return true;
                kind = member->elements;
                listed = nullptr;
                break;
            case MemberShape::list:
                if (!value.is_array()) return true;
                kind = nullptr;
                listed = member;
                break;
        }
        node = &value;
        at = end;
    }
    return false;
}

}  // namespace

bool DescriptionText::foundWrong(const std::string& member) const {
    if (member.empty()) return false;
    return isWithinAny(member, givenTwice_) ||
           (json && shapeProblemWithin(*json, member, launcherGiven_));
}

namespace {

std::pair<std::size_t, std::size_t> placeKey(TextPlace at) {
    return {at.line == 0 ? SIZE_MAX : at.line, at.column};
}

}  // namespace

void DescriptionText::addProblem(DescriptionProblem problem) {
    // Once the list is full, one found at or after the last listed place
    // (as most are: they come in about the order of the text) is counted.
    if (problems.size() >= kListedProblems && placeKey(problem.at) >= last_) {
        ++problemsNotListed;
        ++found_;
        return;
    }
    problems.push_back(std::move(problem));
    order_.push_back(found_++);
    // Sorted and cut now and then, so that no more than twice the listed
    // problems are ever held.
    if (problems.size() >= 2 * kListedProblems) keepFirst(kListedProblems);
}

void DescriptionText::keepFirst(std::size_t most) {
    const auto key = [this](std::size_t i) {
        return std::pair(placeKey(problems[i].at), order_[i]);
    };
    std::vector<std::size_t> indices(problems.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::sort(indices.begin(), indices.end(),
              [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    if (indices.size() > most) {
        problemsNotListed += indices.size() - most;
        indices.resize(most);
    }
    std::vector<DescriptionProblem> kept;
    std::vector<std::uint64_t> keptOrder;
    kept.reserve(indices.size());
    keptOrder.reserve(indices.size());
    for (const std::size_t i : indices) {
        kept.push_back(std::move(problems[i]));
        keptOrder.push_back(order_[i]);
    }
    problems = std::move(kept);
    order_ = std::move(keptOrder);
    if (problems.size() >= most) last_ = placeKey(problems.back().at);
}

void DescriptionText::sortProblems() {
    keepFirst(kListedProblems);
    // How to write a backslash is said with the first problem it explains.
    const std::string hint = "; " + std::string(kBackslashHint);
    bool said = false;
    for (DescriptionProblem& problem : problems) {
        const std::size_t at = problem.message.find(hint);
        if (at == std::string::npos) continue;
        if (said) problem.message.erase(at, problem.message.size() - 1 - at);
        said = true;
    }
}

void DescriptionText::addRefusal(std::string refusal) {
    if (foundWrong(leadingMember(refusal))) return;
    const TextPlace at = placeOf(refusal);
    addProblem({at, std::move(refusal)});
}

void DescriptionText::addRefusals(std::vector<std::string> refusals,
                                  const StopRequested& stopRequested) {
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        if (i % 4096 == 0) stopIfRequested(stopRequested);
        addRefusal(std::move(refusals[i]));
    }
    sortProblems();
}

TextPlace DescriptionText::valuePlace(const std::string& field) const {
    static_assert(kLargestDescription <= UINT32_MAX, "a place fits in 32 bits");
    if (const auto found = values.find(field); found != values.end()) return found->second;
    const std::size_t open = field.rfind('[');
    if (open == std::string::npos || field.back() != ']') return {};
    const auto list = elements.find(field.substr(0, open));
    if (list == elements.end()) return {};
    std::size_t index = 0;
    for (std::size_t i = open + 1; i + 1 < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9' || index > list->second.size()) return {};
        index = index * 10 + static_cast<std::size_t>(field[i] - '0');
    }
    if (open + 2 >= field.size() || index >= list->second.size()) return {};
    const ElementPlace& at = list->second[index];
    return {at.line, at.column};
}

TextPlace DescriptionText::placeOf(std::string_view message) const {
    std::string field = leadingMember(message);
    while (!field.empty()) {
        if (const TextPlace at = valuePlace(field); at.line != 0) return at;
        const std::size_t cut = field.find_last_of(".[");
        if (cut == std::string::npos) break;
        field.resize(cut);
    }
    return {};
}

std::string problemLine(const std::string& file, const DescriptionProblem& problem) {
    if (problem.at.line == 0) return file + ": " + problem.message;
    return file + ":" + placeText(problem.at) + ": " + problem.message;
}

// `line` cut at spaces into lines of at most 79 characters, the later ones
// indented below the first.
std::string wrapped(const std::string& line) {
    constexpr std::size_t kWidth = 79;
    const std::string indent = "      ";
    std::string out, current;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start + 1);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(start, end - start);
        if (!current.empty() && current.size() + word.size() > kWidth) {
            out += current + "\n";
            current = indent + word.substr(1);
        } else {
            current += word;
        }
        start = end;
    }
    return out + current + "\n";
}

std::string descriptionFormatText() {
    static_assert(
        kLargestDescription == 64 << 20 && kDeepestNesting == 64 && kListedProblems == 1000,
        "the limits the text below gives");
    static const char* const kKinds[][2] = {
        {"description",
         "The description: one JSON object, in UTF-8 (with or without a byte-order "
         "mark;\nnot UTF-16), of at most 64 MiB, nested at most 64 levels deep. Its "
         "members:"},
        {"package", "A package:"},
        {"installer", "A package's installer:"},
        {"atom", "An atom of a package:"},
        {"file", "A file of \"files\":"},
    };
    std::string text;
    for (const auto& [kind, heading] : kKinds) {
        text += std::string(text.empty() ? "" : "\n") + heading + "\n";
        for (const DescriptionMember& member : kMembers) {
            if (std::string_view(member.object) != kind) continue;
            std::string shape;
            switch (member.shape) {
                case MemberShape::text:
                    shape = "string";
                    break;
                case MemberShape::flag:
                    shape = "true or false";
                    break;
                case MemberShape::object:
                    shape = std::string("an ") + member.elements;
                    break;
                case MemberShape::list:
                    shape = std::string("a list of ") + (std::string_view(member.elements) == "text"
                                                             ? std::string("strings")
                                                             : std::string(member.elements) + "s");
                    break;
            }
            text += wrapped("  " + std::string(member.name) + " (" + shape +
                            (member.required ? ", required" : ", optional") +
                            "): " + member.meaning + ".");
        }
    }
    text +=
        "\nSources are files of the system kvmedia runs on, relative to the description's\n"
        "folder (not to the current folder). Paths in the medium are relative to the\n"
        "medium's root, with \"\\\" between folders.\n"
        "\nThe rules every description is held to (each refusal names the member):\n"
        "- prefix, oid and brand hold no \"-\" (the launcher splits its file name at\n"
        "  dashes); no value is empty.\n"
        "- Every name (prefix, oid, brand, a locale, each part of a path) is one Windows\n"
        "  can create: at most 255 characters, none of < > : \" / \\ | ? * or control\n"
        "  characters, not ending in \".\" or a space, not a device name (CON, PRN, AUX,\n"
        "  NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 and COM or LPT with a\n"
        "  superscript 1, 2 or 3; in any letter case, also before an extension).\n"
        "- A path in the medium holds no \".\" or \"..\" part and no drive, and stays under\n"
        "  260 characters below a drive root (X:\\). installer.path ends in \".exe\", and\n"
        "  lies in a folder when the package has atoms (they lie beside it).\n"
        "- What the manifest carries (installer.path, codeName, atom names) is 8-bit text\n"
        "  (U+0001 to U+00FF) without control characters, \"<\" or \"&\", and each of its\n"
        "  lines stays under 259 characters.\n"
        "- codeName and the locales hold no white space and no double quote: the\n"
        "  installer gets them unquoted.\n"
        "- A locale in launcherLocales has no package of its own (its launcher would\n"
        "  open that one instead).\n"
        "- No two packages make one package folder, and no two members put different\n"
        "  content at one path, or a file where a folder is, ignoring letter case as\n"
        "  Windows does; files[].path is not SHA256SUMS.\n"
        "- An atom gives either source or requiresCurrentUserCredentials.\n"
        "- An invocation's text for the installer follows \"/args \", in lower case with\n"
        "  one space, an argument of its own: \"/ARGS \" (the launcher takes no text\n"
        "  after it), \"/args\" quoted or before a tab, \"/args \" inside another\n"
        "  argument, and \"\" inside quotes are refused.\n"
        "- launcher is the launcher (a 32-bit Windows program shaped like kvlaunch.exe).\n"
        "Then every launcher is run through the launcher's own stages in the medium,\n"
        "without arguments and with each invocation: it must start its installer with\n"
        "exactly the described arguments (with the invocation's text for the\n"
        "installer), without a warning. kvmedia check DESCRIPTION.json does all of this\n"
        "without writing anything. Both list the first 1000 mistakes in the order of\n"
        "the text and count the rest.";
    return text;
}

std::string shownInMessage(std::u16string_view text, std::size_t longest) {
    if (text.size() <= longest) return quotedForReport(text);
    std::size_t cut = longest - longest / 4;
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;  // not half a pair
    return quotedForReport(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) +
           " characters)";
}

std::string shownInMessage(std::string_view utf8) {
    const CutText cut = cutForMessage(utf8);
    return quotedForReport(cut.start) + cut.rest;
}

}  // namespace launcher::kvmedia
