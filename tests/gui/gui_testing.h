#pragma once
// Helpers shared by the GUI tests: a fresh application state with the fonts
// built, screenshots into the build tree, and pixel colours of a widget.

#include <QColor>
#include <QImage>
#include <QString>

class QWidget;

namespace guitest {

// Start values in the state record and the seven fonts built, as at start-up.
void FreshStart();

// Renders `widget` and saves it as <screenshot dir>/<name>.png; returns the image.
QImage SaveScreenshot(QWidget* widget, const QString& name);

// The colour of pixel x, y of an image, without alpha.
QColor PixelAt(const QImage& image, int x, int y);

}  // namespace guitest
