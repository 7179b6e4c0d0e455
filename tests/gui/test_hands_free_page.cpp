// The Calibration page's hands-free run through the real window, against the
// in-process virtual wall and its virtual operator: one click, the displays
// signalling in turn, the status line saying where the sensor is.

#include <memory>
#include <set>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/state/app_state.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/flat_button.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/skin_colors.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

using walltune::State;

namespace {

constexpr int kRunTimeoutMs = 90000;

}  // namespace

class TestHandsFreePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(fx.StartWallUnderThePatterns()); }
    void init() {
        QVERIFY(fx.FreshOnMain(2, 2));
        State().handsFreeEnabled = 1;
    }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testBoxPlaceLookAndDefault() {
        QCOMPARE(std::make_unique<walltune::AppState>()->handsFreeEnabled, 1);  // ticked at start
        Open();
        QCheckBox* box = page->HandsFreeBox();
        QCOMPARE(box->geometry(), QRect(440, 325, 15, 15));
        QVERIFY(box->isChecked());
        QCOMPARE(box->palette().color(QPalette::Window), kSkinGrey);  // the look of Outcome Measures and Trim
        QCOMPARE(box->palette().color(QPalette::Window), page->TrimBox()->palette().color(QPalette::Window));
        QLabel* text = nullptr;
        QLabel* trim = nullptr;
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Hands-free")) text = label;
            if (label->text() == QStringLiteral("Trim")) trim = label;
        }
        QVERIFY(text && trim);
        QCOMPARE(text->geometry().topLeft(), QPoint(458, 325));
        QCOMPARE(text->font(), trim->font());
        QCOMPARE(text->palette().color(QPalette::WindowText), trim->palette().color(QPalette::WindowText));
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(State().handsFreeEnabled, 0);
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(State().handsFreeEnabled, 1);
        guitest::SaveScreenshot(main, QStringLiteral("calibration_hands_free_box"));
    }

    void testOneClickMeasuresTheWallAndTheStatusSaysWhereTheSensorIs() {
        // Slower than the other tests: the window's own pace between looks
        // at the meter stays small against the operator's and the signal's.
        walltune::ScopedTimingScale slower{0.1};
        auto& s = State();
        s.trimEnabled = 0;
        walltune::sim::OperatorPlan plan;
        plan.moveMs = 1500;
        plan.misplace[2] = 3;  // an operator who puts it on 3 first, then notices
        plan.noticeMs = 12000;
        wall.SetOperator(plan);
        Open();
        QStringList statuses;
        QTimer watcher;
        const QString blinking = QStringLiteral("Put the sensor on monitor ID 2 (it is blinking)");
        const QString elsewhere = QStringLiteral("The sensor is on another display, not on monitor ID 2");
        const QString found = QStringLiteral("Sensor found on monitor ID 2: measuring");
        connect(&watcher, &QTimer::timeout, this, [&] {
            const QString now = page->StatusText();
            if (!statuses.isEmpty() && statuses.back() == now) return;
            statuses << now;
            // What the operator sees at each point, for the README too.
            if (now == blinking) guitest::SaveScreenshot(main, QStringLiteral("calibration_hands_free_signalling"));
            if (now == elsewhere) guitest::SaveScreenshot(main, QStringLiteral("calibration_hands_free_elsewhere"));
            if (now == found) guitest::SaveScreenshot(main, QStringLiteral("calibration_hands_free_found"));
        });
        watcher.start(1);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs));
        watcher.stop();
        for (const QString& text : {blinking, elsewhere, found,
                                    QStringLiteral("(Outcome Measures) Put the sensor on monitor ID 4 (it is blinking)"),
                                    QStringLiteral("(Outcome Measures) Sensor found on monitor ID 4: measuring")}) {
            QVERIFY2(statuses.contains(text), qPrintable(text + QStringLiteral(" not seen in: ") + statuses.join(QStringLiteral(" | "))));
        }
        // Every display measured once, the sensor on it, from one click.
        const auto windows = wall.Measurements();
        QCOMPARE(int(windows.size()), 4);
        for (int id = 1; id <= 4; ++id) {
            QCOMPARE(windows[static_cast<std::size_t>(id - 1)].id, id);
            QCOMPARE(windows[static_cast<std::size_t>(id - 1)].sensorAt, std::set<int>{id});
            QVERIFY(s.calResults[static_cast<std::size_t>(id - 1)].luminance > 100.0f);
        }
        QVERIFY(fx.Shown().isEmpty());
        QVERIFY(page->ReportButton()->isEnabled());
        guitest::SaveScreenshot(main, QStringLiteral("calibration_hands_free_done"));
    }

    void testExecuteDuringTheSignalMeasuresAtOnceAndLeavingThePageGivesTheDisplayBack() {
        // The sensor stays on display 2: display 1 keeps signalling.
        wall.SetFollow(false);
        wall.SetSensor(2);
        wall.Chain().WithDisplay(1, [](walltune::sim::VirtualDisplayState& d) { d.backlight = 61; });
        Open();
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().SignallingDisplay() == 1 && wall.Chain().Snapshot(1).backlight == 30; }, kRunTimeoutMs));
        QVERIFY(!Ui().calPatternWindow.isNull());  // the wall lit white
        QCOMPARE(CPatternDlg::ShownColour(), 0xFFFFFFu);
        QVERIFY(page->ExecuteButton()->isEnabled());
        // Leaving the page: the display keeps its own backlight.
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QVERIFY(!main->CalibrationPage());
        QCOMPARE(wall.Chain().Snapshot(1).backlight, 61);
        QVERIFY(Ui().calPatternWindow.isNull());

        // Again, and Execute while it signals: measured at once.
        Open();
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().SignallingDisplay() == 1; }, kRunTimeoutMs));
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead > 5; }, kRunTimeoutMs));
        QCOMPARE(page->Run().SignallingDisplay(), 0);
        QVERIFY(!page->ExecuteButton()->isEnabled());
        // Esc ends that measurement as it always did.
        QTest::keyClick(Ui().calPatternWindow.data(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 1, and then click the Execute button."));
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

QTEST_MAIN(TestHandsFreePage)
#include "test_hands_free_page.moc"
