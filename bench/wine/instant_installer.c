// An installer that does nothing: it ends at once with exit code 7, so that a
// run through a launcher shows the code passed through.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 7;
}
