/*
 * Fills a full-screen window or a patch inside a page with one solid colour, and can pause while
 * holding back operator input. Showing the full-screen window publishes it and its colour in
 * process-wide atomics; later colour changes update them, and hiding or destroying the window
 * clears them. A pause runs a nested event loop until its timer fires or Esc hides the pattern.
 */
#include "pattern_dlg.h"

#include <atomic>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/timing.h"

namespace {

// Zero is read both for a black pattern and when no pattern is shown.
std::atomic<std::uint32_t> g_shownColour{0};
std::atomic<const CPatternDlg*> g_shownWindow{nullptr};
std::atomic<int> g_cursorHidden{0};

// While it lives, the application takes no operator input but Esc on one
// pattern window.
class OnlyEscapeOn : public QObject {
public:
    explicit OnlyEscapeOn(CPatternDlg* pattern) : pattern_(pattern) { qApp->installEventFilter(this); }
    ~OnlyEscapeOn() override { qApp->removeEventFilter(this); }
    OnlyEscapeOn(const OnlyEscapeOn&) = delete;
    OnlyEscapeOn& operator=(const OnlyEscapeOn&) = delete;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            // Qt passes a key to the native window first and then to the widget, so Esc must get
            // through on both; true swallows the event.
            return !(IsPattern(target) && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape);
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }

private:
    bool IsPattern(QObject* target) const {
        return pattern_ && (target == pattern_.data() || target == pattern_->windowHandle());
    }

    QPointer<CPatternDlg> pattern_;
};

}  // namespace

// Returns true when Esc ended the pause or the pattern is hidden afterwards. With a null pattern
// the filter lets no key through, so the pause lasts its full scaled time and returns false.
bool PauseUnderPattern(CPatternDlg* pattern, int productionMs) {
    QEventLoop loop;
    bool escaped = false;
    QTimer::singleShot(walltune::ScaledMs(productionMs), &loop, &QEventLoop::quit);
    if (pattern) {
        QObject::connect(pattern, &CPatternDlg::escapePressed, &loop, [&] {
            escaped = true;
            loop.quit();
        });
    }
    OnlyEscapeOn filter(pattern);
    loop.exec();
    // Esc may have come just as the wait ended.
    return escaped || (pattern && pattern->isHidden());
}

QColor ColourFromRef(std::uint32_t colour) {
    // Red is in the low byte: 0xFF8040 gives red 64, green 128, blue 255.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                  static_cast<int>(colour >> 16 & 0xFF));
}

CPatternDlg::CPatternDlg(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Pattern"));
    setObjectName(QStringLiteral("patternWindow"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

CPatternDlg::~CPatternDlg() {
    // The base destructor can no longer reach this class's hideEvent, so the published state is
    // cleared here as well.
    if (g_shownWindow == this) {
        g_shownWindow = nullptr;
        g_shownColour = 0;
    }
    if (hidesCursor_) --g_cursorHidden;
}

void CPatternDlg::ShowFullScreen(QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    setCursor(Qt::BlankCursor);
    // Showing the same window again must not count it twice, as the destructor takes off only one.
    if (!hidesCursor_) {
        hidesCursor_ = true;
        ++g_cursorHidden;
    }
    // Full screen rather than a window of the screen's size: a Wayland
    // compositor places windows itself and puts a full-screen one on the
    // output it is asked for; X and the rest honour the geometry as well.
    showFullScreen();
    raise();
    activateWindow();
    // The window shown last takes over the published state, hence the ownership test wherever it
    // is changed or cleared.
    g_shownWindow = this;
    g_shownColour = colour_;
}

void CPatternDlg::SetColour(std::uint32_t colour) {
    colour_ = colour;
    if (g_shownWindow == this) g_shownColour = colour;
    // A visible window is painted before this returns, where update() would leave it to the event
    // loop.
    repaint();
}

std::uint32_t CPatternDlg::ShownColour() { return g_shownColour; }

int CPatternDlg::CursorHiddenCount() { return g_cursorHidden; }

void CPatternDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColourFromRef(colour_));
}

void CPatternDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Hiding comes first, so slots called directly by the signal already find the window
        // hidden and its published colour cleared.
        hide();
        emit escapePressed();  // owners connect queued: they destroy the window
        return;
    }
    QWidget::keyPressEvent(event);
}

void CPatternDlg::hideEvent(QHideEvent* event) {
    if (g_shownWindow == this) {
        g_shownWindow = nullptr;
        g_shownColour = 0;
    }
    QWidget::hideEvent(event);
}

CWhitePatternDlg::CWhitePatternDlg(QWidget* page) : QWidget(page) {
    setObjectName(QStringLiteral("whitePatch"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CWhitePatternDlg::SetColour(std::uint32_t colour) {
    colour_ = colour;
    repaint();
}

void CWhitePatternDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The whole rectangle must be filled, because WA_OpaquePaintEvent stops Qt from erasing the
    // background first.
    p.fillRect(rect(), ColourFromRef(colour_));
}
