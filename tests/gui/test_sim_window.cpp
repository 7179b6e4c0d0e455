// The virtual wall's window with several meters: every sensor on its tile
// with its meter's serial number, and a click on a blinking display puts a
// meter there that is not yet on one.

#include <QTest>

#include "display_link/display_protocol.h"
#include "gui_testing.h"
#include "sim/virtual_wall.h"
#include "sim/wall_window.h"

class TestSimWindow : public QObject {
    Q_OBJECT
private slots:
    void testEverySensorIsShownWithItsSerialAndAClickPlacesAFreeMeter() {
        walltune::sim::VirtualWall wall(3, 3, 0, 29, std::nullopt);
        wall.SetMeterCount(3);
        wall.SetMeterSensor(0, 1);
        wall.SetMeterSensor(1, 5);
        wall.SetMeterSensor(2, 5);
        WallWindow window(wall);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shot = guitest::SaveScreenshot(&window, QStringLiteral("sim_three_sensors"));
        QVERIFY(!shot.isNull());
        // A sensor's disc shows the screen's colour (black here) at the
        // tile's centre, on tiles 1 and 5 and not on 9.
        auto ringed = [&](int id) { return shot.pixelColor(window.TileRect(id).center()).lightness() < 40; };
        QVERIFY(ringed(1));
        QVERIFY(ringed(5));
        QVERIFY(!ringed(9));

        // Displays 7 and 8 blink: a click on 7 puts the meter on 1 there
        // (the first not on a blinking display), one on 8 the next.
        for (int id : {7, 8}) {
            std::vector<std::uint8_t> frame{6, static_cast<std::uint8_t>(id), walltune::kOpExtended, walltune::kExtCommand,
                                            walltune::kExtAdjustBacklight, 30, 0};
            frame.back() = walltune::sim::FrameCheck(frame);
            wall.Chain().HandleFrame(frame);
        }
        QCOMPARE(wall.SignallingDisplays(), (std::vector<int>{7, 8}));
        QTest::mouseClick(&window, Qt::LeftButton, {}, window.TileRect(7).center());
        QCOMPARE(wall.MeterSensor(0), 7);
        QTest::mouseClick(&window, Qt::LeftButton, {}, window.TileRect(7).center());
        QCOMPARE(wall.MeterSensor(1), 5);  // one is there already
        QTest::mouseClick(&window, Qt::LeftButton, {}, window.TileRect(8).center());
        QCOMPARE(wall.MeterSensor(1), 8);
        QCOMPARE(wall.MeterSensor(2), 5);
    }
};

QTEST_MAIN(TestSimWindow)
#include "test_sim_window.moc"
