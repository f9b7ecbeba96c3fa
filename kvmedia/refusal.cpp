#include "kvmedia/refusal.h"

#include "kvmedia/description_json.h"
#include "platform/report_text.h"
#include "platform/utf8.h"

namespace launcher::kvmedia {

std::string shown(std::u16string_view text) { return shownInMessage(text); }

std::string shownPath(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    return shownInMessage(std::u16string(wide.begin(), wide.end()), kLongestPathShown);
#else
    return shownInMessage(utf16FromUtf8(plainBytesForReport(path.native())), kLongestPathShown);
#endif
}

}  // namespace launcher::kvmedia
