#include "walltune.h"

#include <cstdio>
#include <cstring>

#include "platform/version.h"

int main(int argc, char** argv) {
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("walltune %s\n", walltune::kWallTuneVersion);
            return 0;
        }
    }
    CWallTuneApp app(argc, argv);
    return app.InitInstance();
}
