// The main window: start screen, page switching, home, close and the skin.

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "app/state/app_state.h"
#include "gui_testing.h"
#include "ui/flat_button.h"
#include "ui/pages/adjustmentdlg.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/resources/artwork.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

namespace {

const QColor kSelectedFace(85, 31, 137);
const QColor kNormalFace(250, 250, 250);

// A spot of each page button's face away from its image and caption.
const QPoint kButtonFaceSpot[3] = {{380, 150}, {780, 150}, {1180, 150}};

bool IsSelectedLook(CFlatButton* b) {
    return b->FaceColor() == kSelectedFace && b->TextColor() == QColor(250, 250, 250) &&
           b->TextHotColor() == QColor(250, 250, 250) && !b->HasHandCursor();
}

bool IsNormalLook(CFlatButton* b) {
    return b->FaceColor() == kNormalFace && b->TextColor() == QColor(85, 31, 137) &&
           b->TextHotColor() == QColor(192, 93, 255);
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        guitest::FreshStart();
        dlg = new CWallTuneDlg(walltune::State(), messages);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
    }
    void cleanup() {
        delete dlg;
        dlg = nullptr;
    }

    void testScreenIsLargeEnough() {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
    }

    void testStartScreen() {
        QCOMPARE(dlg->size(), QSize(1200, 700));
        QVERIFY(dlg->windowFlags() & Qt::FramelessWindowHint);
        // Centred on the 1920 x 1080 screen.
        QCOMPARE(dlg->pos(), QPoint(360, 190));
        QCOMPARE(dlg->BackgroundImage(), int(artwork::kBmpStartScreen));
        for (auto page : {CWallTuneDlg::kSetting, CWallTuneDlg::kCalibration, CWallTuneDlg::kAdjustment}) {
            CFlatButton* b = dlg->PageButton(page);
            QVERIFY(IsNormalLook(b));
            QVERIFY(!b->HasHandCursor());  // the arrow until the first switch
            QCOMPARE(b->cursor().shape(), Qt::ArrowCursor);
            QCOMPARE(b->font().bold(), true);
            QVERIFY(!dlg->OpenPage(page));
        }
        auto* version = dlg->findChild<QLabel*>(QStringLiteral("versionLabel"));
        QVERIFY(version);
        QCOMPARE(version->text(), QStringLiteral("V1.04"));
        QCOMPARE(version->geometry(), QRect(1084, 680, 100, 30));
        QCOMPARE(dlg->PageButton(CWallTuneDlg::kSetting)->geometry(), QRect(0, 90, 399, 75));
        QCOMPARE(dlg->PageButton(CWallTuneDlg::kCalibration)->geometry(), QRect(400, 90, 399, 75));
        QCOMPARE(dlg->PageButton(CWallTuneDlg::kAdjustment)->geometry(), QRect(800, 90, 399, 75));
        QCOMPARE(dlg->findChild<CFlatButton*>(QStringLiteral("btnHome"))->geometry(), QRect(0, 0, 295, 90));
        QCOMPARE(dlg->findChild<CFlatButton*>(QStringLiteral("btnCenter"))->geometry(), QRect(1091, 21, 46, 47));
        QCOMPARE(dlg->findChild<CFlatButton*>(QStringLiteral("btnClose"))->geometry(), QRect(1140, 21, 46, 47));
    }

    void testFirstSwitchOpensThePageAndGivesTheOthersTheHandCursor() {
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        CPageDlg* page = dlg->OpenPage(CWallTuneDlg::kSetting);
        QVERIFY(page);
        QVERIFY(dlg->SetupPage());
        QCOMPARE(page->geometry(), QRect(0, 165, 1200, 510));
        QCOMPARE(page->BackgroundImage(), int(artwork::kBmpSettingPage));
        QVERIFY(page->isVisible());
        QCOMPARE(dlg->BackgroundImage(), int(artwork::kBmpPageOpen));
        QVERIFY(IsSelectedLook(dlg->PageButton(CWallTuneDlg::kSetting)));
        for (auto other : {CWallTuneDlg::kCalibration, CWallTuneDlg::kAdjustment}) {
            QVERIFY(IsNormalLook(dlg->PageButton(other)));
            QCOMPARE(dlg->PageButton(other)->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(dlg->PageButton(CWallTuneDlg::kSetting)->cursor().shape(), Qt::ArrowCursor);
    }

    void testPressingTheOpenPagesButtonKeepsThePage() {
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        QPointer<CPageDlg> page = dlg->OpenPage(CWallTuneDlg::kCalibration);
        QVERIFY(page);
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        QCOMPARE(dlg->OpenPage(CWallTuneDlg::kCalibration), page.data());
        QVERIFY(IsSelectedLook(dlg->PageButton(CWallTuneDlg::kCalibration)));
        QVERIFY(!dlg->PageButton(CWallTuneDlg::kCalibration)->hasFocus());
        QVERIFY(dlg->PageButton(CWallTuneDlg::kCalibration)->isEnabled());
    }

    void testNewPageIsUpBeforeTheOldOneGoes() {
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QPointer<CPageDlg> setting = dlg->OpenPage(CWallTuneDlg::kSetting);
        bool adjustmentWasOpen = false;
        connect(setting, &QObject::destroyed, this, [&] { adjustmentWasOpen = dlg->AdjustmentPage() != nullptr; });
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kAdjustment), Qt::LeftButton);
        QVERIFY(setting.isNull());
        QVERIFY(adjustmentWasOpen);
        QVERIFY(!dlg->SetupPage());
        QVERIFY(!dlg->CalibrationPage());
        QVERIFY(IsNormalLook(dlg->PageButton(CWallTuneDlg::kSetting)));
        QVERIFY(IsSelectedLook(dlg->PageButton(CWallTuneDlg::kAdjustment)));
        // Back again: a freshly built page.
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QVERIFY(dlg->SetupPage());
        QVERIFY(!dlg->AdjustmentPage());
    }

