// Two screens the system tells apart by nothing but their order (two X
// screens, each called "screen", each at 0, 0): the Pattern Screen list
// still gives two entries, and the pattern opens on the one chosen.

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/state/app_state.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "ui/flat_button.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

class TestAlikeScreens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY(fx.StartWallUnderThePatterns());
    }
    void init() { QVERIFY(fx.FreshOnMain(2, 2)); }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testTheSecondOfTwoAlikeScreensIsListedAndUsed() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        CSetupDlg* setting = fx.main->SetupPage();
        QVERIFY(setting);
        QCOMPARE(setting->ScreenList()->count(), 2);
        QCOMPARE(setting->ScreenList()->itemText(0), QStringLiteral("screen (1920 x 1080 at 0, 0) #1"));
        QCOMPARE(setting->ScreenList()->itemText(1), QStringLiteral("screen (1920 x 1080 at 0, 0) #2"));
        guitest::Choose(setting->ScreenList(), 1);
        QCOMPARE(PatternScreen(), screens[1]);

        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        CAlignmentDlg* page = fx.main->CalibrationPage();
        QVERIFY(page);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        auto* pattern = qobject_cast<CPatternDlg*>(Ui().calPatternWindow.data());
        QVERIFY(pattern);
        QCOMPARE(pattern->screen(), screens[1]);
        QCOMPARE(pattern->geometry(), screens[1]->geometry());
        QTest::keyClick(pattern, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().calPatternWindow.isNull(); }, 60000));
        // The choice stands when the page is made again.
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QCOMPARE(fx.main->SetupPage()->ScreenList()->currentIndex(), 1);
    }

private:
    walltune::ScopedTimingScale timing{0.05};
    guitest::PageFixture fx{2, 2};
};

QTEST_MAIN(TestAlikeScreens)
#include "test_alike_screens.moc"
