#include "walltune.h"

int main(int argc, char** argv) {
    CWallTuneApp app(argc, argv);
    return app.InitInstance();
}
