// What a launcher process does first of all, over the few calls it takes:
// restrict the DLL search, then end the busy cursor that Windows shows for a
// program it has just started. Free of any Windows header: platform/windows/
// supplies the calls, tests a scripted set.
#pragma once

#include "platform/system_library.h"

namespace launcher {

// The message-queue calls behind endStartupFeedback (USER32).
class MessageQueueCalls {
public:
    virtual ~MessageQueueCalls() = default;
    // Loads USER32 from System32 and resolves the calls below; false when it
    // cannot, and then none of them is made.
    virtual bool available() = 0;
    // PeekMessageW(PM_NOREMOVE) over an empty range: gives the thread its
    // message queue, removes nothing.
    virtual void peekWithoutRemoving() = 0;
    // PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0).
    virtual bool postNullToOwnThread() = 0;
    // GetMessageW(any message): returns at once while a message is queued,
    // blocks until one comes otherwise.
    virtual void getMessage() = 0;
};

// The busy cursor ends with the program's first GetMessage. A message posted
// to the own queue makes that call return at once; a thread has a queue only
// once it has called into USER, hence the peek first. No window is created.
void endStartupFeedback(MessageQueueCalls& queue);

// The start of a GUI launcher process: the DLL search restricted before
// anything can load a library (USER32 included), then the feedback ended.
void startLauncherProcess(LibraryLoaderCalls& loader, MessageQueueCalls& queue);

}  // namespace launcher
