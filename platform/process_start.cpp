#include "platform/process_start.h"

namespace launcher {

void endStartupFeedback(MessageQueueCalls& queue) {
    if (!queue.available()) return;
    queue.peekWithoutRemoving();
    // Without the posted message GetMessage would wait for one that never
    // comes: no window, no other thread posts to this one.
    if (!queue.postNullToOwnThread()) return;
    queue.getMessage();
}

void startLauncherProcess(LibraryLoaderCalls& loader, MessageQueueCalls& queue) {
    restrictDllSearch(loader);
    endStartupFeedback(queue);
}

}  // namespace launcher
