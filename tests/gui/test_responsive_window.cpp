// The window keeps answering while the wall is programmed: a 3 x 3 virtual
// wall on a line at 9600 baud, one display silent to its tone-curve and
// backlight commands (three time-outs each), transmitted and its backlights
// set while a probe timer measures the longest gap between its ticks.

#include <algorithm>
#include <set>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "meter/meter_commands.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

using walltune::State;

namespace {

constexpr int kRunTimeoutMs = 60000;

QString Hex(const std::vector<std::uint8_t>& frame) {
    QString line;
    for (std::uint8_t b : frame) line += QString::asprintf("%02X", b);
    return line;
}

}  // namespace

class TestResponsiveWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fx.StartWallUnderThePatterns());
    }
    void init() {
        QVERIFY(fx.FreshOnMain(3, 3));
        State().verifyEnabled = 0;
    }
    void cleanup() {
        wall().SetLine(0, 0);
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testTransmissionAndBacklightsNeverStopTheWindow() {
        MeasureTheWallButFailItsTransmission();

        // The wall as it came from the factory, on a line at its real speed;
        // display 5 does not answer its tone curve and backlight commands.
        fx.virtualWall.PowerCycle();
        wall().Chain().WithDisplay(5, [](auto& d) { d.faults.silentOps = {"4605", "4603"}; });
        wall().SetLine(9600, 10);
        wall().Chain().ClearReceived();
        fx.messages.answer = true;  // transmit the measured wall again

        // Time-outs long enough for a frame at 9600 baud: the port is opened again.
        walltune::ScopedTimingScale slower{0.2};
        walltune::DisconnectDisplayLink(State());
        QCOMPARE(walltune::Connect(State(), 0, fx.messages), 1);
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        int ticks = 0;
        std::set<QString> lines;  // what the progress line showed
        QTimer probe;
        probe.setInterval(10);
        bool pageUp = false;  // the gaps count from the page's first tick on
        connect(&probe, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            if (pageUp) longest = std::max(longest, now - last);
            pageUp = fx.main->CalibrationPage() != nullptr;
            last = now;
            ++ticks;
            if (CAlignmentDlg* open = fx.main->CalibrationPage()) lines.insert(open->Progress().Text()->text());
        });
        clock.start();
        probe.start();
        // The window manager's close while the wall is programmed is refused.
        bool closedMidway = true;
        QTimer::singleShot(1000, this, [&] { closedMidway = fx.main->close(); });
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        CAlignmentDlg* page = fx.main->CalibrationPage();
        QVERIFY(page);
        QVERIFY2(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs),
                 qPrintable(page->StatusText() + fx.Shown().join(QLatin1Char('|')) + QString::number(fx.messages.asked.size())));
        probe.stop();
        qInfo("longest gap between probe ticks: %lld ms of %d ticks", longest, ticks);
        longest = std::max(longest, clock.elapsed() - last);

        // The line went along with the transmission and the backlights.
        for (const char* seen : {"Transmitting: monitor 1 of 9", "Transmitting: monitor 5 of 9, about ", "Backlights: monitor 5 of 9, about ",
                                 "Backlights: monitor 9 of 9, about "}) {
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(QLatin1String(seen)); }), seen);
        }
        QVERIFY(!closedMidway);
        QVERIFY(fx.main->isVisible());
        QCOMPARE(fx.messages.asked.size(), std::size_t{1});
        QVERIFY(fx.Shown().isEmpty());
        for (int id = 1; id <= 9; ++id) {
            const auto d = wall().Chain().Snapshot(id);
            QCOMPARE(d.tables.size(), std::size_t{3});
            QCOMPARE(d.backlight, id == 5 ? 100 : int(State().calResults[static_cast<std::size_t>(id - 1)].backlight));
        }

        // The same frames, in the same order, as the sequence always sent.
        QStringList frames;
        for (const auto& frame : wall().Chain().ReceivedFrames()) frames << Hex(frame);
        QFile golden(QStringLiteral(WALLTUNE_GUI_GOLDEN_DIR "/transmission_3x3_frames.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList expected = QString::fromLatin1(golden.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (frames != expected) {
            QFile actual(QDir(qEnvironmentVariable("WALLTUNE_SCREENSHOT_DIR")).filePath(QStringLiteral("transmission_3x3_frames.actual")));
            if (actual.open(QIODevice::WriteOnly | QIODevice::Text)) actual.write(frames.join(QLatin1Char('\n')).toLatin1() + '\n');
        }
        QCOMPARE(frames.size(), expected.size());
        QCOMPARE(frames, expected);
        // Real time: a loaded machine may hold the ready window back for
        // tens of milliseconds; a window that waited on the line would stand
        // still for a whole silent attempt (300 ms) at least.
        QVERIFY2(longest <= 250, qPrintable(QStringLiteral("the window stood still for %1 ms (%2 ticks)").arg(longest).arg(ticks)));
    }

private:
    walltune::sim::VirtualWall& wall() { return fx.virtualWall.wall(); }

    // Nine displays measured at the instant line; display 1 stops answering
    // while display 9 is measured, so the transmission fails and the run
    // stays open with every display measured.
    void MeasureTheWallButFailItsTransmission() {
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        CAlignmentDlg* page = fx.main->CalibrationPage();
        QVERIFY(page);
        for (int id = 1; id <= 9; ++id) {
            wall().SetSensor(id);
            QVERIFY(page->ExecuteButton()->isEnabled());
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            if (id == 9) {
                QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead >= 100; }, kRunTimeoutMs));
                wall().Chain().WithDisplay(1, [](auto& d) { d.faults.noReply = true; });
            }
            QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead == walltune::kPatternSteps && Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        }
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText() == QStringLiteral("Calibration Failure"); }, kRunTimeoutMs));
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to transmit data.\nMonitor ID: 1")});
        fx.messages.shown.clear();
        QTest::mouseClick(fx.main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
    }

    walltune::ScopedTimingScale timing{0.02};
    guitest::PageFixture fx{3, 3};
};

QTEST_MAIN(TestResponsiveWindow)
#include "test_responsive_window.moc"
