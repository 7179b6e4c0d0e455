#pragma once
// The user interface's share of the program-wide state: the custom xy
// dialog, the pattern windows and the seven shared fonts.

#include <QFont>
#include <QPointer>
#include <QWidget>

struct UiState {
    QPointer<QWidget> customXyDialog;

    // Pattern windows
    QPointer<QWidget> calPatternWindow;
    QPointer<QWidget> adjWhiteWindow;
    QPointer<QWidget> grayPatternWindow;
    // The name of the screen the full-screen patterns show on; the primary
    // screen when empty or gone.
    QString patternScreen;

    // The seven fonts, created once at start in this order.
    QFont fontTab;     // page buttons of the main window
    QFont fontLabel;   // static texts of the main window
    QFont fontButton;  // push buttons inside the pages
    QFont fontStatic;  // static texts inside the pages
    QFont fontStatus;  // the Calibration page's status text
    QFont fontList;    // the Calibration page's result list
    QFont fontCombo;   // drop-down lists
    bool fontsCreated = false;
};

UiState& Ui();

// Builds the seven fonts in their fixed order; ReleaseFonts drops them.
void CreateFonts(UiState& ui);
void ReleaseFonts(UiState& ui);

// A "Verdana" font whose line height is `height` pixels (a close sans-serif
// stands in where Verdana is not installed); average character width
// `width` when not 0.
QFont MakeVerdana(int height, int width, bool bold);

class QScreen;
// The screen the full-screen patterns show on now.
QScreen* PatternScreen();
// What names a screen for the Pattern Screen choice: its name and place,
// since several X screens may all be called "screen".
QString ScreenKey(const QScreen* screen);
// "DP-1 DELL U2720Q (1920 x 1080 at 1920, 0)": the output, the monitor's make
// and model where the system knows them, the size and the position.
QString ScreenLabel(const QScreen* screen);
