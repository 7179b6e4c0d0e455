#include "ui_state.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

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
    while (pixels > 6 && QFontMetrics(font).height() > height) {
        font.setPixelSize(--pixels);
    }
    if (width > 0) {
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > 0 && natural != width) {
            font.setStretch(qBound(50, width * 100 / natural, 200));
        }
    }
    return font;
}

void CreateFonts(UiState& ui) {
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

QScreen* PatternScreen() {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == Ui().patternScreen) return screen;
    }
    return QGuiApplication::primaryScreen();
}
