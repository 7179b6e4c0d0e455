// The Calibration page's One Visit box and Warm Up button through the real
// window, against the in-process virtual wall: each display finished while
// the sensor is on it from one click; the warm-up's curve drawn as it comes.

#include <memory>
#include <set>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/state/app_state.h"
#include "app/state/operator_texts.h"
#include "app/sensing/warm_up.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"
#include "ui/warm_up_chart.h"

using walltune::State;

namespace {

constexpr int kRunTimeoutMs = 120000;

QLabel* LabelOf(QWidget* page, const QString& text) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

}  // namespace

class TestOneVisitPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(fx.StartWallUnderThePatterns()); }
    void init() { QVERIFY(fx.FreshOnMain(2, 2)); }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testBoxAndButtonPlaceLookAndWhatTheBoxSays() {
        QCOMPARE(std::make_unique<walltune::AppState>()->oneVisitEnabled, 0);  // unticked at start
        walltune::SelectLuminance(State(), 0);  // AUTOMATIC, and no run of this wall yet
        Open();
        QCheckBox* box = page->OneVisitBox();
        QCOMPARE(box->geometry(), QRect(560, 325, 15, 15));
        QVERIFY(!box->isChecked());
        QCOMPARE(box->palette().color(QPalette::Window), page->HandsFreeBox()->palette().color(QPalette::Window));
        QLabel* text = LabelOf(page, QStringLiteral("One Visit"));
        QLabel* trim = LabelOf(page, QStringLiteral("Trim"));
        QVERIFY(text && trim);
        QCOMPARE(text->geometry().topLeft(), QPoint(578, 325));
        QCOMPARE(text->font(), trim->font());
        QCOMPARE(page->WarmUpButton()->geometry(), QRect(1064, 140, 120, 30));
        QCOMPARE(page->WarmUpButton()->text(), QStringLiteral("Warm Up"));
        QCOMPARE(page->WarmUpButton()->font(), page->ExecuteButton()->font());
        QVERIFY(page->WarmUpButton()->isEnabled());
        QVERIFY(page->Chart()->isHidden());  // until there is a warm-up

        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(State().oneVisitEnabled, 1);
        QCOMPARE(page->StatusText(), QString::fromUtf8(walltune::kOneVisitNeedsTarget) + QStringLiteral("\n") +
                                         QString::fromStdString(walltune::CalibrationPrompt(1)));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_one_visit_no_target"));
        // Execute refuses to start.
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(fx.Shown().contains(QString::fromUtf8(walltune::kOneVisitNeedsTarget)));
        QVERIFY(wall.Measurements().empty());
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(State().oneVisitEnabled, 0);
        QCOMPARE(page->StatusText(), QString::fromStdString(walltune::CalibrationPrompt(1)));
    }

    void testOneClickFinishesEachDisplayInOneVisit() {
        walltune::ScopedTimingScale slower{0.1};  // the operator's walk against the window's pace
        auto& s = State();
        walltune::SelectLuminance(s, 11);  // 300 cd/m²
        s.handsFreeEnabled = 1;
        s.trimEnabled = 1;
        walltune::sim::OperatorPlan plan;
        plan.moveMs = 1500;
        wall.SetOperator(plan);
        wall.SetSensor(walltune::sim::kOffTheWall);
        Open();
        QTest::mouseClick(page->OneVisitBox(), Qt::LeftButton);
        QCOMPARE(page->StatusText(), QStringLiteral("Target luminance 300 cd/m\u00B2\n") +
                                         QString::fromStdString(walltune::CalibrationPrompt(1)));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_one_visit_box"));
        bool shotOutcome = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            // Display 2 read for its outcome before display 3 is measured.
            // (The ID moves on before the status line does.)
            const QString status = page->StatusText();
            if (!shotOutcome && status.startsWith(QStringLiteral("(Outcome Measures)")) &&
                status.contains(QStringLiteral("monitor ID 2")) && page->Run().Where().display == 2) {
                shotOutcome = true;
                QCOMPARE(wall.Measurements().size(), size_t{2});
                guitest::SaveScreenshot(main, QStringLiteral("calibration_one_visit_outcome"));
            }
        });
        watcher.start(5);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs));
        watcher.stop();
        QVERIFY(shotOutcome);
        // One placement and one measurement for each display.
        QCOMPARE(wall.Placements(), 4);
        const auto windows = wall.Measurements();
        QCOMPARE(int(windows.size()), 4);
        for (int id = 1; id <= 4; ++id) {
            QCOMPARE(windows[static_cast<std::size_t>(id - 1)].sensorAt, std::set<int>{id});
            QCOMPARE(wall.Chain().Snapshot(id).tablesUploaded, 3);
            QVERIFY(s.calResults[static_cast<std::size_t>(id - 1)].luminance > 250.0f);
        }
        QVERIFY(fx.Shown().isEmpty());
        QVERIFY(page->ReportButton()->isEnabled());
        guitest::SaveScreenshot(main, QStringLiteral("calibration_one_visit_done"));
    }

    void testWarmUpDrawsItsCurveUntilTheWallIsWarm() {
        walltune::ScopedTimingScale fast{0.005};  // ten seconds of warm-up in 50 ms
        wall.SetWarmUp(2.0);
        wall.SetFollow(false);
        wall.SetSensor(3);  // wherever the operator put it
        Open();
        QTest::mouseClick(page->WarmUpButton(), Qt::LeftButton);
        QVERIFY(!Ui().calPatternWindow.isNull());
        QCOMPARE(CPatternDlg::ShownColour(), 0xFFFFFFu);  // full white
        QVERIFY(QTest::qWaitFor([&] { return page->Chart()->Curve().size() >= 12; }, kRunTimeoutMs));
        QVERIFY(page->Chart()->isVisible());
        QCOMPARE(page->Chart()->geometry(), QRect(16, 153, 410, 145));
        const walltune::WarmUpTuning tuning;
        QVERIFY(!page->StatusText().startsWith(QStringLiteral("Warm:")));
        QVERIFY(page->Progress().Text()->text().startsWith(QStringLiteral("Warm-up: ")));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_warming_up"));
        const QString warm = QString::fromStdString(walltune::WarmText(tuning));
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText() == warm; }, kRunTimeoutMs));
        QTest::qWait(1);
        QVERIFY(page->Progress().Text()->text().contains(QStringLiteral("drift ")));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_warm"));
        // Esc stops it; the curve stays on the page.
        QTest::keyClick(Ui().calPatternWindow.data(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        QVERIFY(!page->Run().WarmingUp());
        QCOMPARE(page->StatusText(), QString::fromStdString(walltune::CalibrationPrompt(1)));
        const std::size_t kept = page->Chart()->Curve().size();
        QTest::qWait(200);
        QCOMPARE(page->Chart()->Curve().size(), kept);
        QVERIFY(page->Chart()->isVisible());
        wall.SetWarmUp(0.0);
    }

private:
    void Open() {
        page = fx.OpenCalibrationPage();
        QVERIFY(page);
    }

    walltune::ScopedTimingScale timing{0.02};
    guitest::PageFixture fx{2, 2};
    walltune::sim::VirtualWall& wall = fx.virtualWall.wall();
    CWallTuneDlg*& main = fx.main;
    CAlignmentDlg* page = nullptr;
};

QTEST_MAIN(TestOneVisitPage)
#include "test_one_visit_page.moc"
