/*
 * Keeps the interface's shared state in one object and fills in its fonts and the choice of
 * pattern screen. CreateFonts must run after the QGuiApplication exists, because MakeVerdana
 * measures real fonts to find their sizes. ScreenKey writes the text that PatternScreen later
 * compares and cuts apart, so the two have to change together; ScreenLabel is merely for display.
 */
#include "ui_state.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

// Built on the first call and alive until after main returns, so ReleaseFonts lets the fonts go
// earlier.
UiState& Ui() {
    static UiState ui;
    return ui;
}

QFont MakeVerdana(int height, int width, bool bold) {
    QFont font(QStringLiteral("Verdana"));
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    // The height is the character cell: the largest pixel size whose line
    // height still fits it.
    int pixels = height;
    font.setPixelSize(pixels);
    // Measured with the weight already set, as bold may differ. The search stops at 6 pixels even
    // if the line is still too high.
    while (pixels > 6 && QFontMetrics(font).height() > height) {
        font.setPixelSize(--pixels);
    }
    if (width > 0) {
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > 0 && natural != width) {
            // Stretch is a percentage, kept within 50 to 200. For a wanted width of 6 and a
            // natural one of 7 it is 600 / 7 = 85.
            font.setStretch(qBound(50, width * 100 / natural, 200));
        }
    }
    return font;
}

void CreateFonts(UiState& ui) {
    // Comes first, because MakeVerdana has to measure the font that really stands in. The list
    // holds for the whole program, so the artwork's Verdana texts use it too.
    QFont::insertSubstitutions(QStringLiteral("Verdana"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Bitstream Vera Sans"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    ui.fontTab = MakeVerdana(18, 0, true);
    ui.fontLabel = MakeVerdana(14, 0, false);
    ui.fontButton = MakeVerdana(14, 0, true);
    ui.fontStatic = MakeVerdana(14, 0, true);
    ui.fontStatus = MakeVerdana(17, 0, true);
    ui.fontList = MakeVerdana(16, 0, false);
    ui.fontCombo = MakeVerdana(13, 6, false);
    ui.fontsCreated = true;
}

void ReleaseFonts(UiState& ui) {
    ui.fontTab = ui.fontLabel = ui.fontButton = ui.fontStatic = ui.fontStatus = ui.fontList =
        ui.fontCombo = QFont();
    ui.fontsCreated = false;
}

// Gives for instance "screen@1920,0,1920x1080#1". The index tells apart screens that share name
// and place. `screen` must not be null.
QString ScreenKey(const QScreen* screen) {
    const QRect g = screen->geometry();
    const qsizetype index = QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen));
    return QStringLiteral("%1@%2,%3,%4x%5#%6").arg(screen->name()).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(index);
}

QString ScreenLabel(const QScreen* screen) {
    const QRect g = screen->geometry();
    QString label = screen->name().isEmpty() ? QStringLiteral("Screen") : screen->name();
    // With make and model both empty, simplified() removes the lone space and nothing is added.
    const QString monitor = (screen->manufacturer() + QLatin1Char(' ') + screen->model()).simplified();
    if (!monitor.isEmpty()) label += QLatin1Char(' ') + monitor;
    return label + QStringLiteral(" (%1 x %2 at %3, %4)").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y());
}

QScreen* PatternScreen() {
    // The screen as chosen; else, the screens having changed, the only one
    // of that name and place, or of that name.
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QString& chosen = Ui().patternScreen;
    for (QScreen* screen : screens) {
        if (ScreenKey(screen) == chosen) return screen;
    }
    // First the key without its index, such as "DP-1@1920,0,1920x1080#", then just "DP-1@".
    // Keeping the end mark stops "DP-1" from matching "DP-10". An empty choice has neither mark
    // and falls through to the primary screen.
    for (const QChar end : {QLatin1Char('#'), QLatin1Char('@')}) {
        const QString prefix = chosen.left(chosen.lastIndexOf(end) + 1);
        if (prefix.isEmpty()) continue;
        QScreen* found = nullptr;
        int matches = 0;
        for (QScreen* screen : screens) {
            if (ScreenKey(screen).startsWith(prefix)) {
                found = screen;
                ++matches;
            }
        }
        if (matches == 1) return found;
        // Several matches are ambiguous, and the shorter prefix could not narrow them down.
        if (matches > 1) break;
    }
    return QGuiApplication::primaryScreen();
}
