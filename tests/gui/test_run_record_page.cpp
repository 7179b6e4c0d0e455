// What the run keeps of what it sent, through the real window: Clear after
// the transmission does not lose what the displays hold, unticking
// "Outcome Measures" completes the run, and the Setting page names the wall.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/app_state.h"
#include "app/run_store.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/flat_button.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

using walltune::State;

namespace {

constexpr int kRunTimeoutMs = 90000;

walltune::FinalSettings Holds(walltune::sim::VirtualWall& wall, int id) {
    const auto d = wall.Chain().Snapshot(id);
    return {d.backlight, d.gains};
}

}  // namespace

class TestRunRecordPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(fx.StartWallUnderThePatterns()); }
    void init() { QVERIFY(fx.FreshOnMain(2, 1)); }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testClearThenEscInATrimRoundGivesTheDisplayWhatTheRunSent() {
        walltune::SelectLuminance(State(), 16);  // 350 cd/m²: the trim has work to do
        OpenAndTransmit();
        const walltune::FinalSettings sent = Holds(wall, 1);
        QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
        QCOMPARE(page->ResultList()->item(0, 1)->text().trimmed(), QStringLiteral("0"));
        wall.SetSensor(1);
        {
            // Esc on the pattern while the first trim round settles (the
            // outcome pass runs inside its pauses: a timer watches).
            walltune::ScopedTimingScale slower{0.2};
            bool trimmed = false;
            QTimer watcher;
            connect(&watcher, &QTimer::timeout, this, [&] {
                if (trimmed || Ui().calPatternWindow.isNull() || Holds(wall, 1) == sent) return;
                trimmed = true;
                QTest::keyClick(Ui().calPatternWindow.data(), Qt::Key_Escape);
            });
            watcher.start(1);
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return trimmed && Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        }
        QCOMPARE(page->StatusText(), QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID 1, and then click the Execute button."));
        QCOMPARE(Holds(wall, 1), sent);  // not the cleared table's backlight 0 and gains 0
        walltune::RunStore store;
        QVERIFY(store.Open(walltune::RunDatabasePath()));
        QCOMPARE(*store.Displays(store.Runs()[0].id)[0].finalSettings, sent);
        guitest::SaveScreenshot(main, QStringLiteral("calibration_cleared_trim_escaped"));
    }

    void testOutcomeUntickedAfterTheTransmissionCompletesTheRun() {
        OpenAndTransmit();
        QVERIFY(!page->ReportButton()->isEnabled());
        QTest::mouseClick(page->OutcomeBox(), Qt::LeftButton);
        QCOMPARE(State().verifyEnabled, 0);
        QVERIFY(page->ReportButton()->isEnabled());
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText() == QStringLiteral("Calibration Completed"); }, kRunTimeoutMs));
        QVERIFY(!page->ExecuteButton()->isEnabled());
        guitest::SaveScreenshot(main, QStringLiteral("calibration_completed_without_outcome"));
        // Opened again: nothing to go on with.
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        fx.messages.asked.clear();
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        QVERIFY(fx.messages.asked.empty());
    }

    void testTheSettingPageNamesTheWall() {
        // Two walls already in the database, the Atrium's the newer.
        {
            walltune::RunStore store;
            QVERIFY(store.Open(walltune::RunDatabasePath()));
            for (const char* name : {"Lobby", "Atrium"}) {
                walltune::RunHeader h;
                h.wallName = name;
                QVERIFY(store.BeginRun(h));
            }
        }
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        CSetupDlg* setting = main->SetupPage();
        QVERIFY(setting);
        QComboBox* names = setting->WallNameList();
        QCOMPARE(names->geometry(), QRect(100, 465, 204, 30));
        QVERIFY(setting->rect().contains(names->geometry()));  // all of it on the page
        QCOMPARE(names->font(), setting->ScreenList()->font());  // fontCombo
        QVERIFY(names->isEditable());
        QCOMPARE(names->count(), 2);
        QCOMPARE(names->itemText(0), QStringLiteral("Atrium"));
        QCOMPARE(names->itemText(1), QStringLiteral("Lobby"));
        QCOMPARE(names->currentText(), QString());  // unnamed at start
        QLabel* caption = nullptr;
        QLabel* screenCaption = nullptr;
        for (QLabel* label : setting->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Wall Name")) caption = label;
            if (label->text() == QStringLiteral("Pattern Screen")) screenCaption = label;
        }
        QVERIFY(caption && screenCaption);
        QCOMPARE(caption->geometry(), QRect(16, 468, 300, 30));
        QCOMPARE(caption->font(), screenCaption->font());
        // A name picked from the list, and a new one typed.
        names->setCurrentIndex(1);
        QCOMPARE(State().wallName, std::string("Lobby"));
        names->lineEdit()->selectAll();
        QTest::keyClicks(names->lineEdit(), QStringLiteral("Foyer "));
        QCOMPARE(State().wallName, std::string("Foyer"));
        guitest::SaveScreenshot(main, QStringLiteral("setting_wall_name"));
        // The page made again shows the name the state holds.
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QCOMPARE(main->SetupPage()->WallNameList()->currentText(), QStringLiteral("Foyer"));
    }

private:
    // The Calibration page, both displays measured and the wall programmed.
    void OpenAndTransmit() {
        page = fx.OpenCalibrationPage();
        QVERIFY(page);
        for (int id = 1; id <= 2; ++id) {
            wall.SetSensor(id);
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return State().calStep == walltune::kPatternSteps && Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        }
        QVERIFY(QTest::qWaitFor([&] {
            return page->StatusText() == QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID 1, and then click the Execute button.");
        }, kRunTimeoutMs));
        // The table shows what was sent at once.
        QCOMPARE(page->ResultList()->item(0, 1)->text().trimmed().toInt(), Holds(wall, 1).backlight);
    }

    walltune::ScopedTimingScale timing{0.02};
    guitest::PageFixture fx{2, 1};
    walltune::sim::VirtualWall& wall = fx.virtualWall.wall();
    CWallTuneDlg*& main = fx.main;
    CAlignmentDlg* page = nullptr;
};

QTEST_MAIN(TestRunRecordPage)
#include "test_run_record_page.moc"
