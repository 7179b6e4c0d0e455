// Three meters through the real window: the Setting page names them and the
// reference, Match Meters asks for each in turn, reads them under the
// pattern and keeps their matches; a run is refused until every meter is
// matched to the reference.

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <map>
#include <set>

#include "app/state/app_state.h"
#include "app/colour/meter_match.h"
#include "app/meters/meter_matching.h"
#include "display_link/display_link.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "ui/flat_button.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/walltunedlg.h"

using walltune::State;

class TestSeveralMeters : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fx.StartWallUnderThePatterns());
        QCOMPARE(fx.virtualWall.wall().MeterCount(), 3);
    }
    void init() {
        fx.Fresh();
        auto& wall = fx.virtualWall.wall();
        for (int k = 0; k < wall.MeterCount(); ++k) wall.SetMeterSensor(k, walltune::kMatchDisplay);
        QCOMPARE(walltune::Connect(State(), 0, fx.messages), 1);
        walltune::SetWallSize(State(), 2, 2);
        State().handsFreeEnabled = 0;
        QVERIFY(fx.ShowMain());
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        page = fx.main->SetupPage();
        QVERIFY(page);
    }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testTheMetersAreNamedMatchedAndTheRunWaitsForTheMatch() {
        auto& wall = fx.virtualWall.wall();
        const QString a = QString::fromStdString(wall.MeterSerial(0));
        const QString b = QString::fromStdString(wall.MeterSerial(1));
        const QString c = QString::fromStdString(wall.MeterSerial(2));
        // Before the meters are connected: the page as with one meter.
        QCOMPARE(page->MatchMetersButton()->geometry(), QRect(1050, 330, 120, 30));
        QCOMPARE(page->MatchMetersButton()->text(), QStringLiteral("Match Meters"));
        QVERIFY(!page->MatchMetersButton()->isEnabled());
        QVERIFY(page->ReferenceList()->isHidden());
        QCOMPARE(page->MetersLine()->text(), QString());

        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 1);
        QCOMPARE(page->MetersLine()->text(), QStringLiteral("3 meters: %1 (reference), %2, %3").arg(a, b, c));
        QVERIFY(page->ReferenceList()->isVisible());
        QCOMPARE(page->ReferenceList()->count(), 3);
        QCOMPARE(page->ReferenceList()->currentText(), a);
        QVERIFY(page->MatchMetersButton()->isEnabled());
        QCOMPARE(page->MatchLine()->text(), QStringLiteral("Not matched: %1, %2.").arg(b, c));
        guitest::SaveScreenshot(fx.main, QStringLiteral("setting_three_meters"));

        // A run waits for the match.
        CAlignmentDlg* calibration = fx.OpenCalibrationPage();
        QVERIFY(calibration);
        QTest::mouseClick(calibration->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !fx.messages.shown.empty(); }, 20000));
        QCOMPARE(fx.Shown(), QStringList{QString::fromStdString(walltune::UnmatchedMeterText(b.toStdString()))});
        QCOMPARE(wall.MeasureReadings(), 0);
        fx.messages.shown.clear();

        // Match Meters: each meter asked for in turn, the reference first.
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        page = fx.main->SetupPage();
        fx.messages.answer = true;
        // What the page says while it matches, each time the next meter is
        // asked for: the last meter's last colour.
        QStringList lines;
        fx.messages.observer = [&](const std::string&, const std::string&) { lines << page->MatchLine()->text(); };
        QTest::mouseClick(page->MatchMetersButton(), Qt::LeftButton);
        fx.messages.observer = {};
        QCOMPARE(lines.size(), 4);  // three places to put a meter, then the summary
        QCOMPARE(lines[1], QStringLiteral("Match Meters, meter %1 (1 of 3): reading white (4 of 4) on monitor ID 1").arg(a));
        QCOMPARE(lines[2], QStringLiteral("Match Meters, meter %1 (2 of 3): reading white (4 of 4) on monitor ID 1").arg(b));
        QCOMPARE(fx.messages.asked.size(), std::size_t{3});
        QCOMPARE(QString::fromStdString(fx.messages.asked[0]),
                 QString::fromStdString(walltune::PlaceMeterPrompt(a.toStdString(), true, walltune::kMatchDisplay)));
        QCOMPARE(QString::fromStdString(fx.messages.asked[2]),
                 QString::fromStdString(walltune::PlaceMeterPrompt(c.toStdString(), false, walltune::kMatchDisplay)));
        QCOMPARE(fx.messages.shown.size(), std::size_t{1});
        const QString summary = QString::fromStdString(fx.messages.shown[0]);
        QVERIFY2(summary.startsWith(QStringLiteral("Matched to %1: %2 (white ").arg(a, b)), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral(", %1 (white ").arg(c)), qPrintable(summary));
        QCOMPARE(page->MatchLine()->text(), QString());
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);  // the pattern is gone
        guitest::SaveScreenshot(fx.main, QStringLiteral("setting_meters_matched"));

        // Another reference: the matches were to the first one.
        guitest::Choose(page->ReferenceList(), 1);
        QCOMPARE(page->MetersLine()->text(), QStringLiteral("3 meters: %1, %2 (reference), %3").arg(a, b, c));
        QCOMPARE(page->MatchLine()->text(), QStringLiteral("Not matched: %1, %2.").arg(a, c));
        guitest::Choose(page->ReferenceList(), 0);
        QCOMPARE(page->MatchLine()->text(), QString());
    }

    void testMatchedMetersMeasureTheWallInLanes() {
        // Slower: the window's own pace between looks at the meters stays
        // small against the signal's slots and the operator's walk.
        walltune::ScopedTimingScale slower{0.1};
        auto& wall = fx.virtualWall.wall();
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        fx.messages.answer = true;
        // Hands-free, the display blinks until each meter is found on it.
        State().handsFreeEnabled = 1;
        const int commandsBefore = int(wall.Chain().ReceivedFrames().size());
        QTest::mouseClick(page->MatchMetersButton(), Qt::LeftButton);
        QCOMPARE(page->MatchLine()->text(), QString());
        QVERIFY(int(wall.Chain().ReceivedFrames().size()) > commandsBefore + 3 * 6);  // three signals' levels
        QCOMPARE(wall.Chain().Snapshot(walltune::kMatchDisplay).backlight, 100);
        fx.messages.shown.clear();
        // The outcome pass and its trim run in lanes as well.
        State().verifyEnabled = 1;
        State().trimEnabled = 1;
        walltune::sim::OperatorPlan plan;
        plan.moveMs = 1500;
        plan.meterOrder = {1, 2, 0};
        wall.SetOperator(plan);
        CAlignmentDlg* calibration = fx.OpenCalibrationPage();
        QVERIFY(calibration);
        const QString a = QString::fromStdString(wall.MeterSerial(0));
        const QString b = QString::fromStdString(wall.MeterSerial(1));
        const QString c = QString::fromStdString(wall.MeterSerial(2));
        const QString blinking = QStringLiteral("Put the sensors on monitor IDs 1, 2, 3 (they are blinking)");
        const QString measuring = QStringLiteral("Sensors found: measuring monitor IDs 1 (%1), 2 (%2), 3 (%3)").arg(b, c, a);
        const QString outcome = QStringLiteral("(Outcome Measures) ") + measuring;
        QStringList statuses;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            const QString now = calibration->StatusText();
            if (!statuses.isEmpty() && statuses.back() == now) return;
            statuses << now;
            if (now.startsWith(blinking)) {
                guitest::SaveScreenshot(fx.main, QStringLiteral("calibration_lane_signalling"));
            }
            if (now == measuring) guitest::SaveScreenshot(fx.main, QStringLiteral("calibration_lane_measuring"));
            if (now == outcome) guitest::SaveScreenshot(fx.main, QStringLiteral("calibration_lane_outcome"));
        });
        watcher.start(1);
        QTest::mouseClick(calibration->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return calibration->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, 120000));
        watcher.stop();
        QVERIFY2(statuses.contains(blinking), qPrintable(statuses.join(QStringLiteral(" | "))));
        QVERIFY2(statuses.contains(measuring), qPrintable(statuses.join(QStringLiteral(" | "))));
        QVERIFY2(statuses.contains(outcome), qPrintable(statuses.join(QStringLiteral(" | "))));
        QVERIFY2(statuses.contains(QStringLiteral("Put a sensor on monitor ID 4 (it is blinking)")), qPrintable(statuses.join(QStringLiteral(" | "))));
        QVERIFY(fx.messages.shown.empty());
        // Every display measured once, by the one meter on it.
        std::map<int, int> windows;
        for (const auto& w : wall.Measurements()) {
            ++windows[w.id];
            QCOMPARE(int(w.meters.size()), 1);
            QCOMPARE(w.sensorAt, std::set<int>{w.id});
        }
        for (int id = 1; id <= 4; ++id) QCOMPARE(windows[id], 1);
        // Every display's outcome is in the table: its luminance filled in.
        for (int id = 1; id <= 4; ++id) QVERIFY(State().calResults[static_cast<std::size_t>(id - 1)].luminance > 0.0f);
        guitest::SaveScreenshot(fx.main, QStringLiteral("calibration_lanes_completed"));
    }

    void testHandsFreeAMeterNotOnTheDisplayIsNotMatched() {
        auto& wall = fx.virtualWall.wall();
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        wall.SetMeterSensor(1, walltune::kMatchDisplay + 1);  // put on the display beside it
        State().handsFreeEnabled = 1;
        fx.messages.answer = true;
        QTest::mouseClick(page->MatchMetersButton(), Qt::LeftButton);
        const QString b = QString::fromStdString(wall.MeterSerial(1));
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("Meter %1 was not found on monitor ID 1: its readings do not follow "
                                                        "the display's blinking.").arg(b)});
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        QVERIFY(page->MatchLine()->text().startsWith(QStringLiteral("Not matched: ")));
        QCOMPARE(wall.Chain().Snapshot(walltune::kMatchDisplay).backlight, 100);
    }

    void testTheOperatorMayStopAMatch() {
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        fx.messages.answer = false;  // the reference is not put on the display
        QTest::mouseClick(page->MatchMetersButton(), Qt::LeftButton);
        QCOMPARE(fx.messages.asked.size(), std::size_t{1});
        QVERIFY(fx.messages.shown.empty());
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        QVERIFY(page->MatchLine()->text().startsWith(QStringLiteral("Not matched: ")));
    }

private:
    walltune::ScopedTimingScale timing{0.05};
    guitest::PageFixture fx{2, 2, 3};
    CSetupDlg* page = nullptr;
};

QTEST_MAIN(TestSeveralMeters)
#include "test_several_meters.moc"
