// The Setting page and the custom target xy dialog, against the virtual
// displays and the virtual meter.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <grp.h>
#include <sys/types.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "display_link/display_commands.h"
#include "gui_testing.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "ui/device_work.h"
#include "ui/flat_button.h"
#include "ui/message_box.h"
#include "ui/pages/cciexysettingdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

using guitest::Choose;
using walltune::State;

namespace {

// The device database as a test wants it.
class FakeTtySource : public walltune::TtySource {
public:
    std::vector<walltune::TtyRecord> records;
    std::vector<walltune::TtyRecord> Records() override { return records; }
};

walltune::TtyRecord Adapter(const char* sysname, const char* model, const char* byId) {
    return {sysname, std::string("/dev/") + sysname, "ftdi_sio", true, "usb", "FTDI", model, {byId}};
}

QStringList Items(QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

}  // namespace

class TestSetupPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fx.virtualWall.wall().ServeTcp(0));  // the wall behind a serial device server too
        QVERIFY(fx.StartWall());
    }

    void init() {
        fx.Fresh();
        QVERIFY(fx.ShowMain());
        OpenPage();
    }
    void cleanup() { fx.Cleanup(); }

    void testFreshStart() {
        QCOMPARE(page->PortList()->count(), 18);
        QCOMPARE(page->PortList()->itemText(0), QStringLiteral("COM1"));
        QCOMPARE(page->PortList()->itemText(17), QStringLiteral("COM18"));
        QCOMPARE(page->PortList()->currentText(), QStringLiteral("COM1"));
        QCOMPARE(Items(page->MeterList()), QStringList{QStringLiteral("X-rite i1D3")});
        QCOMPARE(Items(page->ScreenList()), QStringList{QStringLiteral("wall-pc (1920 x 1080 at 0, 0)")});
        QCOMPARE(page->ScreenList()->currentIndex(), 0);
        QCOMPARE(Items(page->ModelList()), (QStringList{QStringLiteral("KX410/420/430"), QStringLiteral("RM7701/7702")}));
        QCOMPARE(page->ModelList()->currentIndex(), 0);
        QCOMPARE(page->HList()->count(), 15);
        QCOMPARE(page->HList()->currentText(), QStringLiteral(" 1"));
        QCOMPARE(page->VList()->currentText(), QStringLiteral(" 1"));
        QCOMPARE(Items(page->GammaList()), (QStringList{QStringLiteral("1. Gamma 2.2"), QStringLiteral("2. Gamma 2.4"), QStringLiteral("3. S-Curve")}));
        QCOMPARE(page->GammaList()->currentIndex(), 0);
        QCOMPARE(Items(page->ColorTempList()),
                 (QStringList{QStringLiteral("COOL"), QStringLiteral("NORMAL"), QStringLiteral("WARM"), QStringLiteral("CUSTOM")}));
        QCOMPARE(page->ColorTempList()->currentText(), QStringLiteral("NORMAL"));
        QCOMPARE(page->LuminanceList()->currentText(), QStringLiteral("AUTOMATIC"));
        QVERIFY(page->SetButton()->isHidden());
        QVERIFY(page->CustomLabel()->isHidden());
        QCOMPARE(page->LuminanceLabel()->geometry(), QRect(730, 203, 300, 30));
        QCOMPARE(page->LuminanceList()->geometry(), QRect(1050, 198, 120, 30));
        QVERIFY(page->ConnectButton()->isVisible());
        QVERIFY(page->DisconnectButton()->isHidden());
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Connect"));
        // Positions of the other controls.
        QCOMPARE(page->PortList()->geometry(), QRect(26, 75, 204, 30));
        QCOMPARE(page->ConnectButton()->geometry(), QRect(26, 110, 204, 30));
        QCOMPARE(page->DisconnectButton()->geometry(), QRect(26, 110, 204, 30));
        QCOMPARE(page->MeterList()->geometry(), QRect(26, 205, 204, 30));
        QCOMPARE(page->MeterButton()->geometry(), QRect(26, 240, 204, 30));
        QCOMPARE(page->ModelList()->geometry(), QRect(26, 335, 204, 30));
        QCOMPARE(page->HList()->geometry(), QRect(1050, 30, 120, 30));
        QCOMPARE(page->VList()->geometry(), QRect(1050, 72, 120, 30));
        QCOMPARE(page->GammaList()->geometry(), QRect(1050, 114, 120, 30));
        QCOMPARE(page->ColorTempList()->geometry(), QRect(1050, 156, 120, 30));
        QCOMPARE(page->SetButton()->geometry(), QRect(1050, 198, 120, 24));
        QCOMPARE(page->ConnectButton()->FaceColor(), QColor(233, 233, 233));
        QCOMPARE(page->ConnectButton()->TextColor(), QColor(85, 31, 137));
        QCOMPARE(page->ConnectButton()->TextHotColor(), QColor(192, 93, 255));
        guitest::SaveScreenshot(main, QStringLiteral("setting_fresh"));
    }

    void testLuminanceListsPerModelGroup() {
        QCOMPARE(page->LuminanceList()->count(), 32);
        QCOMPARE(page->LuminanceList()->itemText(1), QStringLiteral("200 (cd/m\u00B2)"));
        QCOMPARE(page->LuminanceList()->itemText(31), QStringLiteral("500 (cd/m\u00B2)"));
        Choose(page->ModelList(), 1);
        QCOMPARE(page->LuminanceList()->count(), 27);
        QCOMPARE(page->LuminanceList()->itemText(26), QStringLiteral("700 (cd/m\u00B2)"));
        QCOMPARE(State().luminanceStep, 20);
        Choose(page->LuminanceList(), 3);
        QCOMPARE(State().targetLuminance, 240);
    }

    void testModelChangeResetsTargetsAndReselectingKeepsColour() {
        Choose(page->ColorTempList(), 2);  // WARM
        Choose(page->LuminanceList(), 12);  // 310
        QCOMPARE(State().targetLuminance, 310);
        // The same model again: colour kept, luminance back to AUTOMATIC.
        Choose(page->ModelList(), 0);
        QCOMPARE(page->ColorTempList()->currentText(), QStringLiteral("WARM"));
        QCOMPARE(State().colorTempIndex, 2);
        QCOMPARE(page->LuminanceList()->currentIndex(), 0);
        QCOMPARE(State().luminanceIndex, 0);
        QCOMPARE(State().targetLuminance, 310);
        // Another model: NORMAL with its white point, custom row hidden.
        Choose(page->ColorTempList(), 3);
        QVERIFY(page->SetButton()->isVisible());
        Choose(page->ModelList(), 1);
        QCOMPARE(State().modelIndex, 1);
        QCOMPARE(State().engineParams.modelIndex, 1);
        QCOMPARE(page->ColorTempList()->currentText(), QStringLiteral("NORMAL"));
        QCOMPARE(State().targetXY[0], 0.285);
        QCOMPARE(State().targetXY[1], 0.293);
        QVERIFY(page->SetButton()->isHidden());
        QCOMPARE(State().targetLuminance, 310);
    }

    void testCustomRowRulesAndPositions() {
        Choose(page->ColorTempList(), 3);
        QVERIFY(page->SetButton()->isVisible());
        QVERIFY(page->CustomLabel()->isVisible());
        QCOMPARE(page->CustomLabel()->geometry(), QRect(730, 203, 300, 30));
        QCOMPARE(page->LuminanceLabel()->geometry(), QRect(730, 245, 300, 30));
        QCOMPARE(page->LuminanceList()->geometry(), QRect(1050, 240, 120, 30));
        guitest::SaveScreenshot(main, QStringLiteral("setting_custom"));
        Choose(page->ColorTempList(), 0);
        QVERIFY(page->SetButton()->isHidden());
        QCOMPARE(page->LuminanceList()->geometry(), QRect(1050, 198, 120, 30));
        QCOMPARE(State().targetXY[0], 0.267);

        // Model group 1 with CUSTOM: the handler shows the row, reopening hides it.
        Choose(page->ModelList(), 1);
        Choose(page->ColorTempList(), 3);
        QVERIFY(page->SetButton()->isVisible());
        ReopenPage();
        QVERIFY(page->SetButton()->isHidden());
        QCOMPARE(page->LuminanceList()->geometry(), QRect(1050, 198, 120, 30));
        QCOMPARE(page->ColorTempList()->currentText(), QStringLiteral("CUSTOM"));
        Choose(page->ColorTempList(), 3);
        QVERIFY(page->SetButton()->isVisible());
    }

    void testAutomaticKeepsTheLastNumberAndWallSize() {
        Choose(page->LuminanceList(), 16);
        QCOMPARE(State().targetLuminance, 350);
        Choose(page->LuminanceList(), 0);
        QCOMPARE(State().luminanceIndex, 0);
        QCOMPARE(State().targetLuminance, 350);
        Choose(page->HList(), 14);
        Choose(page->VList(), 14);
        QCOMPARE(State().monitorCount, 225);
        Choose(page->GammaList(), 2);
        QCOMPARE(State().targetGamma, 255.0);
        // A fresh page shows what was chosen.
        ReopenPage();
        QCOMPARE(page->HList()->currentText(), QStringLiteral(" 15"));
        QCOMPARE(page->GammaList()->currentIndex(), 2);
        QCOMPARE(page->LuminanceList()->currentIndex(), 0);
    }

    void testElevenByElevenAt310KeepsTheDialogOpen() {
        Choose(page->ColorTempList(), 3);
        QTest::mouseClick(page->SetButton(), Qt::LeftButton);
        QPointer<QWidget> dialog = Ui().customXyDialog;
        QVERIFY(dialog);
        // Any other wall: the dialog goes with the colour change.
        Choose(page->ColorTempList(), 3);
        QVERIFY(dialog.isNull());

        Choose(page->HList(), 10);
        Choose(page->VList(), 10);
        Choose(page->LuminanceList(), 12);  // 310
        Choose(page->LuminanceList(), 0);   // AUTOMATIC keeps 310
        QTest::mouseClick(page->SetButton(), Qt::LeftButton);
        dialog = Ui().customXyDialog;
        QVERIFY(dialog);
        Choose(page->ColorTempList(), 1);
        QVERIFY(!dialog.isNull());
        QVERIFY(page->SetButton()->isHidden());
        // A second "Set" replaces it.
        Choose(page->ColorTempList(), 3);
        QTest::mouseClick(page->SetButton(), Qt::LeftButton);
        QVERIFY(dialog.isNull());
        QVERIFY(Ui().customXyDialog);
    }

    void testOkOnAKeptDialogStoresThePointButKeepsThePresetsTarget() {
        Choose(page->HList(), 10);
        Choose(page->VList(), 10);
        Choose(page->LuminanceList(), 12);  // 310: the dialog outlives colour changes
        CCIExySettingDlg* dialog = OpenDialog();
        QVERIFY(dialog);
        Choose(page->ColorTempList(), 1);  // NORMAL, the dialog still up
        dialog->SliderX()->setValue(300);
        dialog->SliderY()->setValue(320);
        QTest::mouseClick(dialog->findChild<CFlatButton*>(QStringLiteral("ok")), Qt::LeftButton);
        auto& s = State();
        QCOMPARE(s.targetXY[0], 0.285);  // the engine aims where the displays are set
        QCOMPARE(s.targetXY[1], 0.293);
        QCOMPARE(s.colorTempX[3], 0.300);
        QCOMPARE(s.colorTempY[3], 0.320);
        Choose(page->ColorTempList(), 3);  // the custom row brings the stored point
        QCOMPARE(s.targetXY[0], 0.300);
        QCOMPARE(s.targetXY[1], 0.320);
    }

    void testPortThatCannotBeOpened() {
        qputenv("WALLTUNE_COM1", "/dev/walltune-no-such-port");
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to open COMPORT\n/dev/walltune-no-such-port does not "
                                                        "exist; is the adapter plugged in?")});
        QVERIFY(page->ConnectButton()->isVisible());
        QVERIFY(page->DisconnectButton()->isHidden());
        QVERIFY(page->PortList()->isEnabled());
        QCOMPARE(State().commConnected, 0);
        QCOMPARE(State().commReady, 0);
    }

    void testTheMachinesPortsComeFirstAndAChosenOneStaysWhileItIsThere() {
        auto* source = new FakeTtySource;
        const walltune::TtyRecord lobby = Adapter("ttyUSB0", "FT232R_USB_UART", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
        const walltune::TtyRecord atrium = Adapter("ttyUSB1", "FT232R_USB_UART", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B2-if00-port0");
        const walltune::TtyRecord spare = Adapter("ttyUSB2", "USB_Serial", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
        const walltune::TtyRecord noChip{"ttyS1", "/dev/ttyS1", "serial8250", false, "", "", "", {}};
        source->records = {noChip, atrium, lobby};
        walltune::SetTtySource(std::unique_ptr<walltune::TtySource>(source));
        auto restore = qScopeGuard([] { walltune::SetTtySource(nullptr); });
        ReopenPage();
        QStringList expected{QStringLiteral("USB-Serial FT232R USB UART (ttyUSB0)"), QStringLiteral("USB-Serial FT232R USB UART (ttyUSB1)")};
        for (int k = 1; k <= 18; ++k) expected << QStringLiteral("COM%1").arg(k);
        QCOMPARE(Items(page->PortList()), expected);
        QCOMPARE(page->PortList()->currentText(), QStringLiteral("COM1"));  // before any choice, as ever
        guitest::SaveScreenshot(main, QStringLiteral("setting_port_list"));
        Choose(page->PortList(), 1);
        QCOMPARE(QString::fromStdString(State().commPortPath), QString::fromStdString(atrium.links[0]));

        // Plugged in and out while the page is up: the choice stays while it is there.
        source->records = {atrium};
        page->FillPortList();
        QCOMPARE(page->PortList()->currentText(), QStringLiteral("USB-Serial FT232R USB UART (ttyUSB1)"));
        QCOMPARE(page->PortList()->count(), 19);
        source->records = {spare, atrium, lobby};
        page->FillPortList();
        QCOMPARE(page->PortList()->count(), 21);
        QCOMPARE(page->PortList()->currentText(), QStringLiteral("USB-Serial FT232R USB UART (ttyUSB1)"));
        source->records = {spare, lobby};
        page->FillPortList();
        QCOMPARE(page->PortList()->currentText(), QStringLiteral("USB-Serial FT232R USB UART (ttyUSB0)"));  // gone: the first
        source->records = {spare, atrium, lobby};
        page->FillPortList();
        QCOMPARE(page->PortList()->currentText(), QStringLiteral("USB-Serial FT232R USB UART (ttyUSB1)"));  // back, still chosen
        // A COM name stays the name it was chosen by.
        Choose(page->PortList(), 4);
        QCOMPARE(State().commPortPath, std::string("COM2"));
    }

    void testAPortThisUserMayNotOpenSaysWhichGroupToJoin() {
        if (::geteuid() != 0) QSKIP("drops from root to an unprivileged user");
        int master = -1, slave = -1;
        char name[128] = {};
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        auto closePty = qScopeGuard([&] {
            ::close(slave);
            ::close(master);
        });
        const struct group* dialout = ::getgrnam("dialout");
        QCOMPARE(::chown(name, 0, dialout ? dialout->gr_gid : 20), 0);
        QCOMPARE(::chmod(name, 0660), 0);
        qputenv("WALLTUNE_COM2", name);
        Choose(page->PortList(), 1);
        // The whole process as nobody, without root's groups, for the click.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
        const int groupCount = ::getgroups(static_cast<int>(groups.size()), groups.data());
        auto rootAgain = [&] {
            ::seteuid(0);
            ::setegid(0);
            ::setgroups(static_cast<std::size_t>(std::max(groupCount, 0)), groups.data());
        };
        auto beRootAgain = qScopeGuard(rootAgain);
        QCOMPARE(::setgroups(0, nullptr), 0);
        QCOMPARE(::setegid(65534), 0);
        QCOMPARE(::seteuid(65534), 0);
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        rootAgain();
        beRootAgain.dismiss();
        QCOMPARE(::geteuid(), uid_t(0));
        qunsetenv("WALLTUNE_COM2");
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to open COMPORT\nNo permission to use %1. Add your "
                                                        "user to the dialout group (sudo usermod -aG dialout nobody) and log "
                                                        "in again.").arg(QString::fromLatin1(name))});
        QCOMPARE(State().commConnected, 0);
    }

    void testPortOnTheVirtualWallConnectsAndDisconnects() {
        walltune::ScopedTimingScale timing(0.05);
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QVERIFY(fx.Shown().isEmpty());
        QCOMPARE(State().commConnected, 1);
        QCOMPARE(State().commReady, 1);
        QVERIFY(page->DisconnectButton()->isVisible());
        QVERIFY(page->ConnectButton()->isHidden());
        QVERIFY(!page->PortList()->isEnabled());
        QVERIFY(page->ConnectButton()->isEnabled());
        QCOMPARE(page->PortList()->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(Qt::black));
        QCOMPARE(page->PortList()->palette().color(QPalette::Disabled, QPalette::Button), QColor(240, 240, 240));
        // The link works: a display answers.
        QCOMPARE(walltune::IsSupportedModel(State(), 4), 1);
        ReopenPage();
        QVERIFY(page->DisconnectButton()->isVisible());
        QVERIFY(!page->PortList()->isEnabled());
        QTest::mouseClick(page->DisconnectButton(), Qt::LeftButton);
        QCOMPARE(State().commConnected, 0);
        QVERIFY(page->ConnectButton()->isVisible());
        QVERIFY(page->PortList()->isEnabled());
        QCOMPARE(walltune::IsSupportedModel(State(), 4), 0);
    }

    void testEnterInAFieldTypedIntoKeepsTheWindowAndWhatWasTyped() {
        // The wall's name: typed, then Enter, as every operator does.
        QComboBox* name = page->WallNameList();
        name->setFocus();
        name->lineEdit()->selectAll();
        QTest::keyClicks(name->lineEdit(), QStringLiteral("Lobby"));
        QTest::keyClick(name->lineEdit(), Qt::Key_Return);
        QVERIFY(fx.main->isVisible());
        QTest::keyClick(name, Qt::Key_Enter);
        QVERIFY(fx.main->isVisible());
        QCOMPARE(State().wallName, std::string("Lobby"));
        QCOMPARE(name->currentText(), QStringLiteral("Lobby"));
        // Elsewhere Enter still closes the window, as it always did.
        page->ModelList()->setFocus();
        QTest::keyClick(page->ModelList(), Qt::Key_Return);
        QVERIFY(!fx.main->isVisible());
    }

    void testATypedNetworkAddressConnectsAndStaysInTheList() {
        walltune::ScopedTimingScale timing(0.05);
        const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(fx.virtualWall.wall().TcpPort());
        QComboBox* list = page->PortList();
        QVERIFY(list->isEditable());
        // Typed, then Enter: the address is taken and the window stays.
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), address);
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        QVERIFY(fx.main->isVisible());
        QCOMPARE(list->currentText(), address);
        QCOMPARE(list->itemText(0), address);
        guitest::SaveScreenshot(fx.main, QStringLiteral("setting_network_port"));
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QVERIFY2(fx.Shown().isEmpty(), qPrintable(fx.Shown().join(QLatin1Char('|'))));
        QCOMPARE(State().commConnected, 1);
        QCOMPARE(walltune::IsSupportedModel(State(), 2), 1);  // a display answers through the server
        QTest::mouseClick(page->DisconnectButton(), Qt::LeftButton);
        // Kept while the program runs, chosen still, when the list is read again.
        page->FillPortList();
        QCOMPARE(list->itemText(0), address);
        QCOMPARE(list->currentText(), address);

        // Nobody at that address: the connect ends at once and names it.
        const QString nobody = QStringLiteral("tcp://127.0.0.1:1");
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), nobody);
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to open COMPORT\nCannot reach 127.0.0.1:1 (connection refused)")});
        QCOMPARE(State().commConnected, 0);
        QCOMPARE(list->itemText(0), nobody);
        QCOMPARE(list->itemText(1), address);
    }

    void testConnectingAHundredTimesUnderLoadKeepsButtonsAndLinksTogether() {
        // Another process keeps a core busy meanwhile, at the lowest priority
        // (tests beside this one keep their share), and goes whatever happens.
        QProcess load;
        load.start(QStringLiteral("nice"), {QStringLiteral("-n19"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("while :; do :; done")});
        QVERIFY(load.waitForStarted());
        const auto stopLoad = qScopeGuard([&] {
            load.kill();
            load.waitForFinished();
        });
        for (int round = 0; round < 100; ++round) {
            QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
            QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
            QCOMPARE(State().commConnected, 1);
            QCOMPARE(State().meterConnected, 1);
            QVERIFY(page->DisconnectButton()->isVisible() && page->ConnectButton()->isHidden());
            QVERIFY(!page->PortList()->isEnabled());
            QCOMPARE(page->MeterButton()->text(), QStringLiteral("Disconnect"));
            QVERIFY(!page->MeterList()->isEnabled());
            QCOMPARE(walltune::IsSupportedModel(State(), 1 + round % 4), 1);  // the link really works

            QTest::mouseClick(page->DisconnectButton(), Qt::LeftButton);
            QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
            QCOMPARE(State().commConnected, 0);
            QCOMPARE(State().meterConnected, 0);
            QVERIFY(page->ConnectButton()->isVisible() && page->DisconnectButton()->isHidden());
            QVERIFY(page->PortList()->isEnabled());
            QCOMPARE(page->MeterButton()->text(), QStringLiteral("Connect"));
            QVERIFY(page->MeterList()->isEnabled());
            QVERIFY(!QApplication::overrideCursor());
        }
        QVERIFY(fx.Shown().isEmpty());
    }

    void testMeterNotFoundThenConnectedThenReleased() {
        const QString missing = QDir::tempPath() + QStringLiteral("/walltune-no-such-meter.sock");
        qputenv("WALLTUNE_METER_SOCKET", missing.toLocal8Bit());
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to connect the color meter.\nNo virtual meter at ") +
                                         missing + QStringLiteral(" (the socket does not exist).")});
        QCOMPARE(State().meterConnected, 0);
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Connect"));
        QVERIFY(page->MeterList()->isEnabled());
        QVERIFY(!QApplication::overrideCursor());  // the wait cursor ended

        qputenv("WALLTUNE_METER_SOCKET", QByteArray::fromStdString(socket));
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        QCOMPARE(fx.Shown().size(), 1);
        QCOMPARE(State().meterConnected, 1);
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Disconnect"));
        QVERIFY(!page->MeterList()->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QTest::mouseClick(page->ConnectButton(), Qt::LeftButton);
        guitest::SaveScreenshot(main, QStringLiteral("setting_connected"));

        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 0);
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Connect"));
        QVERIFY(page->MeterList()->isEnabled());
    }

    void testAMeterThatNeverAnswersSaysWhyUnderTheWaitCursor() {
        walltune::ScopedTimingScale timing(0.02);  // the connect bound of 5 s becomes 100 ms
        walltune::sim::MeterFaults silent;
        silent.noReply = true;
        fx.virtualWall.wall().Meter().SetFaults(silent);
        // The window's timers run while the meter is waited for, under the wait cursor.
        int ticks = 0, waitCursorTicks = 0;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            ++ticks;
            if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor) ++waitCursorTicks;
        });
        probe.start(1);
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        probe.stop();
        QCOMPARE(fx.Shown(), QStringList{QStringLiteral("ERROR : Failure to connect the color meter.\n"
                                                        "The meter did not answer within 5 s: check its USB cable.")});
        QVERIFY(ticks > 0);
        QCOMPARE(waitCursorTicks, ticks);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(State().meterConnected, 0);
        QCOMPARE(page->MeterButton()->text(), QStringLiteral("Connect"));
        // The meter answers again: Connect connects it.
        fx.virtualWall.wall().Meter().SetFaults({});
        QTest::mouseClick(page->MeterButton(), Qt::LeftButton);
        QCOMPARE(State().meterConnected, 1);
        QCOMPARE(fx.Shown().size(), 1);
    }

    void testMessagesOfDeviceWorkAreShownByTheWindowThread() {
        CMessageBoxMessages boxes;
        QStringList seen;
        bool onWindowThread = false;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen << box->text();
            onWindowThread = box->thread() == QCoreApplication::instance()->thread();
            if (box->icon() == QMessageBox::Question) box->button(QMessageBox::No)->click();
            else box->accept();
        });
        answerer.start(5);
        const Qt::HANDLE window = QThread::currentThreadId();
        Qt::HANDLE worker = nullptr;
        const bool answer = DeviceWork([&] {
            worker = QThread::currentThreadId();
            boxes.ShowMessage("ERROR : Failure to connect the monitor.");
            return boxes.AskYesNo("Continue with monitor 3?");
        });
        answerer.stop();
        QVERIFY(worker != window);
        QVERIFY(onWindowThread);
        QCOMPARE(seen, (QStringList{QStringLiteral("ERROR : Failure to connect the monitor."), QStringLiteral("Continue with monitor 3?")}));
        QVERIFY(!answer);
    }

    void testOperatorMessagesAreModalWarnings() {
        CMessageBoxMessages boxes;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            text = box->text();
            icon = box->icon();
            format = box->textFormat();
            box->accept();
        });
        boxes.ShowMessage("ERROR : Failure to open COMPORT");
        QCOMPARE(text, QStringLiteral("ERROR : Failure to open COMPORT"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(format, Qt::PlainText);  // whatever names the text holds

        // A question has Yes and No, Yes the default (Return answers it).
        for (const bool yes : {true, false}) {
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                QCOMPARE(box->icon(), QMessageBox::Question);
                QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
                QCOMPARE(box->textFormat(), Qt::PlainText);
                if (yes) {
                    guitest::SaveScreenshot(box, QStringLiteral("question_box"));
                    QTest::keyClick(box, Qt::Key_Return);
                } else {
                    box->button(QMessageBox::No)->click();
                }
            });
            QCOMPARE(boxes.AskYesNo("Continue with monitor 3?"), yes);
        }
    }

    void testDialogPlacementLabelsAndMarker() {
        Choose(page->ColorTempList(), 3);
        QTest::mouseClick(page->SetButton(), Qt::LeftButton);
        auto* dialog = qobject_cast<CCIExySettingDlg*>(Ui().customXyDialog.data());
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->size(), QSize(800, 450));
        QCOMPARE(dialog->geometry().center(), main->geometry().center());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("labelX"))->text(), QStringLiteral("0.285"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("labelY"))->text(), QStringLiteral("0.293"));
        QCOMPARE(dialog->Marker()->pos(), QPoint(159, 249));
        QCOMPARE(dialog->SliderX()->minimum(), 210);
        QCOMPARE(dialog->SliderX()->maximum(), 342);
        QCOMPARE(dialog->SliderY()->minimum(), 150);
        QCOMPARE(dialog->SliderY()->maximum(), 450);
        const QImage shot = guitest::SaveScreenshot(dialog, QStringLiteral("custom_xy_dialog"));
        QCOMPARE(guitest::PixelAt(shot, 790, 440), QColor(160, 160, 160));
        struct Case { int x, y; QPoint corner; };
        for (const Case& c : {Case{285, 293, {159, 249}}, Case{210, 150, {134, 298}}, Case{342, 450, {179, 196}}}) {
            QCOMPARE(CCIExySettingDlg::MarkerPosition(c.x, c.y), c.corner);
            dialog->SliderX()->setValue(c.x);
            dialog->SliderY()->setValue(c.y);
            QCOMPARE(dialog->Marker()->pos(), c.corner);
        }
    }

    void testMarkerCentreLiesOnTheDiagramsChromaticity() {
        // 70 + 344 x and 360 - 344 y, within 2 pixels of the marker's centre.
        for (int x = 210; x <= 342; x += 11) {
            for (int y = 150; y <= 450; y += 25) {
                const QPoint centre = CCIExySettingDlg::MarkerPosition(x, y) + QPoint(10, 10);
                QVERIFY(qAbs(centre.x() - (70 + 344 * x / 1000.0)) <= 2.0);
                QVERIFY(qAbs(centre.y() - (360 - 344 * y / 1000.0)) <= 2.0);
            }
        }
    }

    void testDialogClampsStepsAndStores() {
        // A stored point outside the ranges is shown clamped, and OK stores that.
        walltune::SetCustomWhitePoint(State(), 0.200, 0.470);
        CCIExySettingDlg* dialog = OpenDialog();
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("labelX"))->text(), QStringLiteral("0.210"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("labelY"))->text(), QStringLiteral("0.450"));
        // The steps stop at the ends.
        auto* xMinus = dialog->findChild<CFlatButton*>(QStringLiteral("xMinus"));
        auto* yPlus = dialog->findChild<CFlatButton*>(QStringLiteral("yPlus"));
        QTest::mouseClick(xMinus, Qt::LeftButton);
        QTest::mouseClick(yPlus, Qt::LeftButton);
        QCOMPARE(State().xyDialogX, 210);
        QCOMPARE(State().xyDialogY, 450);
        QTest::mouseClick(dialog->findChild<CFlatButton*>(QStringLiteral("xPlus")), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<CFlatButton*>(QStringLiteral("xPlus")), Qt::LeftButton);
        QCOMPARE(dialog->SliderX()->value(), 212);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("labelX"))->text(), QStringLiteral("0.212"));
        QTest::mouseClick(dialog->findChild<CFlatButton*>(QStringLiteral("ok")), Qt::LeftButton);
        QVERIFY(dialog->isHidden());
        QCOMPARE(State().targetXY[0], 0.212);
        QCOMPARE(State().targetXY[1], 0.450);
        QCOMPARE(State().colorTempX[3], 0.212);
        QCOMPARE(State().colorTempY[3], 0.450);

        // Cancel stores nothing, and the next Set starts from the confirmed point.
        dialog = OpenDialog();
        dialog->SliderX()->setValue(300);
        QTest::mouseClick(dialog->findChild<CFlatButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        QCOMPARE(State().targetXY[0], 0.212);
        dialog = OpenDialog();
        QCOMPARE(dialog->SliderX()->value(), 212);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("labelX"))->text(), QStringLiteral("0.212"));
    }

private:
    void OpenPage() {
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kSetting), Qt::LeftButton);
        page = main->SetupPage();
        QVERIFY(page);
    }
    void ReopenPage() {
        QTest::mouseClick(main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
        OpenPage();
    }
    CCIExySettingDlg* OpenDialog() {
        Choose(page->ColorTempList(), 3);
        QTest::mouseClick(page->SetButton(), Qt::LeftButton);
        return qobject_cast<CCIExySettingDlg*>(Ui().customXyDialog.data());
    }

    guitest::PageFixture fx{2, 2};
    const std::string& socket = fx.virtualWall.socket();
    guitest::RecordingMessages& messages = fx.messages;
    CWallTuneDlg*& main = fx.main;
    CSetupDlg* page = nullptr;
};

QTEST_MAIN(TestSetupPage)
#include "test_setup_page.moc"
