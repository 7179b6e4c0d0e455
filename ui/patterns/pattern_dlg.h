#pragma once
// The windows that show the measured colours: the full-screen pattern
// window and the white patch of the Adjustment page. Both only fill their
// area with the one colour their owner sets; the owner creates, recolours
// and destroys them.

#include <QWidget>

#include <cstdint>

class QScreen;

// Full-screen pattern window. While it is up the mouse cursor is hidden over
// it; destroying it shows the cursor again. Esc hides it and tells the owner
// (escapePressed), which stops its series and destroys it; owners connect
// queued, and treat a hidden window as Esc when their next reading is due.
class CPatternDlg : public QWidget {
    Q_OBJECT
public:
    explicit CPatternDlg(QWidget* owner);
    ~CPatternDlg() override;

    // Covers `screen` (the screen the measured wall shows; the primary one
    // when null) and hides the cursor.
    void ShowFullScreen(QScreen* screen);
    // Colour 0x00BBGGRR; repaints at once.
    void SetColour(std::uint32_t colour);
    std::uint32_t Colour() const { return colour_; }

    // What a full-screen pattern window shows right now (the newest one that
    // is up), or black when none is; safe to read from any thread.
    static std::uint32_t ShownColour();
    // How many pattern windows keep the cursor hidden (0 when it shows).
    static int CursorHiddenCount();

signals:
    void escapePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::uint32_t colour_ = 0;
    bool hidesCursor_ = false;
};

// The white patch inside the Adjustment page.
class CWhitePatternDlg : public QWidget {
    Q_OBJECT
public:
    explicit CWhitePatternDlg(QWidget* page);
    void SetColour(std::uint32_t colour);
    std::uint32_t Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t colour_ = 0x00FFFFFF;
};

// Waits `productionMs` (scaled by the timing profile) with the windows still
// painting but no operator input taken, except Esc on `pattern`, which ends
// the wait at once. True when Esc ended it.
bool PauseUnderPattern(CPatternDlg* pattern, int productionMs);

// 0x00BBGGRR as a QColor.
QColor ColourFromRef(std::uint32_t colour);
