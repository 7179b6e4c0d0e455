// The Adjustment page against the in-process virtual wall: manual controls,
// spot readings and the grayscale series.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include "app/state/app_state.h"
#include "display_link/display_link.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "tests/support/frame_ops.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/pages/adjustmentdlg.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

using walltune::State;

using namespace testsupport;

namespace {

// Reads a whole CSV file as its lines. Splitting "a\r\n\r\n" gives "a", "" and "", and dropping
// the last leaves "a" and "", so an empty line that closes a block still counts as a line. The
// text has to end in CR LF, since otherwise its real last line would be dropped. A file that can't
// be opened gives an empty list, and so does an empty file.
QStringList Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    lines.removeLast();  // after the final CR LF
    return lines;
}

}  // namespace

// Drives the Adjustment page by clicks and slider moves, and checks each effect in three places:
// the page's widgets, the state record, and the frames or display values held by the virtual wall.
// The wall is started once and serves all the tests, while init() gives each test new start
// values, a connected line and a newly opened page. Because the received frames are cleared last,
// a test compares only the frames of its own actions. Tests that change the wall size or the
// stored monitor ID must call Reopen(), which builds the page from the state again.
class TestAdjustmentPage : public QObject {
    Q_OBJECT
private slots:
    // The wall and the folder serve the whole class. The meter must follow the pattern window, or
    // the grayscale rows would not depend on the level shown.
    void initTestCase() {
        QVERIFY(fx.StartWall());
        fx.virtualWall.ReadThePatternWindow();
        QVERIFY(workDir.isValid());
        // The series file is named without a folder, so the current directory decides where it
        // goes. The temporary folder keeps it out of the build tree and is deleted with the test
        // object.
        QDir::setCurrent(workDir.path());
    }

    // The order matters. Fresh() resets the state and the displays, so the connection, the wall
    // size and display 2's values must come after it, and the page is opened when all of them
    // stand.
    void init() {
        fx.Fresh();
        // A series appends to the file it finds, so rows left by the test before would spoil the
        // line counts.
        QFile::remove(QStringLiteral("GrayMeasuresData.csv"));
        auto& s = State();
        QCOMPARE(walltune::Connect(s, 0, messages), 1);
        walltune::SetWallSize(s, 3, 2);
        // Four different values, none of them 0, so that swapped channels or sliders left unread
        // would show up in the comparisons.
        wall().Chain().WithDisplay(2, [](auto& d) {
            d.backlight = 57;
            d.gains = {120, 125, 130};
        });
        QVERIFY(fx.ShowMain());
        Open();
        // Drops whatever connecting and opening the page put on the line.
        wall().Chain().ClearReceived();
    }
    // A cursor left hidden or overridden belongs to the whole process and would carry over into
    // the next test, so each test has to give both back.
    void cleanup() {
        fx.Cleanup();
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        QVERIFY(!QApplication::overrideCursor());
    }

