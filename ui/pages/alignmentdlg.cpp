#include "alignmentdlg.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include "app/app_state.h"
#include "app/process_display.h"
#include "app/result_log.h"
#include "display_link/display_commands.h"
#include "engine/calculate_correction.h"
#include "meter/meter_commands.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/wait_cursor.h"

using walltune::AppState;
using walltune::State;

namespace {

constexpr int kPatternSteps = walltune::kPatternSteps;  // 101
constexpr int kWhiteSteps = 99;                         // steps 99 and 100 are white

struct Column {
    const char* heading;
    int width;
};
constexpr Column kColumns[8] = {{"ID", 50},         {"Backlight", 80}, {"R Gain", 80}, {"G Gain", 80},
                                {"B Gain", 80},     {"Luminance", 120}, {"x", 120},    {"y", 120}};

void ShowMessage(const QString& text) { walltune::Messages().ShowMessage(text.toStdString()); }

std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}

}  // namespace

void BlockingPause(int productionMs) {
    QEventLoop loop;
    QTimer::singleShot(walltune::ScaledMs(productionMs), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

CAlignmentDlg::CAlignmentDlg(QWidget* parent) : CPageDlg(parent) {}

CAlignmentDlg::~CAlignmentDlg() { StopSeries(); }

bool CAlignmentDlg::OnInitDialog() {
    AppState& s = State();
    s.calMonitorId = 1;
    s.calAllMeasured = 0;
    s.verifyMonitorId = 1;

    execute_ = MakePushButton(this, QStringLiteral("Execute"), "execute", QRect(1064, 97, 120, 30));
    execute_->setEnabled(s.commConnected == 1 && s.meterConnected == 1);
    status_ = MakeStaticText(this, QString(), QRect(16, 16, 1168, 66), Qt::AlignHCenter, Ui().fontStatus,
                             kStaticTextColor, QColor(150, 150, 150));
    status_->setObjectName(QStringLiteral("status"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    save_ = MakePushButton(this, QStringLiteral("Save"), "save", QRect(935, 306, 120, 30));
    clear_ = MakePushButton(this, QStringLiteral("Clear"), "clear", QRect(1064, 306, 120, 30));
    MakeStaticText(this, QStringLiteral("Calibration Result"), QRect(16, 325, 500, 30), Qt::AlignLeft, Ui().fontStatic);

    outcome_ = new QCheckBox(this);
    outcome_->setObjectName(QStringLiteral("outcome"));
    outcome_->setGeometry(167, 325, 15, 15);
    QPalette boxPalette = outcome_->palette();
    boxPalette.setColor(QPalette::Window, QColor(160, 160, 160));
    boxPalette.setColor(QPalette::WindowText, kStaticTextColor);
    outcome_->setPalette(boxPalette);
    outcome_->setAutoFillBackground(true);
    outcome_->setChecked(s.verifyEnabled == 1);
    MakeStaticText(this, QStringLiteral("Outcome Measures "), QRect(185, 325, 150, 30), Qt::AlignLeft, Ui().fontStatic);

    list_ = new QTableWidget(this);
    list_->setObjectName(QStringLiteral("resultList"));
    list_->setFont(Ui().fontList);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(Ui().fontList).height() + 4);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setShowGrid(true);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setHighlightSections(false);
    QPalette listPalette = list_->palette();
    listPalette.setColor(QPalette::Text, Qt::black);
    list_->setPalette(listPalette);

    measureTimer_ = new QTimer(this);
    measureTimer_->setSingleShot(true);
    connect(measureTimer_, &QTimer::timeout, this, &CAlignmentDlg::OnMeasurementTick);
    outcomeTimer_ = new QTimer(this);
    outcomeTimer_->setSingleShot(true);
    connect(outcomeTimer_, &QTimer::timeout, this, &CAlignmentDlg::OnOutcomeTick);

    connect(execute_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedExecute);
    connect(outcome_, &QCheckBox::clicked, this, &CAlignmentDlg::OnBnClickedOutcome);
    connect(clear_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedClear);
    connect(save_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedSave);

    SetStatus(Prompt(1));
    RefreshResultList(s.verifyEnabled);
    return true;
}

QString CAlignmentDlg::StatusText() const { return status_->text(); }

void CAlignmentDlg::SetStatus(const QString& text) {
    status_->setText(text);
    status_->repaint();
}

QString CAlignmentDlg::Prompt(int id) const {
    return QStringLiteral("Put the sensor on monitor: ID %1, and then click the Execute button.").arg(id);
}

QString CAlignmentDlg::OutcomePrompt(int id) const {
    return QStringLiteral("(Outcome Measures) Put the sensor on monitor: ID %1, and then click the Execute button.").arg(id);
}

void CAlignmentDlg::BuildPatternColours() {
    AppState& s = State();
    for (int step = 0; step < kPatternSteps; ++step) {
        std::uint32_t colour = Rgb(255, 255, 255);
        if (step < kWhiteSteps) {
            const int level = static_cast<int>(walltune::kGrayLevels[static_cast<std::size_t>(step % 33)]) % 256;
            const int channel = step / 33;
            colour = Rgb(channel == 0 ? level : 0, channel == 1 ? level : 0, channel == 2 ? level : 0);
        }
        s.calPatternColors[static_cast<std::size_t>(step)] = colour;
    }
}

void CAlignmentDlg::OpenPatternWindow(std::uint32_t colour) {
    ClosePatternWindow();
    pattern_ = new CPatternDlg(this);
    Ui().calPatternWindow = pattern_.data();
    execute_->setEnabled(false);
    pattern_->SetColour(colour);
    pattern_->ShowFullScreen();
}

void CAlignmentDlg::ClosePatternWindow() {
    delete pattern_.data();  // shows the cursor again
}

void CAlignmentDlg::StopSeries() {
    if (measureTimer_) measureTimer_->stop();
    if (outcomeTimer_) outcomeTimer_->stop();
    ClosePatternWindow();
}

void CAlignmentDlg::closeEvent(QCloseEvent* event) {
    StopSeries();
    CPageDlg::closeEvent(event);
}

void CAlignmentDlg::OnBnClickedExecute() {
    AppState& s = State();
    {
        WaitCursor wait;
        s.meterConnected = 0;
        if (walltune::ConnectColorMeter(s, walltune::Messages()) != 1) return;
        s.meterConnected = 1;
        if (walltune::IsSupportedModel(s, s.calMonitorId) != 1) {
            ShowMessage(QStringLiteral("ERROR : Failure to connect the monitor."));
            return;
        }
    }
    if (s.calAllMeasured == 1) {
        if (s.verifyEnabled == 1) outcomeTimer_->start(walltune::ScaledMs(CalibrationTiming::kOutcomeStartMs));
        return;
    }
    s.calResults.fill(walltune::CalResult{});
    {
        WaitCursor wait;
        if (walltune::SetCorrectionActive(s, s.calMonitorId, 0) != 1) {
            ShowMessage(QStringLiteral("ERROR : Failure to connect the monitor."));
            return;
        }
        walltune::AdjustBacklight(s, s.calMonitorId, 100);
        walltune::SetLocalDimming(s, s.calMonitorId, 0);
    }
    BuildPatternColours();
    OpenPatternWindow(s.calPatternColors[0]);
    s.calStep = 0;
    measureTimer_->start(walltune::ScaledMs(CalibrationTiming::kFirstReadingMs));
}

void CAlignmentDlg::OnMeasurementTick() {
    measureTimer_->stop();
    AppState& s = State();
    const int step = s.calStep;
    float X = 0, Y = 0, Z = 0;
    if (walltune::ReadMeterXYZ(s, walltune::Messages(), &X, &Y, &Z) != 1) {
        ClosePatternWindow();
        ShowMessage(QStringLiteral("ERROR : X-rite i1D3 read error!"));
        s.meterConnected = 0;
        SetStatus(QStringLiteral("Measurement Failure"));
        return;
    }
    const double reading[3] = {X, Y, Z};
    for (int k = 0; k < 3; ++k) {
        if (step < kWhiteSteps) s.rampXYZ[step / 33][k][step % 33] = reading[k];
        else s.whiteXYZ[k][step - kWhiteSteps] = reading[k];
    }
    s.calStep = step + 1;
    const int next = s.calStep;
    if (next < kWhiteSteps) {
        measureTimer_->start(walltune::ScaledMs(CalibrationTiming::kRampStepMs));
    } else if (next == kWhiteSteps) {
        measureTimer_->start(walltune::ScaledMs(CalibrationTiming::kWhiteSettleMs));
    } else if (next == kWhiteSteps + 1) {
        walltune::AdjustBacklight(s, s.calMonitorId, 1);
        measureTimer_->start(walltune::ScaledMs(CalibrationTiming::kWhiteSettleMs));
    }
    if (next < kPatternSteps) {
        if (pattern_) pattern_->SetColour(s.calPatternColors[static_cast<std::size_t>(next)]);
        return;
    }

    // The display's last reading: give it back its normal state.
    ClosePatternWindow();
    {
        WaitCursor wait;
        walltune::AdjustBacklight(s, s.calMonitorId, 100);
        walltune::SetCorrectionActive(s, s.calMonitorId, 1);
        walltune::SetLocalDimming(s, s.calMonitorId, 1);
    }
    if (s.calMonitorId < s.monitorCount) {
        SetStatus(Prompt(s.calMonitorId + 1));
    } else {
        s.calAllMeasured = 1;
        SetStatus(QStringLiteral("Processing"));
    }
    ProcessDisplay();
}

void CAlignmentDlg::ProcessDisplay() {
    AppState& s = State();
    int result;
    {
        WaitCursor wait;
        setEnabled(false);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        result = walltune::ProcessDisplayMeasurements(s);
        setEnabled(true);
    }
    execute_->setEnabled(true);
    if (result != walltune::kEngineDone) {
        // Nothing was filed: measure the same display again.
        s.calAllMeasured = 0;
        SetStatus(Prompt(s.calMonitorId));
        ShowMessage(result == walltune::kEngineUnusableReadings
                        ? QStringLiteral("ERROR : Unusable measurement on monitor ID %1. Check the sensor and measure it again.")
                              .arg(s.calMonitorId)
                        : QStringLiteral("ERROR : Not enough memory to process monitor ID %1.").arg(s.calMonitorId));
        return;
    }
    if (s.calAllMeasured == 1) Transmit();
    else ++s.calMonitorId;
}

void CAlignmentDlg::Transmit() {
    AppState& s = State();
    s.calMonitorId = 1;
    SetStatus(QStringLiteral("Transmitting data to monitors."));
    QVector<int> failed;
    bool ok;
    {
        WaitCursor wait;
        setEnabled(false);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ok = TransmitResults(&failed);
        if (ok) ApplyBacklights();
        setEnabled(true);
    }
    if (!ok) {
        QStringList ids;
        for (int id : failed) ids << QString::number(id);
        ShowMessage(QStringLiteral("ERROR : Failure to transmit data.\nMonitor ID: %1").arg(ids.join(QStringLiteral(", "))));
        SetStatus(QStringLiteral("Calibration Failure"));
        execute_->setEnabled(false);
        return;
    }
    if (s.verifyEnabled == 1) {
        SetStatus(OutcomePrompt(1));
    } else {
        SetStatus(QStringLiteral("Calibration Completed"));
        RefreshResultList(s.verifyEnabled);
        execute_->setEnabled(false);
    }
    if (s.monitorCount == 1) OnBnClickedExecute();
}

bool CAlignmentDlg::TransmitResults(QVector<int>* failed) {
    AppState& s = State();
    const walltune::EngineParams& p = s.engineParams;
    execute_->setEnabled(false);
    const int selector = walltune::kGammaTableCodes[static_cast<std::size_t>((s.gammaIndex & 0xFF) % walltune::kGammaCount)];
    const std::size_t lutBlock = static_cast<std::size_t>(p.curveCount) * 3 * static_cast<std::size_t>(p.lutSize);
    bool everyDisplay = true;
    for (int id = 1; id <= s.monitorCount; ++id) {
        const int* tables = s.engineLut.data() + static_cast<std::size_t>(id - 1) * lutBlock;
        bool ok = true;
        const char channels[3] = {'R', 'G', 'B'};
        for (int c = 0; c < 3 && ok; ++c) {
            ok = walltune::UploadCorrectionTable(s, id, selector, channels[c], tables + c * p.lutSize, p.lutSize) == 1;
        }
        if (ok) {
            walltune::SetCorrectionActive(s, id, 1);
            walltune::SetLocalDimming(s, id, 1);
            walltune::SetGamma(s, id, (s.gammaIndex & 0xFF) + 1);
            ok = walltune::SetAdjustMode(s, id, 1) == 1;
        }
        if (ok) {
            const std::size_t g = static_cast<std::size_t>(id - 1) * 3 * static_cast<std::size_t>(p.whitePointCount);
            const auto nW = static_cast<std::size_t>(p.whitePointCount);
            const auto r = static_cast<std::uint8_t>(s.engineGains[g] & 0xFF);
            const auto gr = static_cast<std::uint8_t>(s.engineGains[g + nW] & 0xFF);
            const auto b = static_cast<std::uint8_t>(s.engineGains[g + 2 * nW] & 0xFF);
            walltune::SetColorTemperature(s, id, s.colorTempCodes[s.colorTempIndex]);
            walltune::SetRGBGain(s, id, r, gr, b);
            walltune::SetAdjustMode(s, id, 0);
            walltune::CalResult& record = s.calResults[static_cast<std::size_t>(id - 1)];
            record.rGain = r;
            record.gGain = gr;
            record.bGain = b;
        } else {
            everyDisplay = false;
            if (failed) failed->push_back(id);
        }
    }
    execute_->setEnabled(true);
    return everyDisplay;
}

int CAlignmentDlg::BacklightFor(int id, double target) {
    const AppState& s = State();
    const auto i = static_cast<std::size_t>(id - 1);
    const double ymax = s.whiteYFull[i], ymin = s.whiteYLow[i], peak = s.correctedPeakY[i];
    if (target == s.reachablePeakY[i]) return 100;
    if (ymax - ymin == 0.0 || peak == 0.0) return 100;
    const double v = std::floor(99.0 * (ymax * target / peak - ymin) / (ymax - ymin) + 0.5);
    if (!std::isfinite(v)) return 100;
    return static_cast<int>(std::clamp(v, 0.0, 100.0));
}

void CAlignmentDlg::ApplyBacklights() {
    AppState& s = State();
    double target;
    if (s.luminanceIndex != 0) {
        target = s.targetLuminance;
    } else {
        target = s.reachablePeakY[0];
        for (int id = 2; id <= s.monitorCount; ++id) target = std::min(target, s.reachablePeakY[static_cast<std::size_t>(id - 1)]);
    }
    for (int id = 1; id <= s.monitorCount; ++id) {
        const int v = BacklightFor(id, target);
        walltune::SetBacklight(s, id, v);
        s.calResults[static_cast<std::size_t>(id - 1)].backlight = static_cast<std::uint8_t>(v);
        if (id < s.monitorCount) BlockingPause(CalibrationTiming::kBacklightPauseMs);
    }
}

void CAlignmentDlg::OnOutcomeTick() {
    outcomeTimer_->stop();
    AppState& s = State();
    MeasureOutcome();
    RefreshResultList(s.verifyEnabled);
    if (s.verifyMonitorId < s.monitorCount) {
        ++s.verifyMonitorId;
        SetStatus(OutcomePrompt(s.verifyMonitorId));
        execute_->setEnabled(true);
    } else {
        s.verifyMonitorId = 0;
        SetStatus(QStringLiteral("Calibration Completed"));
    }
}

void CAlignmentDlg::MeasureOutcome() {
    AppState& s = State();
    const int id = s.verifyMonitorId;
    walltune::SetLocalDimming(s, id, 0);
    OpenPatternWindow(Rgb(255, 255, 255));
    BlockingPause(CalibrationTiming::kOutcomeSettleMs);
    walltune::CalResult& record = s.calResults[static_cast<std::size_t>(id - 1)];
    float Y = 0, x = 0, y = 0;
    if (walltune::ReadMeterYxy(s, walltune::Messages(), &Y, &x, &y) == 1) {
        record.luminance = Y;
        record.x = x;
        record.y = y;
    }
    walltune::SetLocalDimming(s, id, 1);
    ClosePatternWindow();
}

void CAlignmentDlg::RefreshResultList(int withMeasured) {
    const AppState& s = State();
    const int columns = withMeasured == 1 ? 8 : 5;
    list_->setGeometry(16, 350, 1168, 125);
    list_->clear();
    list_->setColumnCount(columns);
    QStringList headings;
    for (int c = 0; c < columns; ++c) headings << QString::fromLatin1(kColumns[c].heading);
    list_->setHorizontalHeaderLabels(headings);
    for (int c = 0; c < columns; ++c) list_->setColumnWidth(c, kColumns[c].width);
    list_->setRowCount(s.monitorCount);
    for (int id = 1; id <= s.monitorCount; ++id) {
        const walltune::CalResult& r = s.calResults[static_cast<std::size_t>(id - 1)];
        QStringList cells = {QString::asprintf("%d", id), QString::asprintf("%3d", r.backlight),
                             QString::asprintf("%3d ", r.rGain), QString::asprintf("%3d", r.gGain),
                             QString::asprintf(" %3d", r.bGain)};
        if (withMeasured == 1) {
            cells << QString::asprintf("%7.2f", static_cast<double>(r.luminance))
                  << QString::asprintf("%.4f", static_cast<double>(r.x))
                  << QString::asprintf("%.4f", static_cast<double>(r.y));
        }
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            if (c == 0) item->setData(Qt::UserRole, id - 1);
            list_->setItem(id - 1, c, item);
        }
    }
}

void CAlignmentDlg::OnBnClickedOutcome() {
    AppState& s = State();
    s.verifyEnabled = outcome_->isChecked() ? 1 : 0;
    RefreshResultList(s.verifyEnabled);
}

void CAlignmentDlg::OnBnClickedClear() {
    AppState& s = State();
    s.calResults.fill(walltune::CalResult{});
    RefreshResultList(s.verifyEnabled);
    DropPressedLook(clear_);
}

QString CAlignmentDlg::ChooseLogFile() {
    QFileDialog dialog(this, QStringLiteral("Save"));
    dialog.setObjectName(QStringLiteral("saveLogDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QString::fromLatin1(walltune::kResultLogName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

void CAlignmentDlg::OnBnClickedSave() {
    const QString path = ChooseLogFile();
    if (!path.isEmpty()) {
        const AppState& s = State();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string report = walltune::FormatResultReport(s, s.verifyEnabled == 1, local);
        if (!QFileInfo::exists(path) || !walltune::AppendToExistingFile(QFile::encodeName(path).toStdString(), report)) {
            ShowMessage(QStringLiteral("ERROR : Failure to write the opened file."));
        }
    }
    DropPressedLook(save_);
}
