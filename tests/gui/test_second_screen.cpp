// A wall PC whose wall output is a screen of its own, on a real desktop:
// two X screens of one X server (xcb, run by on_two_x_screens.sh) and two
// outputs of a Wayland compositor (run by on_two_wayland_outputs.sh). The
// Pattern Screen list tells the two apart, and with the second chosen the
// pattern covers exactly it while the main window stays on the first.
// The display system is the judge: on X what xwininfo lists on each X
// screen; on Wayland, where a client cannot place a window, the full-screen
// state and size the compositor configured on the output asked for.

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "app/state/app_state.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "ui/flat_button.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

namespace {

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The top-level windows of X screen k of this display, as xwininfo lists
// them: one line each with title and geometry.
QString WindowsOfXScreen(int k) {
    QString display = qEnvironmentVariable("DISPLAY");
    display.remove(QRegularExpression(QStringLiteral("\\.[0-9]+$")));
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-display"), display + QLatin1Char('.') + QString::number(k),
                    QStringLiteral("-root"), QStringLiteral("-children")});
    if (!xwininfo.waitForFinished(20000) || xwininfo.exitCode() != 0) return QStringLiteral("(xwininfo failed)");
    return QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
}

bool HasWindow(const QString& windows, const QString& title, const QString& geometry = {}) {
    for (const QString& line : windows.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1Char('"') + title + QLatin1Char('"')) && line.contains(geometry)) return true;
    }
    return false;
}

}  // namespace

class TestSecondScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        if (OnX()) {
            QCOMPARE(screens[0]->virtualSiblings().size(), 1);  // two X screens
        } else {
            QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
            QCOMPARE(screens[0]->virtualSiblings().size(), 2);  // one desktop, two outputs
        }
        QVERIFY(fx.StartWallUnderThePatterns());
    }
    void init() { QVERIFY(fx.FreshOnMain(2, 2)); }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testThePatternCoversTheSecondScreen() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        CSetupDlg* setting = fx.main->SetupPage();
        QVERIFY(setting);
        QComboBox* list = setting->ScreenList();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(1), OnX() ? QStringLiteral("screen (1280 x 1024 at 0, 0)")
                                          : QStringLiteral("screen1 weston-X11 none (1024 x 768 at 1024, 0)"));
        QVERIFY(list->itemText(0) != list->itemText(1));
        // Longer than the box: the open list shows it whole.
        QVERIFY(list->view()->minimumWidth() > list->fontMetrics().horizontalAdvance(list->itemText(1)));
        guitest::Choose(list, 1);
        guitest::SaveScreenshot(fx.main, OnX() ? QStringLiteral("setting_second_x_screen")
                                               : QStringLiteral("setting_second_wayland_output"));

        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        CAlignmentDlg* page = fx.main->CalibrationPage();
        QVERIFY(page);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QPointer<QWidget> pattern = Ui().calPatternWindow;
        QVERIFY(pattern);
        QVERIFY(QTest::qWaitForWindowExposed(pattern));

        if (OnX()) {
            const QString first = WindowsOfXScreen(0);
            const QString second = WindowsOfXScreen(1);
            QVERIFY2(HasWindow(second, QStringLiteral("Pattern"), QStringLiteral("1280x1024+0+0")), qPrintable(second));
            QVERIFY2(!HasWindow(first, QStringLiteral("Pattern")), qPrintable(first));
            QVERIFY2(HasWindow(first, QStringLiteral("WallTune")), qPrintable(first));
            QVERIFY2(!HasWindow(second, QStringLiteral("WallTune")), qPrintable(second));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return pattern->windowHandle()->screen() == screens[1]; }, 10000));
            QCOMPARE(pattern->windowHandle()->windowStates(), Qt::WindowFullScreen);
            QCOMPARE(pattern->size(), screens[1]->size());
            QCOMPARE(fx.main->windowHandle()->screen(), screens[0]);
        }

        QTest::keyClick(pattern, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return pattern.isNull(); }, 60000));
        if (OnX()) QVERIFY(!HasWindow(WindowsOfXScreen(1), QStringLiteral("Pattern")));
    }

    void testThePatternGoesWithTheMainWindow() {
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        guitest::Choose(fx.main->SetupPage()->ScreenList(), 1);
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        QTest::mouseClick(fx.main->CalibrationPage()->ExecuteButton(), Qt::LeftButton);
        QPointer<QWidget> pattern = Ui().calPatternWindow;
        QVERIFY(pattern);
        fx.main->close();
        QVERIFY(QTest::qWaitFor([&] { return pattern.isNull(); }, 60000));
        if (OnX()) QVERIFY(!HasWindow(WindowsOfXScreen(1), QStringLiteral("Pattern")));
    }

private:
    walltune::ScopedTimingScale timing{0.05};
    guitest::PageFixture fx{2, 2};
};

QTEST_MAIN(TestSecondScreen)
#include "test_second_screen.moc"
