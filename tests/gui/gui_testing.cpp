#include "gui_testing.h"

#include <QComboBox>
#include <QDir>
#include <QWidget>

#include <QCoreApplication>
#include <QTest>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "meter/meter_commands.h"
#include "platform/timing.h"
#include "tests/support/own_temp_folder.h"
#include "ui/flat_button.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/walltunedlg.h"

namespace guitest {

void FreshStart() {
    walltune::State().Reset();
    Ui().patternScreen.clear();
    CreateFonts(Ui());
}

// The grabbed image is returned whether or not the file could be written. Without
// WALLTUNE_SCREENSHOT_DIR the folder is relative, so a test that changes the current directory
// also moves its screenshots.
QImage SaveScreenshot(QWidget* widget, const QString& name) {
    QString dir = qEnvironmentVariable("WALLTUNE_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral("screenshots");
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// Setting the index in code does not emit activated(), which Qt keeps for the user's own choice,
// so it is emitted by hand.
void Choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

QColor PixelAt(const QImage& image, int x, int y) {
    return QColor(image.pixelColor(x, y).rgb());
}

namespace {
// Made before the test's main(): every GUI test process works in a
// temporary folder of its own.
const testsupport::OwnTempFolder kOwnFolder;
// The GUI tests run in real time, on the steady clock, with the run's waits
// shrunk by each test's timing scale. A reply on the line or from the meter
// may take a fifth of its production bound: a loaded machine never misses
// one, and a silent display still costs only a moment.
const walltune::ScopedTimeoutScale kTimeouts{0.2};
}  // namespace

InProcessWall::InProcessWall(int columns, int rows, int modelGroup, unsigned seed, int meters)
    : socket_(QDir::tempPath().toStdString() + "/walltune-gui-test-" + std::to_string(QCoreApplication::applicationPid()) + ".sock"),
      wall_(std::make_unique<walltune::sim::VirtualWall>(columns, rows, modelGroup, seed, std::nullopt)) {
    if (meters > 1) {
        meterDir_ = QDir::tempPath().toStdString() + "/walltune-gui-test-" + std::to_string(QCoreApplication::applicationPid()) + ".meters";
        QDir().mkpath(QString::fromStdString(meterDir_));
        socket_ = meterDir_ + "/meter.sock";
        wall_->SetMeterCount(meters);
    }
}

InProcessWall::~InProcessWall() {
    // rmdir() removes only an empty folder, so the wall is stopped first.
    wall_->Stop();
    if (!meterDir_.empty()) QDir().rmdir(QString::fromStdString(meterDir_));
}

bool InProcessWall::Start() {
    std::string error;
    return wall_->Start(socket_, &error);
}

void InProcessWall::PointAppAtIt() const {
    qputenv("WALLTUNE_COM1", QByteArray::fromStdString(wall_->SerialPath()));
    qputenv("WALLTUNE_METER_SOCKET", QByteArray::fromStdString(wall_->SocketPaths()));
    qunsetenv("WALLTUNE_I1D3_KEY");
}

void InProcessWall::ReadThePatternWindow() {
    // The colour is unpacked lowest byte first: 0x336699 becomes {153, 102, 51}.
    wall_->SetScreenSource([] {
        const std::uint32_t c = CPatternDlg::ShownColour();
        return std::array<int, 3>{static_cast<int>(c & 0xFF), static_cast<int>(c >> 8 & 0xFF),
                                  static_cast<int>(c >> 16 & 0xFF)};
    });
}

// Each display is replaced by a fresh state that keeps only its ID and model group. The model name
// is derived from the group again, which undoes a name that a test has changed.
void InProcessWall::PowerCycle() {
    for (int id = 1; id <= wall_->Count(); ++id) {
        wall_->Chain().WithDisplay(id, [](walltune::sim::VirtualDisplayState& d) {
            walltune::sim::VirtualDisplayState fresh;
            fresh.id = d.id;
            fresh.modelGroup = d.modelGroup;
            fresh.modelName = walltune::sim::DefaultModelName(d.modelGroup);
            d = fresh;
        });
    }
    // These settings belong to the wall and the meter, not to a display's state, so they are reset
    // one by one.
    wall_->Meter().SetFaults({});
    wall_->SetOperator({});
    wall_->SetResponseMs(0);
    for (int id = 1; id <= wall_->Count(); ++id) wall_->SetUnresponsive(id, false);
    wall_->SetFollow(true);
}

bool PageFixture::StartWall() { return virtualWall.Start(); }

bool PageFixture::StartWallUnderThePatterns() {
    if (!StartWall()) return false;
    virtualWall.ReadThePatternWindow();
    return true;
}

bool PageFixture::FreshOnMain(int columns, int rows) {
    Fresh();
    return ReadyToCalibrate(columns, rows) && ShowMain();
}

namespace {

// A machine with no serial ports of its own: the port list is COM1 ...
// COM18 whatever the test machine has.
class NoMachinePorts : public walltune::TtySource {
    std::vector<walltune::TtyRecord> Records() override { return {}; }
};

}  // namespace

void PageFixture::Fresh() {
    FreshStart();
    walltune::SetTtySource(std::make_unique<NoMachinePorts>());
    walltune::SetMessages(&messages);
    messages.shown.clear();
    messages.asked.clear();
    messages.answer = false;
    // Every test keeps its runs in a database of its own.
    dataDir = std::make_unique<QTemporaryDir>();
    // The assignment above has already deleted the previous test's folder, since QTemporaryDir
    // removes it when destroyed.
    qputenv("WALLTUNE_DATA_DIR", dataDir->path().toLocal8Bit());
    virtualWall.PointAppAtIt();
    virtualWall.PowerCycle();
}

bool PageFixture::ReadyToCalibrate(int columns, int rows) {
    auto& s = walltune::State();
    if (walltune::Connect(s, 0, messages) != 1 || walltune::ConnectMeter(s, messages) != 1) return false;
    s.meterConnected = 1;
    walltune::SetWallSize(s, columns, rows);
    walltune::SelectGamma(s, 1);      // 2.4
    walltune::SelectColorTemp(s, 2);  // WARM
    // The operator clicks Execute for each display; tests of the hands-free
    // run tick the box themselves.
    s.handsFreeEnabled = 0;
    return true;
}

bool PageFixture::ShowMain() {
    main = new CWallTuneDlg(walltune::State(), messages);
    main->show();
    return QTest::qWaitForWindowExposed(main);
}

// The window goes before the line closes, as it works on the state that holds the link. Deleting a
// null window does nothing, so this also suits a test that failed before ShowMain().
void PageFixture::Cleanup() {
    delete main;
    main = nullptr;
    walltune::DisconnectDisplayLink(walltune::State());
    walltune::SetMessages(nullptr);
}

CAlignmentDlg* PageFixture::OpenCalibrationPage() {
    QTest::mouseClick(main->PageButton(CWallTuneDlg::kCalibration), Qt::LeftButton);
    return main->CalibrationPage();
}

QStringList PageFixture::Shown() const {
    QStringList list;
    for (const std::string& text : messages.shown) list << QString::fromStdString(text);
    return list;
}

}  // namespace guitest
