// What the run keeps of what it sent, through the real window: Clear after
// the transmission does not lose what the displays hold, unticking
// "Outcome Measures" completes the run, and the Setting page names the wall
// (one line, shown as typed in every message).

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/state/app_state.h"
#include "app/store/run_store.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/flat_button.h"
#include "ui/message_box.h"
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
        QVERIFY(QTest::qWaitFor([&] { return page->StatusText().startsWith(QStringLiteral("Calibration Completed")); }, kRunTimeoutMs));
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
        QCOMPARE(names->geometry(), QRect(106, 472, 124, 30));  // the column's right edge, clear of the list above
        QVERIFY(names->geometry().top() >= setting->ScreenList()->geometry().bottom() + 10);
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
        QCOMPARE(caption->geometry(), QRect(26, 472, 80, 30));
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

    void testANameWithALineBreakIsKeptAsOneLine() {
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QLineEdit* edit = main->SetupPage()->WallNameList()->lineEdit();
        // Pasted from a spreadsheet cell or a mail: a line break inside, one at the end.
        QGuiApplication::clipboard()->setText(QStringLiteral("North\nWall\r\n"));
        edit->selectAll();
        edit->paste();
        QCOMPARE(State().wallName, std::string("North Wall"));
        QCOMPARE(edit->text(), QStringLiteral("North Wall  "));  // the field shows what it keeps
        QCOMPARE(edit->cursorPosition(), edit->text().size());
        // Typing on goes on at the end, and its spaces inside are kept.
        QTest::keyClicks(edit, QStringLiteral("East"));
        QCOMPARE(State().wallName, std::string("North Wall  East"));
        edit->clear();
        edit->insert(QStringLiteral("\tAtrium\x1b"));
        QCOMPARE(State().wallName, std::string("Atrium"));
    }

    void testANameWithMarkupShowsAsTypedInEveryMessage() {
        // The window as WallTune runs it: operator messages in real boxes.
        delete main;
        CMessageBoxMessages boxes;
        main = new CWallTuneDlg(State(), boxes);
        // The window goes before the boxes it shows its messages in.
        const auto closeWindow = qScopeGuard([&] {
            delete main;
            main = nullptr;
        });
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QStringList questions, warnings;
        QList<Qt::TextFormat> formats;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            formats << box->textFormat();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) formats << label->textFormat();
            if (box->icon() != QMessageBox::Question) {
                warnings << box->text();
                box->accept();
                return;
            }
            questions << box->text();
            guitest::SaveScreenshot(box, QStringLiteral("resume_question_markup_name"));
            box->button(QMessageBox::Yes)->click();
        });
        answerer.start(5);

        const QString name = QStringLiteral("Lobby <!-- <b>x</b> <a href=\"http://e\">l</a> <font size=7>big</font>");
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        QLineEdit* edit = main->SetupPage()->WallNameList()->lineEdit();
        QTest::keyClicks(edit, name);
        QCOMPARE(QString::fromStdString(State().wallName), name);
        ExpectEveryLabelPlain();

        // Display 1 measured, then the program stops: the run is interrupted.
        page = fx.OpenCalibrationPage();
        QVERIFY(page);
        ExpectEveryLabelPlain();
        wall.SetSensor(1);
        QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead == walltune::kPatternSteps && Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
        delete main;
        main = new CWallTuneDlg(State(), boxes);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QVERIFY(questions.isEmpty());

        // Started again, the Calibration page offers to go on, naming the wall as typed.
        page = fx.OpenCalibrationPage();
        QVERIFY(page);
        answerer.stop();
        QCOMPARE(warnings, QStringList());
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith(QStringLiteral("Monitors 1 to 1 of wall \"") + name + QStringLiteral("\" were measured ")),
                 qPrintable(questions[0]));
        QVERIFY2(questions[0].endsWith(QStringLiteral(". Continue with monitor 2?")), qPrintable(questions[0]));
        QVERIFY(!formats.isEmpty());
        for (const Qt::TextFormat format : formats) QCOMPARE(format, Qt::PlainText);
        // Answered Yes: the status line asks for display 2, shown as plain text.
        QCOMPARE(page->StatusText(), QStringLiteral("Put the sensor on monitor: ID 2, and then click the Execute button."));
        auto* status = page->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status);
        QCOMPARE(status->textFormat(), Qt::PlainText);
        ExpectEveryLabelPlain();
        guitest::SaveScreenshot(main, QStringLiteral("calibration_resumed_markup_name"));
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kAdjustment), Qt::LeftButton);
        ExpectEveryLabelPlain();
    }

private:
    // No label of the window takes its text for markup.
    void ExpectEveryLabelPlain() {
        for (QLabel* label : main->findChildren<QLabel*>()) {
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + QLatin1Char(' ') + label->text()));
        }
    }

    // The Calibration page, both displays measured and the wall programmed.
    void OpenAndTransmit() {
        page = fx.OpenCalibrationPage();
        QVERIFY(page);
        for (int id = 1; id <= 2; ++id) {
            wall.SetSensor(id);
            QTest::mouseClick(page->ExecuteButton(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return page->Run().Where().patternsRead == walltune::kPatternSteps && Ui().calPatternWindow.isNull(); }, kRunTimeoutMs));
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