    // Until Get has read a display, the controls stand at 0 and are disabled, as the display's
    // real values are not known.
    void testPageStartsNotRead() {
        // One entry for each display: 3 columns by 2 rows gives 6.
        QCOMPARE(page->MonitorList()->count(), 6);
        QCOMPARE(page->MonitorList()->currentText(), QStringLiteral("1"));
        QCOMPARE(page->MonitorList()->geometry(), QRect(26, 370, 204, 30));
        QVERIFY(!page->SetDefaultButton()->isEnabled());
        for (auto v : {CAdjustmentDlg::kBacklight, CAdjustmentDlg::kRed, CAdjustmentDlg::kGreen, CAdjustmentDlg::kBlue}) {
            QVERIFY(!page->Slider(v)->isEnabled());
            QCOMPARE(page->Slider(v)->value(), 0);
            // The labels are padded to three characters: 0 shows as two blanks and "0", 40 as "
            // 40", and 130 fills the width.
            QCOMPARE(page->ValueLabel(v)->text(), QStringLiteral("  0"));
            QVERIFY(!page->StepButton(v, -1)->isEnabled());
        }
        // The backlight ends at 100, the gains at 255.
        QCOMPARE(page->Slider(CAdjustmentDlg::kBacklight)->maximum(), 100);
        QCOMPARE(page->Slider(CAdjustmentDlg::kBlue)->maximum(), 255);
        QCOMPARE(page->Slider(CAdjustmentDlg::kBacklight)->geometry(), QRect(530, 365, 620, 32));
        QCOMPARE(page->StepButton(CAdjustmentDlg::kBlue, +1)->geometry(), QRect(1145, 456, 20, 20));
        QCOMPARE(page->DimmingOnButton()->text(), QStringLiteral("Local Dimming ON: ID 1"));
        QVERIFY(page->StopButton()->isHidden());
        QVERIFY(page->GrayscaleButton()->isHidden());
        QCOMPARE(page->Reading(0)->text(), QStringLiteral(" "));
        guitest::SaveScreenshot(main, QStringLiteral("adjustment_not_read"));
        // An ID beyond the wall selects nothing.
        State().adjMonitorId = 9;
        Reopen();
        QCOMPARE(page->MonitorList()->currentIndex(), -1);
        // The list has 6 entries, so 9 has no row to select. The stored ID is kept as it was
        // rather than pulled back into range.
        QCOMPARE(int(State().adjMonitorId), 9);
    }

    // The checks follow the click without a wait, so the whole exchange with the display has to
    // finish inside the click.
    void testGetReadsTheDisplayAndSendsOnlyWhatDiffers() {
        Select(2);
        QCOMPARE(page->DimmingOffButton()->text(), QStringLiteral("Local Dimming OFF: ID 2"));
        QTest::mouseClick(page->GetButton(), Qt::LeftButton);
        QVERIFY(fx.Shown().isEmpty());
        // The sliders stood at 0 while the display holds 57 and 120, 125, 130, so the page also
        // sends the adjust commands. One gain frame carries all three channels. Adjust mode is
        // left again before the gamma command.
        QCOMPARE(Ops(wall().Chain().ReceivedFrames()),
                 (std::vector<int>{kGetModel, kAdjustOn, kColorTemp, kGetGain, kGetBacklight, kAdjustBacklight, kAdjustGain,
                                   kAdjustOff, kSetGamma}));
        QCOMPARE(int(State().adjBacklight), 57);
        QCOMPARE(page->Slider(CAdjustmentDlg::kBacklight)->value(), 57);
        QCOMPARE(page->Slider(CAdjustmentDlg::kGreen)->value(), 125);
        QCOMPARE(page->ValueLabel(CAdjustmentDlg::kBlue)->text(), QStringLiteral("130"));
        QVERIFY(page->Slider(CAdjustmentDlg::kRed)->isEnabled());
        QVERIFY(page->SetDefaultButton()->isEnabled());
        QCOMPARE(State().adjValuesValid, 1);
        guitest::SaveScreenshot(main, QStringLiteral("adjustment_read"));

        // The sliders already stand at the display's values: no adjust commands.
        wall().Chain().ClearReceived();
        QTest::mouseClick(page->GetButton(), Qt::LeftButton);
        // Seven frames instead of nine: with nothing to change, both adjust commands drop out and
        // the rest keeps its order.
        QCOMPARE(Ops(wall().Chain().ReceivedFrames()),
                 (std::vector<int>{kGetModel, kAdjustOn, kColorTemp, kGetGain, kGetBacklight, kAdjustOff, kSetGamma}));
    }

