// walltune-icon: writes the application icon, drawn by the skin's artwork,
// as PNG files for the desktop's icon theme (DIR/<n>x<n>/apps/walltune.png).

#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

#include "ui/resources/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: walltune-icon DIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = artwork::AppIcon();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(dir) || !icon.pixmap(size, size).save(dir + QStringLiteral("/walltune.png"))) {
            std::fprintf(stderr, "walltune-icon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
