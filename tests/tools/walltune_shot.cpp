// walltune-shot FILE.png: saves what the X display shows (for the demo and
// the end-to-end run).
// walltune-shot --from IN.png [--crop X,Y,W,H] [--scale F] OUT.png: a cut
// or smaller copy of a screenshot (for the documentation).

#include <cstdio>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStringList>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
        if (shot.isNull() || !shot.save(args[0])) {
            std::fprintf(stderr, "walltune-shot: cannot grab or save the screen\n");
            return 1;
        }
        return 0;
    }
    QImage image;
    QString out;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--from" && i + 1 < args.size()) {
            image.load(args[++i]);
        } else if (args[i] == "--crop" && i + 1 < args.size()) {
            const QStringList r = args[++i].split(',');
            if (r.size() == 4) image = image.copy(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        } else if (args[i] == "--scale" && i + 1 < args.size()) {
            const double f = args[++i].toDouble();
            image = image.scaled(image.size() * f, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        } else {
            out = args[i];
        }
    }
    if (image.isNull() || out.isEmpty() || !image.save(out)) {
        std::fprintf(stderr, "usage: walltune-shot FILE.png | --from IN.png [--crop X,Y,W,H] [--scale F] OUT.png\n");
        return 2;
    }
    return 0;
}
