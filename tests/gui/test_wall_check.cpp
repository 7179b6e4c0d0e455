// Check Wall on the Setting page, against a virtual wall of 3 x 3 where
// display 5 is dead, two displays are set to ID 2 and display 7 is of the
// other model group.

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include "app/state/app_state.h"
#include "gui_testing.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/pages/setupdlg.h"
#include "ui/pages/wallsurveydlg.h"
#include "ui/skin_colors.h"
#include "ui/walltunedlg.h"

using guitest::Choose;
using walltune::State;

class TestWallCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fx.StartWall());
        QVERIFY(fx.virtualWall.wall().Chain().AddDuplicate(2));
    }

    void init() {
        fx.Fresh();
        auto& chain = fx.virtualWall.wall().Chain();
        chain.WithDisplay(5, [](auto& d) { d.faults.noReply = true; });
        chain.WithDisplay(7, [](auto& d) { walltune::sim::MakeOtherModel(d, 0); });
        QVERIFY(fx.ShowMain());
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        page = main->SetupPage();
        QVERIFY(page);
        Choose(page->HList(), 2);
        Choose(page->VList(), 2);
    }
    void cleanup() { fx.Cleanup(); }

    void testTheButtonFollowsTheLine() {
        CFlatButton* check = page->CheckWallButton();
        QCOMPARE(check->text(), QStringLiteral("Check Wall"));
        QCOMPARE(check->geometry(), QRect(1050, 290, 120, 30));
        QCOMPARE(check->FaceColor(), QColor(233, 233, 233));
        QCOMPARE(check->TextColor(), QColor(85, 31, 137));
        QVERIFY(!check->isEnabled());
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QVERIFY(check->isEnabled());
        QTest::mouseClick(page->DisconnectButton(), Qt::LeftButton);
        QVERIFY(!check->isEnabled());
    }

    void testTheCheckShowsEveryIdTheMeterAndTheFaults() {
        walltune::ScopedTimingScale timing(0.02);
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 0);
        CWallSurveyDlg* dialog = OpenCheck();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 30000);

        const QColor hot = kSkinPurple;  // white on it, readable
        struct Row {
            const char* status;
            const char* model;
            const char* backlight;
            const char* gains;
        };
        const Row rows[9] = {
            {"ready", "KX410", "100", "128 128 128"}, {"garbled", "", "", ""},
            {"ready", "KX410", "100", "128 128 128"}, {"ready", "KX410", "100", "128 128 128"},
            {"silent", "", "", ""},                   {"ready", "KX410", "100", "128 128 128"},
            {"other model", "RM7701", "100", "128 128 128"}, {"ready", "KX410", "100", "128 128 128"},
            {"ready", "KX410", "100", "128 128 128"},
        };
        QTableWidget* list = dialog->List();
        QCOMPARE(list->rowCount(), 9);
        for (int r = 0; r < 9; ++r) {
            const QString where = QStringLiteral("row %1").arg(r);
            QCOMPARE(list->item(r, 0)->text(), QString::number(r + 1));
            QVERIFY2(list->item(r, 1)->text() == QLatin1String(rows[r].status), qPrintable(where));
            QVERIFY2(list->item(r, 2)->text() == QLatin1String(rows[r].model), qPrintable(where));
            QVERIFY2(list->item(r, 3)->text() == QLatin1String(rows[r].backlight), qPrintable(where));
            QVERIFY2(list->item(r, 4)->text() == QLatin1String(rows[r].gains), qPrintable(where));
            const bool ready = QLatin1String(rows[r].status) == QLatin1String("ready");
            QVERIFY2((list->item(r, 1)->background().color() == hot) == !ready, qPrintable(where));
        }
        QCOMPARE(dialog->Summary()->text(),
                 QStringLiteral("9 monitors: 6 ready, 1 silent (ID 5), 1 garbled (ID 2), 1 other model (ID 7)"));
        QVERIFY2(dialog->MeterText()->text().startsWith(QStringLiteral("Meter: Y ")), qPrintable(dialog->MeterText()->text()));
        QCOMPARE(dialog->ProgressView().Text()->text(), QStringLiteral("Check complete"));
        QCOMPARE(dialog->ProgressView().Bar()->value(), dialog->ProgressView().Bar()->maximum());
        QCOMPARE(dialog->CancelButton()->text(), QStringLiteral("Close"));
        guitest::SaveScreenshot(dialog, QStringLiteral("wall_check"));

        // The meter the check found is connected on the page when it closes.
        QVERIFY(CloseCheck(dialog));
        QCOMPARE(State().meterConnected, 1);
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Disconnect"));
        QVERIFY(!page->MeterList()->isEnabled());
        // Nothing was changed on the displays.
        for (int id = 1; id <= 9; ++id) {
            const auto d = fx.virtualWall.wall().Chain().Snapshot(id);
            QCOMPARE(d.backlight, 100);
            QVERIFY(d.localDimming && !d.correctionActive && d.tables.empty());
        }
    }

    void testIdsPastTheWallAndAMeterGone() {
        walltune::ScopedTimingScale timing(0.02);
        Choose(page->HList(), 1);  // told 2 x 4: display 9 answers past the wall
        Choose(page->VList(), 3);
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 1);
        qputenv("WALLTUNE_METER_SOCKET", (QDir::tempPath() + QStringLiteral("/walltune-no-such-meter.sock")).toLocal8Bit());  // the meter unplugged
        CWallSurveyDlg* dialog = OpenCheck();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 30000);
        QTableWidget* list = dialog->List();
        QCOMPARE(list->rowCount(), 9);
        QCOMPARE(list->item(8, 0)->text(), QStringLiteral("9"));
        QCOMPARE(list->item(8, 1)->text(), QStringLiteral("past the wall: ready"));
        QCOMPARE(list->item(8, 1)->background().color(), kSkinPurple);
        QVERIFY(dialog->Summary()->text().endsWith(QStringLiteral("; ID 9 answers past the wall")));
        QCOMPARE(dialog->MeterText()->text(), QStringLiteral("Meter: no colour meter found"));
        guitest::SaveScreenshot(dialog, QStringLiteral("wall_check_past_the_wall"));
        QVERIFY(CloseCheck(dialog));
        QCOMPARE(State().meterConnected, 0);
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Connect"));
        QVERIFY(page->MeterList()->isEnabled());
    }

    void testCancelStopsAfterTheIdUnderWay_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Esc") << true;
    }
    void testCancelStopsAfterTheIdUnderWay() {
        QFETCH(bool, escape);
        // Display 5 is dead: it takes three time-outs, and the operator stops
        // the check while it is being asked.
        walltune::ScopedTimingScale timing(0.1);
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        auto& chain = fx.virtualWall.wall().Chain();
        chain.ClearReceived();
        CWallSurveyDlg* dialog = nullptr;
        // The window keeps answering meanwhile: a 10 ms timer never waits long.
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QString whileStopping;
        QTimer probe;
        probe.setInterval(10);
        connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            if (!dialog || dialog->Cancelled()) return;
            const auto frames = chain.ReceivedFrames();
            const bool asking5 = std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.size() > 1 && f[1] == 5; });
            if (!asking5) return;
            QVERIFY(dialog->Running());
            if (escape) QTest::keyClick(dialog, Qt::Key_Escape);
            else QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
            whileStopping = dialog->ProgressView().Text()->text();
        });
        clock.start();
        probe.start();
        dialog = OpenCheck();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 20000);
        probe.stop();
        QVERIFY2(longest < 100, qPrintable(QStringLiteral("the longest gap was %1 ms").arg(longest)));
        QCOMPARE(whileStopping, QStringLiteral("Stopping after this ID"));
        QCOMPARE(dialog->Survey().displays.size(), std::size_t{5});  // the ID under way was finished
        QCOMPARE(dialog->Survey().displays.back().status, walltune::SurveyStatus::kSilent);
        QVERIFY(dialog->isVisible());  // stopped, not closed
        QTest::qWait(200);
        QCOMPARE(dialog->Survey().displays.size(), std::size_t{5});
        QCOMPARE(dialog->ProgressView().Text()->text(), QStringLiteral("Cancelled"));
        QVERIFY(dialog->Summary()->text().startsWith(QStringLiteral("5 of 9 monitors checked")));
        QCOMPARE(dialog->MeterText()->text(), QStringLiteral("Meter: not checked yet"));
        QCOMPARE(dialog->CancelButton()->text(), QStringLiteral("Close"));
        QVERIFY(list(dialog)->item(8, 1) == nullptr || list(dialog)->item(8, 1)->text().isEmpty());
        if (!escape) guitest::SaveScreenshot(dialog, QStringLiteral("wall_check_cancelled"));
        if (escape) QTest::keyClick(dialog, Qt::Key_Escape);
        else QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!page->findChild<CWallSurveyDlg*>());
    }

private:
    static QTableWidget* list(CWallSurveyDlg* dialog) { return dialog->List(); }
    // Check Wall clicked: the dialog it opened.
    CWallSurveyDlg* OpenCheck() {
        QTest::mouseClick(page->CheckWallButton(), Qt::LeftButton);
        return page->findChild<CWallSurveyDlg*>();
    }
    // Close clicked: true once the dialog is gone.
    bool CloseCheck(CWallSurveyDlg* dialog) {
        QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !page->findChild<CWallSurveyDlg*>(); });
    }

    guitest::PageFixture fx{3, 3};
    CWallTuneDlg*& main = fx.main;
    CSetupDlg* page = nullptr;
};

QTEST_MAIN(TestWallCheck)
#include "test_wall_check.moc"
