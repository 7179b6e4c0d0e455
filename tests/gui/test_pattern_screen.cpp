// Patterns on a chosen screen: on a desktop of two screens (the offscreen
// platform's screen configuration), the operator picks the second screen on
// the Setting page; the measurement's pattern window covers exactly that
// screen and the main window stays on the first, with its progress.

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "app/state/app_state.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

using walltune::State;

namespace {

constexpr int kRunTimeoutMs = 60000;

// The whole desktop as the operator sees it: every screen, the main window
// and the pattern window where they are, at half size.
QImage Desktop(QWidget* main, QWidget* pattern) {
    QRect area;
    for (QScreen* screen : QGuiApplication::screens()) area |= screen->geometry();
    QImage desktop(area.size(), QImage::Format_RGB32);
    desktop.fill(QColor(40, 44, 52));
    QPainter painter(&desktop);
    for (QWidget* window : {pattern, main}) painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    painter.setPen(QPen(QColor(200, 200, 200), 4));
    for (QScreen* screen : QGuiApplication::screens()) painter.drawRect(screen->geometry().translated(-area.topLeft()).adjusted(2, 2, -2, -2));
    painter.end();
    return desktop.scaled(desktop.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

class TestPatternScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY(fx.StartWallUnderThePatterns());
    }
    void init() {
        QVERIFY(fx.FreshOnMain(2, 2));
    }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testPatternsCoverTheChosenScreenBesideTheWindow() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        CSetupDlg* setting = fx.main->SetupPage();
        QVERIFY(setting);
        QCOMPARE(setting->ScreenList()->count(), 2);
        QCOMPARE(setting->ScreenList()->itemText(0), QStringLiteral("DP-1 (1920 x 1080 at 0, 0)"));
        QCOMPARE(setting->ScreenList()->itemText(1), QStringLiteral("HDMI-1 (1920 x 1080 at 1920, 0)"));
        QCOMPARE(setting->ScreenList()->currentIndex(), 0);  // the primary screen
        guitest::Choose(setting->ScreenList(), 1);
        guitest::SaveScreenshot(fx.main, QStringLiteral("setting_pattern_screen"));

        CPatternDlg* pattern = StartMeasuring();
        QVERIFY(pattern);
        QVERIFY(QTest::qWaitForWindowExposed(pattern));
        QCOMPARE(pattern->geometry(), screens[1]->geometry());
        QCOMPARE(pattern->screen(), screens[1]);
        QCOMPARE(fx.main->screen(), screens[0]);
        QVERIFY(screens[0]->geometry().contains(fx.main->geometry()));
        QVERIFY(fx.main->isVisible());

        // Measuring goes on beside the window, which shows how far it is.
        QVERIFY(QTest::qWaitFor([&] { return fx.main->CalibrationPage()->Run().Where().patternsRead >= 40; }, kRunTimeoutMs));
        QVERIFY(fx.main->CalibrationPage()->Progress().Text()->text().startsWith(QStringLiteral("Monitor ID 1: pattern ")));
        guitest::SaveScreenshot(fx.main, QStringLiteral("calibration_progress"));
        const QString shots = qEnvironmentVariable("WALLTUNE_SCREENSHOT_DIR");
        QVERIFY(Desktop(fx.main, pattern).save(shots + QStringLiteral("/two_screens_measuring.png")));

        // The choice holds for the next page and the next pattern window.
        QTest::keyClick(pattern, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QCOMPARE(fx.main->SetupPage()->ScreenList()->currentIndex(), 1);
    }

    void testWithoutAChoiceThePrimaryScreen() {
        CPatternDlg* pattern = StartMeasuring();
        QVERIFY(pattern);
        QCOMPARE(pattern->geometry(), QGuiApplication::primaryScreen()->geometry());
        QTest::keyClick(pattern, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
    }

private:
    // Execute on the Calibration page for display 1: its pattern window.
    CPatternDlg* StartMeasuring() {
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        CAlignmentDlg* page = fx.main->CalibrationPage();
        if (!page) return nullptr;
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        return qobject_cast<CPatternDlg*>(Ui().calPatternWindow.data());
    }

    walltune::ScopedTimingScale timing{0.05};
    guitest::PageFixture fx{2, 2};
};

QTEST_MAIN(TestPatternScreen)
#include "test_pattern_screen.moc"
