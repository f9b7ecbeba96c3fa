// Times the launcher's own manifest reading (tag-line reader and manifest
// fields, through the real file calls) inside one process, the cost that a
// whole-launch timing is too noisy to show for one file.
//
// Usage: manifest_read_timer <manifest> <repetitions>
// Prints "median <ms> min <ms>" for one read of the whole file.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "manifest/package_manifest.h"
#include "platform/windows/real_windows_interface.h"
#include "run/launch_request.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: manifest_read_timer <manifest> <repetitions>\n");
        return 1;
    }
    const launcher::WideString path(reinterpret_cast<const char16_t*>(argv[1]));
    const long repetitions = std::wcstol(argv[2], nullptr, 10);
    if (repetitions <= 0) return 1;
    launcher::RealWindowsInterface windows;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> milliseconds;
    for (long i = 0; i < repetitions; ++i) {
        LARGE_INTEGER start, stop;
        QueryPerformanceCounter(&start);
        launcher::TagLineReader reader(windows);
        if (!reader.open(path)) {
            std::fprintf(stderr, "manifest_read_timer: the manifest does not open\n");
            return 1;
        }
        launcher::LaunchRequest request;
        launcher::readPackageManifest(reader, request);
        QueryPerformanceCounter(&stop);
        if (request.installerExe.empty()) {
            std::fprintf(stderr, "manifest_read_timer: no installer in the manifest\n");
            return 1;
        }
        milliseconds.push_back(static_cast<double>(stop.QuadPart - start.QuadPart) * 1e3 /
                               static_cast<double>(frequency.QuadPart));
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("median %.3f min %.3f\n", milliseconds[milliseconds.size() / 2], milliseconds[0]);
    return 0;
}
