// The Calibration page against the in-process virtual wall: displays on a
// real pseudo-terminal, the meter on a real socket, reading the light of the
// display under the sensor for the colour the pattern window shows.

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QUrl>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/state/app_state.h"
#include "app/run/calibration_run.h"
#include "app/state/operator_texts.h"
#include "app/colour/verification.h"
#include "display_link/display_link.h"
#include "gui_testing.h"
#include "meter/meter_commands.h"
#include "platform/operator_messages.h"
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

}  // namespace

class TestCalibrationPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fx.StartWallUnderThePatterns());
    }

    void init() {
        QVERIFY(fx.FreshOnMain(2, 2));
    }
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
    }

    void testWholeWallRunTransmitsWhatTheEngineComputed() {
        Open();
        QVERIFY(page->ExecuteButton()->isEnabled());
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 1, and then click the Execute button."));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_before"));

        QCOMPARE(page->Progress().Text()->text(), QStringLiteral("0 of 4 monitors measured"));
        for (int id = 1; id <= 4; ++id) {
            MeasureDisplay(id);
            if (id == 1) {
                // The wall's time left from the pace of display 1.
                const QString line = page->Progress().Text()->text();
                QVERIFY2(QRegularExpression(QStringLiteral("^1 of 4 monitors measured; about \\d+ s left for the wall$")).match(line).hasMatch(),
                         qPrintable(line));
                QCOMPARE(page->Progress().Bar()->value(), 1);
                QCOMPARE(page->Progress().Bar()->maximum(), 4);
            }
        }
        QVERIFY(fx.Shown().isEmpty());
        QCOMPARE(page->StatusText(),
                 QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID 1, and then click the Execute button."));

        auto& s = State();
        const int selector = walltune::kGammaTableCodes[1];
        for (int id = 1; id <= 4; ++id) {
            const auto d = wall.Chain().Snapshot(id);
            const int* lut = s.engineLut.data() + (id - 1) * 771;
            for (int c = 0; c < 3; ++c) {
                const auto& sent = d.tables.at({selector, "RGB"[c]});
                for (int t = 0; t < 257; ++t) QCOMPARE(sent[static_cast<std::size_t>(t)], lut[257 * c + t]);
            }
            for (int c = 0; c < 3; ++c) QCOMPARE(d.gains[static_cast<std::size_t>(c)], s.engineGains[static_cast<std::size_t>(3 * (id - 1) + c)] & 0xFF);
            const auto& record = s.calResults[static_cast<std::size_t>(id - 1)];
            QCOMPARE(int(record.rGain), d.gains[0]);
            QCOMPARE(int(record.bGain), d.gains[2]);
            QCOMPARE(int(record.backlight), d.backlight);
            QVERIFY(d.correctionActive);
            QVERIFY(d.localDimming);
            QCOMPARE(d.gammaNumber, 2);
            QCOMPARE(d.colorTempCode, 6);
            // The white now lies near the WARM target.
            const auto white = wall.Light(id, {255, 255, 255});
            const double sum = white[0] + white[1] + white[2];
            QVERIFY2(std::fabs(white[0] / sum - 0.313) < 0.005 && std::fabs(white[1] / sum - 0.329) < 0.005,
                     qPrintable(QStringLiteral("display %1 at %2, %3").arg(id).arg(white[0] / sum).arg(white[1] / sum)));
        }
        // AUTOMATIC: the dimmest display runs at full backlight.
        int full = 0;
        for (int id = 1; id <= 4; ++id) full += s.calResults[static_cast<std::size_t>(id - 1)].backlight == 100;
        QVERIFY(full >= 1);

        // The outcome pass, one display after another.
        for (int id = 1; id <= 4; ++id) {
            wall.SetSensor(id);
            QVERIFY(page->ExecuteButton()->isEnabled());
            if (id == 2) guitest::SaveScreenshot(main, QStringLiteral("calibration_outcome_pass"));
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            const QString next = id < 4 ? QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID %1, and then click the Execute button.").arg(id + 1)
                                        : QStringLiteral("Calibration Completed: 4 of 4 monitors within tolerance");
            QVERIFY2(QTest::qWaitFor([&] { return page->StatusText() == next; }, kRunTimeoutMs), qPrintable(page->StatusText()));
            const auto& record = s.calResults[static_cast<std::size_t>(id - 1)];
            const auto white = wall.Light(id, {255, 255, 255});
            QVERIFY(std::fabs(record.luminance - white[1]) < 0.02 * white[1]);
        }
        QCOMPARE(page->Run().Where().outcomeDisplay, 0);
        QVERIFY(!page->ExecuteButton()->isEnabled());
        QCOMPARE(page->ResultList()->item(0, 5)->text(),
                 QString::asprintf("%7.2f", static_cast<double>(s.calResults[0].luminance)));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_after"));
    }

    void testOneDisplayWallMeasuresItsOutcomeWithoutAnotherClick() {
        walltune::SetWallSize(State(), 1, 1);
        Open();
        MeasureDisplay(1);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs));
        QVERIFY(State().calResults[0].luminance > 100.0f);
        QVERIFY(fx.Shown().isEmpty());
    }

    void testReadFailureMidSeries() {
        // Display 1 holds the gains of an earlier calibration.
        wall.Chain().WithDisplay(1, [](auto& d) { d.gains = {140, 120, 110}; });
        Open();
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead >= 10; }, kRunTimeoutMs));
        // The line follows the readings.
        const QRegularExpressionMatch figures =
            QRegularExpression(QStringLiteral("^Monitor ID 1: pattern (\\d+) of 101, about (\\d+) s left$")).match(page->Progress().Text()->text());
        QVERIFY2(figures.hasMatch(), qPrintable(page->Progress().Text()->text()));
        QCOMPARE(figures.captured(1).toInt(), page->Run().Where().patternsRead + 1);
        QCOMPARE(page->Progress().Bar()->value(), page->Run().Where().patternsRead);
        QCOMPARE(page->Progress().Bar()->maximum(), 101);
        walltune::sim::MeterFaults faults;
        faults.matrixError = true;
        wall.Meter().SetFaults(faults);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText() == QString::fromStdString(walltune::MeasurementFailureStatus()); }, kRunTimeoutMs));
        QCOMPARE(fx.Shown(), (QStringList{QStringLiteral("i1D3 matrix error!"), QString::fromStdString(std::string(walltune::kCalibrationReadError) + "\n" + walltune::kMeterAgainAdvice)}));
        // Execute stays: it connects the meter again. The display holds
        // what it held before its patterns.
        QVERIFY(page->ExecuteButton()->isEnabled());
        QVERIFY(Ui().calPatternWindow.isNull());
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        QCOMPARE(State().meterConnected, 0);
        QCOMPARE(page->Run().Where().display, 1);
        const auto d1 = wall.Chain().Snapshot(1);
        QVERIFY(d1.correctionActive);
        QVERIFY(d1.localDimming);
        QVERIFY(!d1.adjustMode);
        QCOMPARE(d1.backlight, 100);
        QCOMPARE(d1.gains, (std::array<int, 3>{140, 120, 110}));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_meter_failure"));
        wall.Meter().SetFaults({});
        messages.shown.clear();
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().display == 2; }, kRunTimeoutMs));
        QCOMPARE(State().meterConnected, 1);
        QVERIFY(fx.Shown().isEmpty());
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 2, and then click the Execute button."));
    }

    void testDisplayCheckFailing() {
        wall.Chain().WithDisplay(1, [](auto& d) { d.modelName = "XYZ123"; });
        Open();
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to connect the monitor.\nMonitor ID: 1 (model not supported)")});
        QVERIFY(Ui().calPatternWindow.isNull());
        QVERIFY(page->ExecuteButton()->isEnabled());
        QCOMPARE(State().meterConnected, 1);
    }

    void testOneDisplaysTablesFailingFailsOnlyThatDisplay() {
        walltune::SetWallSize(State(), 2, 1);
        State().verifyEnabled = 0;
        Open();
        MeasureDisplay(1);
        // Display 2 is measured; meanwhile display 1 stops answering, so its
        // tables cannot be uploaded.
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead >= 100; }, kRunTimeoutMs));
        wall.Chain().WithDisplay(1, [](auto& d) { d.faults.noReply = true; });
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText() == QStringLiteral("Calibration Failure"); }, kRunTimeoutMs));
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to transmit data.\nMonitor ID: 1")});
        QVERIFY(!page->ExecuteButton()->isEnabled());
        const auto& s = State();
        QCOMPARE(int(s.calResults[0].rGain + s.calResults[0].gGain + s.calResults[0].bGain), 0);
        QVERIFY(s.calResults[1].rGain + s.calResults[1].gGain + s.calResults[1].bGain > 0);
        QCOMPARE(int(s.calResults[1].backlight), 0);  // no backlight step after a failed pass
        // The table shows which displays were programmed.
        QCOMPARE(page->ResultList()->item(1, 2)->text(), QString::asprintf("%3d ", s.calResults[1].rGain));
        QCOMPARE(page->ResultList()->item(0, 2)->text(), QStringLiteral("  0 "));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_transmission_failed"));
        QVERIFY(wall.Chain().Snapshot(2).tables.size() == 3);
        // The pass reports the failure whether or not the caller asks which.
        QVERIFY(!page->Run().TransmitResults(nullptr));
    }

    void testUnusableReadingsAskForTheDisplayAgain() {
        walltune::SetWallSize(State(), 2, 1);
        Open();
        // Readings with y = 0 give infinite X and Z: the engine refuses them.
        walltune::sim::MeterFaults faults;
        faults.zeroY = true;
        wall.Meter().SetFaults(faults);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !fx.Shown().isEmpty(); }, kRunTimeoutMs));
        QCOMPARE(fx.Shown().first(),
                 QStringLiteral("ERROR : Unusable measurement on monitor ID 1. Check the sensor and measure it again."));
        QCOMPARE(page->Run().Where().display, 1);
        QVERIFY(!page->Run().Where().allMeasured);
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 1, and then click the Execute button."));
        QVERIFY(page->ExecuteButton()->isEnabled());
        QCOMPARE(State().whiteYFull[0], 0.0);
    }

    void testResultTableColumnsFollowTheOutcomeBox() {
        auto& s = State();
        s.calResults[1] = {87, 128, 126, 120, 245.3f, 0.2851f, 0.2932f};
        Open();
        QTableWidget* list = page->ResultList();
        QCOMPARE(list->geometry(), QRect(16, 350, 1168, 125));
        // The readings' columns, then the verdict's (empty before an outcome pass).
        QCOMPARE(list->columnCount(), 10);
        QCOMPARE(list->rowCount(), 4);
        const QStringList headings = {"ID", "Backlight", "R Gain", "G Gain", "B Gain", "Luminance", "x", "y",
                                      QString::fromUtf8("\xCE\x94" "E2000"), "Result"};
        const int widths[] = {50, 80, 80, 80, 80, 120, 120, 120, 90, 110};
        for (int c = 0; c < 10; ++c) {
            QCOMPARE(list->horizontalHeaderItem(c)->text(), headings[c]);
            QCOMPARE(list->columnWidth(c), widths[c]);
        }
        const QStringList row = {"2", " 87", "128 ", "126", " 120", " 245.30", "0.2851", "0.2932", "", ""};
        for (int c = 0; c < 10; ++c) QCOMPARE(list->item(1, c)->text(), row[c]);
        QTest::mouseClick(page->OutcomeBox(), Qt::LeftButton);
        QCOMPARE(s.verifyEnabled, 0);
        QCOMPARE(list->columnCount(), 5);
        QCOMPARE(list->item(1, 4)->text(), QStringLiteral(" 120"));
        QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
        QCOMPARE(list->rowCount(), 4);
        QCOMPARE(list->item(1, 1)->text(), QStringLiteral("  0"));
        QCOMPARE(int(s.calResults[1].backlight), 0);
    }

    void testSaveAppendsAReportEachTime() {
        auto& s = State();
        s.calResults[0] = {87, 128, 126, 120, 245.3f, 0.2851f, 0.2932f};
        Open();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("CalibrationResultLog.txt"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier\r\n");
        }
        for (int i = 0; i < 2; ++i) {
            QTimer::singleShot(0, this, [path] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
                QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Text Files (*.txt)")});
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            });
            QTest::mouseClick(page->SaveButton(), Qt::LeftButton);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("earlier\r\n"));
        QCOMPARE(text.count("WALL TUNING RESULT"), 2);
        QCOMPARE(text.count("\r\n"), 1 + 2 * (13 + 4 + 1));
        QVERIFY(text.contains("   001    |      087       |      128       |      126       |      120       |     0245.30       |    0.2851    |    0.2932    \r\n"));
        QVERIFY(text.endsWith(QByteArray(128, '-') + "\r\n\r\n"));
        QVERIFY(fx.Shown().isEmpty());
        QCOMPARE(page->StatusText().section(QLatin1Char('\n'), 1), QStringLiteral("Result log saved to ") + path);

        // A new name: the log is made, with the one report in it.
        const QString fresh = dir.filePath(QStringLiteral("Lobby.txt"));
        QTimer::singleShot(0, this, [fresh] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->selectFile(fresh);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QTest::mouseClick(page->SaveButton(), Qt::LeftButton);
        QFile made(fresh);
        QVERIFY(made.open(QIODevice::ReadOnly));
        const QByteArray one = made.readAll();
        QCOMPARE(one.count("WALL TUNING RESULT"), 1);
        QCOMPARE(one.count("\r\n"), 13 + 4 + 1);
        QVERIFY(fx.Shown().isEmpty());
        QCOMPARE(page->StatusText().section(QLatin1Char('\n'), 1), QStringLiteral("Result log saved to ") + fresh);
        guitest::SaveScreenshot(main, QStringLiteral("calibration_saved"));
    }

    void testEscapeStopsTheMeasurementAndAsksForTheSameDisplay() {
        walltune::SetWallSize(State(), 2, 1);
        Open();
        auto& s = State();
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead >= 20; }, kRunTimeoutMs));
        QTest::keyClick(Ui().calPatternWindow.data(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 1, and then click the Execute button."));
        QVERIFY(page->ExecuteButton()->isEnabled());
        QVERIFY(page->isEnabled());
        const auto d1 = wall.Chain().Snapshot(1);
        QCOMPARE(d1.backlight, 100);
        QVERIFY(d1.correctionActive);
        QVERIFY(d1.localDimming);
        QTest::qWait(100);  // the series does not go on
        QCOMPARE(page->Run().Where().patternsRead, 0);
        QCOMPARE(s.whiteYFull[0], 0.0);  // nothing reached the engine
        QVERIFY(fx.Shown().isEmpty());
        guitest::SaveScreenshot(main, QStringLiteral("calibration_escaped"));
        // Execute measures the same display from its first pattern.
        MeasureDisplay(1);
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 2, and then click the Execute button."));
        QVERIFY(s.whiteYFull[0] > 0.0);
    }

    void testOutcomeReadingStoppedOrFailedRecordsNothingAndAsksAgain() {
        walltune::SetWallSize(State(), 2, 1);
        Open();
        MeasureDisplay(1);
        MeasureDisplay(2);
        const QString again = QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID 1, and then click the Execute button.");
        QCOMPARE(page->StatusText(), again);
        auto& s = State();
        struct Case {
            const char* what;
            bool escape;
            QStringList messages;
            int meterConnected;
        };
        const Case cases[] = {{"Esc while the white settles", true, {}, 1},
                              {"read error", false, {QString::fromStdString(std::string(walltune::kCalibrationReadError) + "\n" + walltune::kMeterAgainAdvice)}, 0}};
        for (const Case& c : cases) {
            messages.shown.clear();
            // The white settles in a pause that takes no input but Esc on
            // the pattern window; a timer inside it watches the window.
            QTimer watch;
            bool seen = false, sent = false;
            connect(&watch, &QTimer::timeout, this, [&] {
                if (Ui().calPatternWindow.isNull() || !Ui().calPatternWindow->isVisible()) return;
                seen = true;
                if (!c.escape || sent) return;
                // Clicks on the page are not taken meanwhile.
                QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
                QTest::keyClick(Ui().calPatternWindow.data(), Qt::Key_Escape);
                sent = true;
            });
            watch.start(5);
            if (!c.escape) {
                walltune::sim::MeterFaults faults;
                faults.measurementsBeforeFailure = 0;
                wall.Meter().SetFaults(faults);
            }
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            QVERIFY2(QTest::qWaitFor([&] { return seen && Ui().calPatternWindow.isNull() && page->ExecuteButton()->isEnabled(); }, kRunTimeoutMs), c.what);
            watch.stop();
            wall.Meter().SetFaults({});
            QCOMPARE(sent, c.escape);
            QCOMPARE(fx.Shown(), c.messages);
            QCOMPARE(page->StatusText(), again);
            QCOMPARE(s.meterConnected, c.meterConnected);
            QCOMPARE(s.calResults[0].luminance, 0.0f);
            QVERIFY(s.calResults[0].rGain > 0);  // the Clear click was not taken
            QVERIFY(wall.Chain().Snapshot(1).localDimming);
            QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        }
        guitest::SaveScreenshot(main, QStringLiteral("calibration_outcome_asked_again"));
        // Execute reconnects the meter and records the display.
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().outcomeDisplay == 2; }, kRunTimeoutMs));
        QCOMPARE(s.meterConnected, 1);
        QVERIFY(s.calResults[0].luminance > 100.0f);
    }

    void testReopenedAfterAFailedReadingTheRunGoesOnAtTheDisplayItStopped() {
        Open();
        MeasureDisplay(1);
        MeasureDisplay(2);
        walltune::sim::MeterFaults faults;
        faults.measurementsBeforeFailure = 10;
        wall.Meter().SetFaults(faults);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText() == QString::fromStdString(walltune::MeasurementFailureStatus()); }, kRunTimeoutMs));
        wall.Meter().SetFaults({});
        // The operator reconnects the meter on the Setting page and comes back.
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QTest::mouseClick(main->SetupPage()->MeterButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 1);
        messages.answer = true;
        messages.asked.clear();
        wall.Meter().ClearReceived();
        Open();
        // The run lived on while the Setting page was up: nothing to ask.
        QVERIFY(messages.asked.empty());
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 3, and then click the Execute button."));
        QVERIFY(page->ExecuteButton()->isEnabled());
        guitest::SaveScreenshot(main, QStringLiteral("calibration_resumed"));
        MeasureDisplay(3);
        MeasureDisplay(4);
        QCOMPARE(page->StatusText(),
                 QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID 1, and then click the Execute button."));
        const auto commands = wall.Meter().ReceivedCommands();
        QCOMPARE(std::count(commands.begin(), commands.end(), walltune::kMeterCmdRead), 2 * walltune::kPatternSteps);
        QVERIFY(wall.Chain().Snapshot(1).tables.size() == 3);
    }

    void testTheRunLivesOnWhileAnotherPageIsUpUnlessTheTargetsChange() {
        Open();
        MeasureDisplay(1);
        // Display 2's patterns begun, then the Setting page: display 2 gets
        // back what it held, its readings go, and the run stays.
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead > 3; }, kRunTimeoutMs));
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QVERIFY(!main->CalibrationPage());
        QVERIFY(Ui().calPatternWindow.isNull());
        QVERIFY(wall.Chain().Snapshot(2).correctionActive);
        QCOMPARE(wall.Chain().Snapshot(2).backlight, 100);
        // Back: the same run asks for display 2 again, nothing is asked.
        Open();
        QVERIFY(messages.asked.empty());
        QCOMPARE(page->StatusText(), QString::fromStdString(walltune::CalibrationPrompt(2)));
        QCOMPARE(page->Run().Where().patternsRead, 0);
        QVERIFY(page->ExecuteButton()->isEnabled());
        MeasureDisplay(2);
        {
            walltune::RunStore store;
            QVERIFY(store.Open(walltune::RunDatabasePath()));
            QCOMPARE(store.Runs().size(), std::size_t{1});
            QCOMPARE(store.Displays(store.Runs()[0].id).size(), std::size_t{2});
        }
        // The Adjustment page may change what the displays hold: the run
        // ends with it, and the page offers the stored run again.
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kAdjustment), Qt::LeftButton);
        messages.answer = true;  // it goes on
        Open();
        QCOMPARE(messages.asked.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(messages.asked[0]).endsWith(QStringLiteral(". Continue with monitor 3?")));
        messages.asked.clear();
        // So does a new tone curve: what was measured was for the old one.
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        walltune::SelectGamma(State(), State().gammaIndex == 1 ? 0 : 1);
        Open();
        QCOMPARE(messages.asked.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(messages.asked[0]).endsWith(QStringLiteral(". Continue with monitor 3?")));
    }

    void testTrimBoxAndTheReportOfTheFinishedRun() {
        walltune::SetWallSize(State(), 1, 1);
        walltune::SelectLuminance(State(), 16);  // 350 cd/m²
        Open();
        QCOMPARE(page->TrimBox()->geometry(), QRect(347, 325, 15, 15));
        QVERIFY(page->TrimBox()->isChecked());
        QCOMPARE(page->ReportButton()->geometry(), QRect(806, 306, 120, 30));
        QVERIFY(!page->ReportButton()->isEnabled());
        QTest::mouseClick(page->TrimBox(), Qt::LeftButton);
        QCOMPARE(State().trimEnabled, 0);
        QTest::mouseClick(page->TrimBox(), Qt::LeftButton);
        QCOMPARE(State().trimEnabled, 1);

        MeasureDisplay(1);
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs));
        QVERIFY(page->ReportButton()->isEnabled());
        // Trimmed: the display's own light lies on the target.
        const auto w = wall.Light(1, {255, 255, 255});
        const double sum = w[0] + w[1] + w[2];
        QVERIFY2(std::fabs(w[1] / 350.0 - 1.0) <= 0.005, qPrintable(QString::number(w[1])));
        QVERIFY(std::fabs(w[0] / sum - State().targetXY[0]) < 0.001 && std::fabs(w[1] / sum - State().targetXY[1]) < 0.001);
        guitest::SaveScreenshot(main, QStringLiteral("calibration_trimmed"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("CalibrationReport.html"));
        QTimer::singleShot(0, this, [path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->objectName(), QStringLiteral("saveReportDialog"));
            QVERIFY(dialog->selectedFiles().value(0).endsWith(QStringLiteral("CalibrationReport.html")));
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Opened");
        QTest::mouseClick(page->ReportButton(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened_, QUrl::fromLocalFile(path));
        // Named on the status line (as root, with what to do should no browser open).
        const QString named = page->StatusText().section(QLatin1Char('\n'), 1);
        QVERIFY2(named == QStringLiteral("Report saved to ") + path ||
                     (::geteuid() == 0 && named == QStringLiteral("Report saved to ") + path +
                                                    QStringLiteral("; browsers refuse to run as root: if none opens, open it as your own user")),
                 qPrintable(page->StatusText()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray html = f.readAll();
        QVERIFY(html.contains("<table id=\"monitors\">"));
        QVERIFY(html.contains("<dd id=\"passing\">1 of 1 monitors</dd>"));
        QVERIFY(fx.Shown().isEmpty());
    }

    void testTheResultTableSaysWhichDisplaysPassAndATargetOutOfReachIsNamed() {
        // NORMAL, the default, and a target only some displays reach.
        walltune::SetWallSize(State(), 2, 1);
        walltune::SelectColorTemp(State(), 1);
        walltune::SelectLuminance(State(), 15);  // 340 cd/m²: within reach of one display of this wall only
        Open();
        MeasureDisplay(1);
        MeasureDisplay(2);
        auto& s = State();
        const double target = walltune::BacklightTarget(s);
        std::vector<std::pair<int, double>> beyond;
        for (int id = 1; id <= 2; ++id) {
            if (s.reachablePeakY[static_cast<std::size_t>(id - 1)] < target) beyond.push_back({id, s.reachablePeakY[static_cast<std::size_t>(id - 1)]});
        }
        QCOMPARE(beyond.size(), std::size_t{1});
        QCOMPARE(fx.Shown(), QStringList{QString::fromStdString(walltune::OutOfReachText(beyond, target, walltune::WallReachablePeak(s)))});
        for (int id = 1; id <= 2; ++id) {
            wall.SetSensor(id);
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().outcomeDisplay != id; }, kRunTimeoutMs));
        }
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs));
        // Right of the readings, each white as the report judges it, checked
        // against what the display really emits.
        QTableWidget* list = page->ResultList();
        QCOMPARE(list->columnCount(), 10);
        QCOMPARE(list->horizontalHeaderItem(8)->text(), QString::fromUtf8("\xCE\x94" "E2000"));
        QCOMPARE(list->horizontalHeaderItem(9)->text(), QStringLiteral("Result"));
        int passing = 0;
        for (int id = 1; id <= 2; ++id) {
            const auto w = wall.Light(id, {255, 255, 255});
            const double sum = w[0] + w[1] + w[2];
            const walltune::WhiteCheck truth = walltune::CheckWhite(w[1], w[0] / sum, w[1] / sum, s.targetXY[0], s.targetXY[1], target);
            QVERIFY2(std::fabs(list->item(id - 1, 8)->text().toDouble() - truth.deltaE) < 0.3, qPrintable(list->item(id - 1, 8)->text()));
            const bool out = std::any_of(beyond.begin(), beyond.end(), [&](const auto& b) { return b.first == id; });
            const QString expected = out ? QStringLiteral("out of reach") : QStringLiteral("pass");
            QCOMPARE(list->item(id - 1, 9)->text(), expected);
            passing += out ? 0 : 1;
        }
        QCOMPARE(page->StatusText(), QStringLiteral("Calibration Completed: %1 of 2 monitors within tolerance").arg(passing));
        guitest::SaveScreenshot(main, QStringLiteral("calibration_results_out_of_reach"));
    }

public slots:
    void Opened(const QUrl& url) { opened_ = url; }

private:
    QUrl opened_;

    void Open() {
        page = fx.OpenCalibrationPage();
        QVERIFY(page);
    }

    // Execute for display `id` and wait until its readings are processed.
    void MeasureDisplay(int id) {
        QVERIFY(page->ExecuteButton()->isEnabled());
        QCOMPARE(page->Run().Where().display, id);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(!Ui().calPatternWindow.isNull());
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 1);
        QVERIFY(!page->ExecuteButton()->isEnabled());
        // The last reading, the engine and (after the last display) the
        // transmission all run in the tick that ends the series.
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead == walltune::kPatternSteps && Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        QVERIFY(page->isEnabled());
    }

    walltune::ScopedTimingScale timing{0.02};
    guitest::PageFixture fx{2, 2};
    walltune::sim::VirtualWall& wall = fx.virtualWall.wall();
    guitest::RecordingMessages& messages = fx.messages;
    CWallTuneDlg*& main = fx.main;
    CAlignmentDlg* page = nullptr;
};

QTEST_MAIN(TestCalibrationPage)
#include "test_calibration_page.moc"
