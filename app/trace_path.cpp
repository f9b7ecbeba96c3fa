/*
 * Turns the variable's value into a log path in two steps: tracePathCandidate strips one pair of
 * quotes and makes the slashes uniform, then isUsableTracePath accepts or refuses the outcome by
 * its form.
 */
#include "app/trace_path.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "run/path_limit.h"

namespace launcher {
bool isUsableTracePath(std::u16string_view path) {
    if (path.empty() || isLongerThanWindowsOpens(path)) return false;
    const bool drive =
        path.size() > 3 && isAsciiLetter(path[0]) && path[1] == u':' && path[2] == u'\\';
    // \\server\share\name: a server, a share, then a file name.
    bool share = false;
    if (path.starts_with(u"\\\\") && path.size() > 2 && path[2] != u'\\' && path[2] != u'?' &&
        path[2] != u'.') {
        // In "\\server\share\run.log" `server` is 8 and `shareEnd` is 14, so the name starts at
        // 15, inside the size of 22. "\\server\share\" has size 15 and fails: nothing follows the
        // share.
        const std::size_t server = path.find(u'\\', 2);
        const std::size_t shareEnd =
            server == std::u16string_view::npos ? server : path.find(u'\\', server + 1);
        share = server != std::u16string_view::npos && server > 2 &&
                shareEnd != std::u16string_view::npos && shareEnd > server + 1 &&
                shareEnd + 1 < path.size();
    }
    return (drive || share) && path.back() != u'\\';
}

WideString tracePathCandidate(std::u16string_view value) {
    // The size check keeps a lone quote, which is front and back at once, from counting as a pair.
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        value = value.substr(1, value.size() - 2);
    WideString path(value);
    // This has to precede isUsableTracePath, which knows only backslashes as separators.
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return path;
}

std::optional<WideString> tracePathFrom(std::u16string_view value) {
    WideString path = tracePathCandidate(value);
    if (!isUsableTracePath(path)) return std::nullopt;
    return path;
}

}  // namespace launcher