    // A model name the page does not accept must leave the page as it was before Get: controls
    // disabled, values marked invalid and one message shown.
    void testGetOnAnUnsupportedDisplay() {
        wall().Chain().WithDisplay(3, [](auto& d) { d.modelName = "LCD9000"; });
        Select(3);
        QTest::mouseClick(page->GetButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to connect the monitor.")});
        QVERIFY(!page->Slider(CAdjustmentDlg::kBacklight)->isEnabled());
        QVERIFY(!page->SetDefaultButton()->isEnabled());
        QCOMPARE(State().adjValuesValid, 0);
        // The error path leaves early, so it has to take back a busy cursor by itself.
        QVERIFY(!QApplication::overrideCursor());
    }

    // Every change of a slider or step button goes out at once as one frame, but only while the
    // page holds values read from the selected display. The checks cover the unread page, the read
    // page, both ends of the ranges and the change to another display.
    void testSlidersAndStepsSendOnlyWhileRead() {
        Select(2);
        // Not read: the label follows, nothing is sent.
        page->Slider(CAdjustmentDlg::kBacklight)->setEnabled(true);
        page->Slider(CAdjustmentDlg::kBacklight)->setValue(40);
        QCOMPARE(page->ValueLabel(CAdjustmentDlg::kBacklight)->text(), QStringLiteral(" 40"));
        // The label shows 40 but the state stays 0: without a reading, a slider move reaches
        // neither the state nor the line.
        QCOMPARE(int(State().adjBacklight), 0);
        QVERIFY(wall().Chain().ReceivedFrames().empty());
        page->Slider(CAdjustmentDlg::kBacklight)->setValue(0);

        QTest::mouseClick(page->GetButton(), Qt::LeftButton);
        wall().Chain().ClearReceived();
        page->Slider(CAdjustmentDlg::kBacklight)->setValue(60);
        page->Slider(CAdjustmentDlg::kRed)->setValue(100);
        QTest::mouseClick(page->StepButton(CAdjustmentDlg::kGreen, +1), Qt::LeftButton);
        QTest::mouseClick(page->StepButton(CAdjustmentDlg::kBacklight, -1), Qt::LeftButton);
        // Four changes, four frames in the same order: backlight 57 to 60, red 120 to 100, green
        // 125 to 126, backlight 60 to 59. Blue is never touched and stays 130.
        QCOMPARE(Ops(wall().Chain().ReceivedFrames()),
                 (std::vector<int>{kAdjustBacklight, kAdjustGain, kAdjustGain, kAdjustBacklight}));
        const auto d = wall().Chain().Snapshot(2);
        QCOMPARE(d.backlight, 59);
        QCOMPARE(d.gains, (std::array<int, 3>{100, 126, 130}));
        QCOMPARE(page->Slider(CAdjustmentDlg::kGreen)->value(), 126);
        QCOMPARE(page->ValueLabel(CAdjustmentDlg::kGreen)->text(), QStringLiteral("126"));

        // At the ends the steps change and send nothing.
        page->Slider(CAdjustmentDlg::kBacklight)->setValue(100);
        page->Slider(CAdjustmentDlg::kBlue)->setValue(255);
        page->Slider(CAdjustmentDlg::kRed)->setValue(0);
        // Moving the sliders to their ends has sent frames of its own, so they are cleared before
        // the step clicks are counted.
        wall().Chain().ClearReceived();
        QTest::mouseClick(page->StepButton(CAdjustmentDlg::kBacklight, +1), Qt::LeftButton);
        QTest::mouseClick(page->StepButton(CAdjustmentDlg::kBlue, +1), Qt::LeftButton);
        QTest::mouseClick(page->StepButton(CAdjustmentDlg::kRed, -1), Qt::LeftButton);
        QVERIFY(wall().Chain().ReceivedFrames().empty());
        // The values stop at the ends: 100, 255 and 0 neither go further nor wrap round.
        QCOMPARE(int(State().adjBacklight), 100);
        QCOMPARE(int(State().adjBGain), 255);
        QCOMPARE(int(State().adjRGain), 0);

        // Another monitor: values zeroed, nothing sent, Not read again.
        Select(1);
        // Setting the controls to 0 must not pass for an operator's change, or a display would be
        // sent a backlight and gains of 0.
        QVERIFY(wall().Chain().ReceivedFrames().empty());
        QCOMPARE(State().adjValuesValid, 0);
        QCOMPARE(page->Slider(CAdjustmentDlg::kBacklight)->value(), 0);
        QCOMPARE(int(State().adjBGain), 0);
    }

    // The slider only adjusts, while Set Default uses the commands that store. It checks the model
    // first and wraps both store commands in adjust mode.
    void testSetDefaultStoresTheValues() {
        Select(2);
        QTest::mouseClick(page->GetButton(), Qt::LeftButton);
        page->Slider(CAdjustmentDlg::kBacklight)->setValue(70);
        wall().Chain().ClearReceived();
        QTest::mouseClick(page->SetDefaultButton(), Qt::LeftButton);
        QCOMPARE(Ops(wall().Chain().ReceivedFrames()),
                 (std::vector<int>{kGetModel, kAdjustOn, kSetBacklight, kSetGain, kAdjustOff}));
        const auto frames = wall().Chain().ReceivedFrames();
        // Frame 2 is the backlight command, with the slider's 70 in byte 6. Frame 3 is the gain
        // command, whose byte 3 holds red, still the 120 read from display 2.
        QCOMPARE(int(frames[2][6]), 70);
        QCOMPARE(int(frames[3][3]), 120);
    }

    // Both buttons act on the selected display without a Get before them, and the result is read
    // from the display itself.
    void testLocalDimmingAndItsErrorPath() {
        Select(4);
        QCOMPARE(page->DimmingOnButton()->text(), QStringLiteral("Local Dimming ON: ID 4"));
        QTest::mouseClick(page->DimmingOffButton(), Qt::LeftButton);
        QVERIFY(!wall().Chain().Snapshot(4).localDimming);
        QTest::mouseClick(page->DimmingOnButton(), Qt::LeftButton);
        QVERIFY(wall().Chain().Snapshot(4).localDimming);
        QVERIFY(Ops(wall().Chain().ReceivedFrames()).back() == kDimming);
        // The name changes after two commands have worked, so the error shows that the model is
        // checked again on this click and not remembered.
        wall().Chain().WithDisplay(4, [](auto& d) { d.modelName = "rm7701"; });
        QTest::mouseClick(page->DimmingOnButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to connect the monitor.")});
        QVERIFY(!QApplication::overrideCursor());
    }

    // One fixed set of slider values together with ID 200 reveals the grayscale button. This
    // selection skips the normal change of monitor: the values stay valid, the dimming buttons
    // still name ID 2, and nothing is sent.
    void testRevealCombinationShowsGrayscaleMeasuresOnly() {
        // 15 by 15 gives 225 displays, so that ID 200 can be picked at all. The page has to be
        // opened again for the list to grow.
        walltune::SetWallSize(State(), 15, 15);
        Reopen();
        Select(2);
        // The page must have read a display first, because slider moves reach the state only then.
        QTest::mouseClick(page->GetButton(), Qt::LeftButton);
        page->Slider(CAdjustmentDlg::kBacklight)->setValue(17);
        page->Slider(CAdjustmentDlg::kRed)->setValue(250);
        page->Slider(CAdjustmentDlg::kGreen)->setValue(3);
        page->Slider(CAdjustmentDlg::kBlue)->setValue(140);
        wall().Chain().ClearReceived();
        Select(200);
        QVERIFY(page->GrayscaleButton()->isVisible());
        QVERIFY(!page->Slider(CAdjustmentDlg::kRed)->isEnabled());
        QCOMPARE(int(State().adjRGain), 250);
        QCOMPARE(State().adjValuesValid, 1);
        QCOMPARE(page->DimmingOnButton()->text(), QStringLiteral("Local Dimming ON: ID 2"));
        QVERIFY(wall().Chain().ReceivedFrames().empty());
        // The same values with another ID take the normal path.
        Reopen();
        QVERIFY(page->GrayscaleButton()->isHidden());
    }

    // Covers two ways for spot readings to end. Stop closes the white window and keeps the meter
    // connected, while a read error closes it, shows messages and marks the meter as disconnected.
    void testSpotReadingsStartStopAndFail() {
        wall().SetSensor(2);
        QTest::mouseClick(page->MeasureButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 1);
        QVERIFY(page->StopButton()->isVisible());
        QVERIFY(page->MeasureButton()->isHidden());
        QVERIFY(!Ui().adjWhiteWindow.isNull());
        QCOMPARE(Ui().adjWhiteWindow->geometry(), QRect(280, 15, 640, 340));
        // A single blank stands for "no reading yet", so any other text means that the first
        // reading has come in.
        QVERIFY(QTest::qWaitFor([&] { return page->Reading(0)->text() != QStringLiteral(" "); }, 10000));
        QVERIFY(page->Reading(1)->text().startsWith(QStringLiteral("0.")));
        // Six characters: "0." and four decimals.
        QCOMPARE(page->Reading(1)->text().size(), 6);
        guitest::SaveScreenshot(main, QStringLiteral("adjustment_measuring"));
        QTest::mouseClick(page->StopButton(), Qt::LeftButton);
        QVERIFY(Ui().adjWhiteWindow.isNull());
        QVERIFY(page->MeasureButton()->isVisible());
        QCOMPARE(State().meterConnected, 1);

        QTest::mouseClick(page->MeasureButton(), Qt::LeftButton);
        walltune::sim::MeterFaults faults;
        faults.matrixError = true;
        wall().Meter().SetFaults(faults);
        // One failed reading brings two messages. Waiting for the second makes sure that the page
        // has finished its own handling.
        QVERIFY(QTest::qWaitFor([&] { return fx.Shown().size() == 2; }, 10000));
        QCOMPARE(fx.Shown().last(), QStringLiteral("ERROR : X-rite i1D3 read error."));
        QCOMPARE(State().meterConnected, 0);
        QVERIFY(Ui().adjWhiteWindow.isNull());
        QVERIFY(page->MeasureButton()->isVisible());
    }

    // Points the meter discovery at a socket that does not exist. Fresh() points the application
    // back at the wall before the next test, so the setting needs no undoing here.
    void testMeasureWithoutAMeter() {
        const QString missing = QDir::tempPath() + QStringLiteral("/walltune-no-meter-here.sock");
        qputenv("WALLTUNE_METER_SOCKET", missing.toLocal8Bit());
        QTest::mouseClick(page->MeasureButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to connect the color meter.\nNo virtual meter at ") +
                                         missing + QStringLiteral(" (the socket does not exist).")});
        QVERIFY(page->MeasureButton()->isVisible());
        QCOMPARE(State().meterConnected, 0);
    }

    // A block is 7 heading lines, 256 rows for levels 0 to 255 and one empty line, 264 in all. The
    // heading takes indices 0 to 6, level n stands at index 7 + n, and the empty line at 263. A
    // second series starts its block at index 264.
    void testGrayscaleSeriesWritesWholeBlocks() {
        RevealAndConnectMeter();
        wall().SetSensor(1);
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(!Ui().grayPatternWindow.isNull());
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 1);
        // The level under way and the time left, while the series runs.
        QVERIFY(page->GrayProgress().Text()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return State().grayStep >= 20; }, 60000));
        const QRegularExpressionMatch figures =
            QRegularExpression(QStringLiteral("^Gray level (\\d+) of 256, about \\d+ s left$")).match(page->GrayProgress().Text()->text());
        QVERIFY2(figures.hasMatch(), qPrintable(page->GrayProgress().Text()->text()));
        // The text counts from 1 and names the level under way, while the state counts the levels
        // done: after 20 readings it says level 21 and the bar stands at 20.
        QCOMPARE(figures.captured(1).toInt(), State().grayStep + 1);
        QCOMPARE(page->GrayProgress().Bar()->value(), State().grayStep);
        guitest::SaveScreenshot(fx.main, QStringLiteral("adjustment_grayscale_progress"));
        QVERIFY(QTest::qWaitFor([&] { return Ui().grayPatternWindow.isNull(); }, 60000));
        QVERIFY(page->GrayProgress().Text()->isHidden());
        QStringList lines = Lines(QStringLiteral("GrayMeasuresData.csv"));
        QCOMPARE(lines.size(), 7 + 256 + 1);
        QCOMPARE(lines[1], QStringLiteral("Monitors,, 6"));
        QCOMPARE(lines[2], QStringLiteral("Target Gamma,, 1. Gamma 2.2"));
        QCOMPARE(lines[3], QStringLiteral("Target Color Temp.,, NORMAL"));
        QCOMPARE(lines[4], QStringLiteral("Target Luminance,, AUTOMATIC"));
        QCOMPARE(lines[5], QString());
        QCOMPARE(lines[6], QStringLiteral("Gray,x, y, Y "));
        QVERIFY(lines[7].startsWith(QStringLiteral("0,")));
        QVERIFY(lines[262].startsWith(QStringLiteral("255,")));
        QCOMPARE(lines[263], QString());
        // Brighter levels read brighter.
        QVERIFY(lines[262].section(',', 3).toDouble() > 50 * lines[40].section(',', 3).toDouble());

        // A second series appends a second block.
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return Ui().grayPatternWindow.isNull(); }, 60000));
        lines = Lines(QStringLiteral("GrayMeasuresData.csv"));
        QCOMPARE(lines.size(), 2 * (7 + 256 + 1));
        QCOMPARE(lines[264 + 6], QStringLiteral("Gray,x, y, Y "));
        QVERIFY(!State().grayCsvFile);
    }

    // With 100 good readings the rows are levels 0 to 99 at indices 7 to 106, and the closing
    // empty line is at 107. A failure therefore still ends the block properly and closes the file,
    // but also marks the meter as disconnected.
    void testGrayscaleReadFailureKeepsTheRowsTaken() {
        RevealAndConnectMeter();
        walltune::sim::MeterFaults faults;
        faults.measurementsBeforeFailure = 100;
        wall().Meter().SetFaults(faults);
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return Ui().grayPatternWindow.isNull(); }, 60000));
        const QStringList lines = Lines(QStringLiteral("GrayMeasuresData.csv"));
        QCOMPARE(lines.size(), 7 + 100 + 1);
        QVERIFY(lines[106].startsWith(QStringLiteral("99,")));
        QCOMPARE(lines[107], QString());
        QCOMPARE(fx.Shown().last(), QStringLiteral("ERROR : X-rite i1D3 read error."));
        QCOMPARE(State().meterConnected, 0);
        QVERIFY(!State().grayCsvFile);
    }

    // init() removed the file, so the one found here was made by this click. It holds 0 bytes: the
    // file is opened before the missing meter stops the series, and no heading is written.
    void testGrayscaleWithoutAMeterLeavesAnEmptyFileClosed() {
        RevealAndConnectMeter();
        State().meterConnected = 0;
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(Ui().grayPatternWindow.isNull());
        QVERIFY(!State().grayCsvFile);
        QVERIFY(QFile::exists(QStringLiteral("GrayMeasuresData.csv")));
        QCOMPARE(QFile(QStringLiteral("GrayMeasuresData.csv")).size(), 0);
    }

    // Esc ends the block with its empty line and closes the file, just as a failed reading does,
    // but shows no message and keeps the meter connected.
    void testEscapeEndsTheSeriesAsAFailedReadingDoes() {
        RevealAndConnectMeter();
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return State().grayStep >= 3; }, 60000));
        QTest::keyClick(Ui().grayPatternWindow.data(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return Ui().grayPatternWindow.isNull(); }, 5000));
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        QVERIFY(!State().grayCsvFile);
        // Taken after the window has gone, when the count should be final. The pause that follows
        // would let a timer still running change it.
        const int taken = State().grayStep;
        QTest::qWait(100);  // no reading follows
        QCOMPARE(State().grayStep, taken);
        const QStringList lines = Lines(QStringLiteral("GrayMeasuresData.csv"));
        QCOMPARE(lines.size(), 7 + taken + 1);
        QCOMPARE(lines.last(), QString());
        QVERIFY(fx.Shown().isEmpty());
        QCOMPARE(State().meterConnected, 1);  // the meter did nothing wrong
        guitest::SaveScreenshot(main, QStringLiteral("adjustment_gray_escaped"));
    }

    // The second click must close the first block before it writes a new heading, so that two runs
    // never mix their rows.
    void testGrayscaleAgainWhileOneRunsEndsTheFirstBlock() {
        RevealAndConnectMeter();
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return State().grayStep >= 3; }, 60000));
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return Ui().grayPatternWindow.isNull(); }, 60000));
        const QStringList lines = Lines(QStringLiteral("GrayMeasuresData.csv"));
        // The search starts at 7 to pass the empty line inside the heading, at index 5. With 3
        // rows taken, the closing line is at index 10 and the file has 10 + 1 + 264 = 275 lines.
        const int first = static_cast<int>(lines.indexOf(QString(), 7));
        QVERIFY(first > 7);
        QCOMPARE(lines[first + 1].isEmpty(), false);  // the first block ended with its empty line
        QCOMPARE(lines.size(), first + 1 + 7 + 256 + 1);
    }

    // The checks come straight after the click, so leaving the page has to end the series at once
    // and not in a later timer tick.
    void testClosingThePageEndsARunningSeries() {
        RevealAndConnectMeter();
        QTest::mouseClick(page->GrayscaleButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return State().grayStep >= 5; }, 60000));
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("btnHome")), Qt::LeftButton);
        QVERIFY(!State().grayCsvFile);
        QCOMPARE(CPatternDlg::CursorHiddenCount(), 0);
        const QStringList lines = Lines(QStringLiteral("GrayMeasuresData.csv"));
        // A lower bound, since more than 5 levels may have been read by the time the wait returns.
        QVERIFY(lines.size() >= 7 + 5 + 1);
        QCOMPARE(lines.last(), QString());
    }

