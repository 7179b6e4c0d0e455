#pragma once
// Helpers shared by the GUI tests: a fresh application state with the fonts
// built, screenshots into the build tree, and pixel colours of a widget.

#include <memory>
#include <string>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "sim/virtual_wall.h"
#include "tests/support/recording_messages.h"

class CAlignmentDlg;
class CWallTuneDlg;
class QComboBox;
class QWidget;

namespace guitest {

// Start values in the state record and the seven fonts built, as at start-up.
void FreshStart();

// Renders `widget` and saves it as <screenshot dir>/<name>.png; returns the image.
QImage SaveScreenshot(QWidget* widget, const QString& name);

// What the operator's pick from a list does.
void Choose(QComboBox* list, int index);

// The colour of pixel x, y of an image, without alpha.
QColor PixelAt(const QImage& image, int x, int y);

using testsupport::RecordingMessages;

// A virtual wall running inside the test process: displays on a real
// pseudo-terminal, the meter on a real socket. PointAppAtIt() sets the
// settings that make COM1 and the meter discovery find it.
class InProcessWall {
public:
    // With several meters, their sockets go in a folder of the test's own.
    InProcessWall(int columns, int rows, int modelGroup = 0, unsigned seed = 1, int meters = 1);
    ~InProcessWall();
    bool Start();
    void PointAppAtIt() const;
    // The meter sees what the full-screen pattern window shows.
    void ReadThePatternWindow();
    // Every display back to its power-on state, no meter faults.
    void PowerCycle();
    walltune::sim::VirtualWall& wall() { return *wall_; }
    const std::string& socket() const { return socket_; }

private:
    std::string socket_;
    std::string meterDir_;
    std::unique_ptr<walltune::sim::VirtualWall> wall_;
};

// What every page test stands on: an in-process virtual wall, the operator
// messages recorded, and the main window on the process-wide state.
class PageFixture {
public:
    PageFixture(int columns, int rows, int meters = 1) : virtualWall(columns, rows, 0, 1, meters) {}
    // Once per test case: the wall comes up.
    bool StartWall();
    // The same, the meter reading what the pattern window shows.
    bool StartWallUnderThePatterns();
    // Before each test: start values and fonts, messages recorded and
    // cleared, the application pointed at the wall, every display at power-on.
    void Fresh();
    // Port and meter connected to the wall, the wall's size on the Setting
    // page, tone curve 2.4 and WARM chosen, Hands-free unticked: ready to
    // calibrate by clicks. False when a link did not come up.
    bool ReadyToCalibrate(int columns, int rows);
    // The main window on the state and the recorded messages, shown.
    bool ShowMain();
    // Before each calibration test: Fresh(), ReadyToCalibrate() and ShowMain().
    bool FreshOnMain(int columns, int rows);
    // After each test: the window gone, the line closed, messages to stderr.
    void Cleanup();
    // The messages shown so far.
    QStringList Shown() const;
    // The operator opens the Calibration page; the page, or null.
    CAlignmentDlg* OpenCalibrationPage();

    InProcessWall virtualWall;
    RecordingMessages messages;
    std::unique_ptr<QTemporaryDir> dataDir;  // WALLTUNE_DATA_DIR of the test
    CWallTuneDlg* main = nullptr;
};

}  // namespace guitest
