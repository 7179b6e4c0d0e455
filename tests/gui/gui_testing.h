#pragma once
// Helpers shared by the GUI tests: a fresh application state with the fonts
// built, screenshots into the build tree, and pixel colours of a widget.

#include <memory>
#include <string>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include "platform/operator_messages.h"
#include "sim/virtual_wall.h"

class QWidget;

namespace guitest {

// Start values in the state record and the seven fonts built, as at start-up.
void FreshStart();

// Renders `widget` and saves it as <screenshot dir>/<name>.png; returns the image.
QImage SaveScreenshot(QWidget* widget, const QString& name);

// The colour of pixel x, y of an image, without alpha.
QColor PixelAt(const QImage& image, int x, int y);

// Keeps every operator message instead of showing a box.
class RecordingMessages : public walltune::OperatorMessages {
public:
    void ShowMessage(const std::string& text) override { shown << QString::fromStdString(text); }
    QStringList shown;
};

// A virtual wall running inside the test process: displays on a real
// pseudo-terminal, the meter on a real socket. PointAppAtIt() sets the
// settings that make COM1 and the meter discovery find it.
class InProcessWall {
public:
    InProcessWall(int columns, int rows, int modelGroup = 0, unsigned seed = 1);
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
    std::unique_ptr<walltune::sim::VirtualWall> wall_;
};

}  // namespace guitest