    void testHomeClosesPagesAndShowsTheStartScreen() {
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kAdjustment), Qt::LeftButton);
        QPointer<CPageDlg> page = dlg->OpenPage(CWallTuneDlg::kAdjustment);
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btnHome")), Qt::LeftButton);
        QVERIFY(page.isNull());
        QVERIFY(!dlg->AdjustmentPage());
        QCOMPARE(dlg->BackgroundImage(), int(artwork::kBmpStartScreen));
        for (auto p : {CWallTuneDlg::kSetting, CWallTuneDlg::kCalibration, CWallTuneDlg::kAdjustment}) {
            QVERIFY(IsNormalLook(dlg->PageButton(p)));
            QCOMPARE(dlg->PageButton(p)->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    void testHomeWithNoPageOnlyReappliesTheLook() {
        QTest::mouseClick(dlg->findChild<CFlatButton*>(QStringLiteral("btnHome")), Qt::LeftButton);
        QCOMPARE(dlg->BackgroundImage(), int(artwork::kBmpStartScreen));
        for (auto p : {CWallTuneDlg::kSetting, CWallTuneDlg::kCalibration, CWallTuneDlg::kAdjustment}) {
            QVERIFY(!dlg->OpenPage(p));
            QVERIFY(IsNormalLook(dlg->PageButton(p)));
        }
        QVERIFY(dlg->isVisible());
    }

    void testCentreSpotCentresTheWindow() {
        dlg->move(10, 20);
        QTest::mouseClick(dlg->findChild<CFlatButton*>(QStringLiteral("btnCenter")), Qt::LeftButton);
        QCOMPARE(dlg->pos(), QPoint(360, 190));
    }

    void testCloseSpotEndsTheDialogAndReleasesPages() {
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QSignalSpy accepted(dlg, &QDialog::accepted);
        QTest::mouseClick(dlg->findChild<CFlatButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(!dlg->isVisible());
        QVERIFY(!dlg->SetupPage());
    }

    void testEnterIsTheDefaultCloseCommand() {
        QSignalSpy accepted(dlg, &QDialog::accepted);
        QTest::keyClick(dlg, Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
    }

    void testEscapeAndWindowCloseEndTheProgram() {
        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        QSignalSpy rejected(dlg, &QDialog::rejected);
        QTest::keyClick(dlg, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dlg->isVisible());
        QVERIFY(!dlg->CalibrationPage());

        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        dlg->close();
        QCOMPARE(rejected.count(), 2);
    }

    void testDraggingAFreeSpotMovesTheWindowButAPageDoesNot() {
        const QPoint start = dlg->pos();
        Drag(dlg, QPoint(600, 40), QPoint(50, 30));  // title strip, away from the hot spots
        QCOMPARE(dlg->pos(), start + QPoint(50, 30));

        QTest::mouseClick(dlg->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        const QPoint before = dlg->pos();
        Drag(dlg->OpenPage(CWallTuneDlg::kSetting), QPoint(600, 300), QPoint(40, 40));
        QCOMPARE(dlg->pos(), before);
        Drag(dlg, QPoint(300, 690), QPoint(-20, 10));  // grey strip under the page
        QCOMPARE(dlg->pos(), before + QPoint(-20, 10));
    }

    void testScreenshotsOfTheStartScreenAndEachPage() {
        QImage start = guitest::SaveScreenshot(dlg, QStringLiteral("main_start"));
        QCOMPARE(start.size(), QSize(1200, 700));
        for (int i = 0; i < 3; ++i) QCOMPARE(guitest::PixelAt(start, kButtonFaceSpot[i].x(), kButtonFaceSpot[i].y()), kNormalFace);

        const char* names[3] = {"main_setting", "main_calibration", "main_adjustment"};
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(dlg->PageButton(static_cast<CWallTuneDlg::Page>(i)), Qt::LeftButton);
            QImage shot = guitest::SaveScreenshot(dlg, QString::fromLatin1(names[i]));
            QCOMPARE(shot.size(), QSize(1200, 700));
            for (int j = 0; j < 3; ++j) {
                const QColor expected = i == j ? kSelectedFace : kNormalFace;
                QCOMPARE(guitest::PixelAt(shot, kButtonFaceSpot[j].x(), kButtonFaceSpot[j].y()), expected);
            }
        }
        // The start screen and an open page differ in the body: the emblem.
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btnHome")), Qt::LeftButton);
        QImage home = guitest::SaveScreenshot(dlg, QStringLiteral("main_home"));
        QCOMPARE(home, start);
    }

private:
    static void Drag(QWidget* w, QPoint from, QPoint by) {
        const QPoint globalFrom = w->mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, from, globalFrom, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        const QPoint to = from + by;
        QMouseEvent move(QEvent::MouseMove, to, globalFrom + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, globalFrom + by, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }

    guitest::RecordingMessages messages;
    CWallTuneDlg* dlg = nullptr;
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