private:
    walltune::sim::VirtualWall& wall() { return fx.virtualWall.wall(); }
    void Open() {
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kAdjustment), Qt::LeftButton);
        page = main->AdjustmentPage();
        QVERIFY(page);
    }
    // Leaving for the Setting page and coming back builds the page anew from the state. Open()
    // then fetches the new pointer, and the old one must not be used any more.
    void Reopen() {
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        Open();
    }
    // Qt emits activated() only for a user's pick, not for setCurrentIndex(), so it is emitted by
    // hand. IDs count from 1 and rows from 0.
    void Select(int id) {
        page->MonitorList()->setCurrentIndex(id - 1);
        emit page->MonitorList()->activated(id - 1);
    }
    // Measure connects the meter and Stop leaves it connected. The button is then simply shown,
    // which spares each series test the 225-display wall and the slider combination.
    void RevealAndConnectMeter() {
        QTest::mouseClick(page->MeasureButton(), Qt::LeftButton);
        QTest::mouseClick(page->StopButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 1);
        page->GrayscaleButton()->show();
    }

    // Declared before fx, so it exists before the wall is built and until after the wall is gone.
    walltune::ScopedTimingScale timing{0.02};
    guitest::PageFixture fx{3, 2};
    // Bound to a member of fx, so it must be declared after it.
    guitest::RecordingMessages& messages = fx.messages;
    QTemporaryDir workDir;
    // A reference to the fixture's pointer and not a copy, so it follows when the fixture makes a
    // new window for each test.
    CWallTuneDlg*& main = fx.main;
    CAdjustmentDlg* page = nullptr;
};

QTEST_MAIN(TestAdjustmentPage)
#include "test_adjustment_page.moc"
