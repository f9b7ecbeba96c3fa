// Writes the small launcher image the tests use to the file its argument
// names: the launcher the native adversary harness builds media with.
#include <fstream>
#include <iostream>

#include "inspector/test_launcher_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_launcher FILE\n";
        return 2;
    }
    const std::string image = launcher::inspector::testing::launcherImage();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    return out.good() ? 0 : 1;
}
