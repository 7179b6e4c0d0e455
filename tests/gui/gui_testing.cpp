#include "gui_testing.h"

#include <QDir>
#include <QWidget>

#include "app_state.h"
#include "ui_state.h"

namespace guitest {

void FreshStart() {
    walltune::State().Reset();
    CreateFonts(Ui());
}

QImage SaveScreenshot(QWidget* widget, const QString& name) {
    QString dir = qEnvironmentVariable("WALLTUNE_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral("screenshots");
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

QColor PixelAt(const QImage& image, int x, int y) {
    return QColor(image.pixelColor(x, y).rgb());
}

}  // namespace guitest
