/*
 * Restarts the sample at each file start() names and counts what add() is given from it, storing
 * only the bytes that still fit.
 */
#include "app/file_sample.h"

#include <algorithm>

#include "manifest/file_look.h"

namespace launcher {

void FileSample::start(FileHandle opened) {
    file = opened;
    firstBytes.clear();
    bytesRead = 0;
}

void FileSample::add(FileHandle from, const unsigned char* bytes, std::size_t count) {
    if (from != file) return;
    bytesRead += count;
    // firstBytes never grows past kFileLookBytes, so this cannot wrap; at the limit room is 0 and
    // only bytesRead moves.
    const std::size_t room = kFileLookBytes - firstBytes.size();
    firstBytes.append(reinterpret_cast<const char*>(bytes), std::min(room, count));
}

}  // namespace launcher
