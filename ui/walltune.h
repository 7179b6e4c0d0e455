#pragma once
// The application object: prepares the platform, creates the shared fonts,
// runs the main window and releases everything when it closes.

#include <QApplication>

class CWallTuneApp : public QApplication {
    Q_OBJECT
public:
    CWallTuneApp(int& argc, char** argv);

    // Runs the program to its end; returns the process exit code.
    int InitInstance();
};
