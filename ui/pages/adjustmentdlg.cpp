#include "adjustmentdlg.h"

#include <ctime>

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include "app/app_state.h"
#include "app/gray_log.h"
#include "display_link/display_commands.h"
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

const QColor kPurple(85, 31, 137);
const QColor kGrey(160, 160, 160);

struct Row {
    const char* name;
    int y;        // label row
    int maximum;  // slider range
};
constexpr Row kRows[4] = {{"Backlight", 370, 100}, {"R Gain", 400, 255}, {"G Gain", 430, 255}, {"B Gain", 460, 255}};

void ShowMessage(const char* text) { walltune::Messages().ShowMessage(text); }

QString Three(int v) { return QString::asprintf("%3d", v); }

}  // namespace

CAdjustmentDlg::CAdjustmentDlg(QWidget* parent) : CPageDlg(parent) {}

CAdjustmentDlg::~CAdjustmentDlg() {
    if (spotTimer_) spotTimer_->stop();
    if (grayTimer_) grayTimer_->stop();
    delete whitePatch_.data();
    EndGraySeries();
}

unsigned char& CAdjustmentDlg::PageValue(Value v) {
    AppState& s = State();
    switch (v) {
    case kBacklight: return s.adjBacklight;
    case kRed: return s.adjRGain;
    case kGreen: return s.adjGGain;
    case kBlue: return s.adjBGain;
    }
    return s.adjBacklight;
}

bool CAdjustmentDlg::OnInitDialog() {
    AppState& s = State();
    s.adjValuesValid = 0;
    s.adjBacklight = s.adjRGain = s.adjGGain = s.adjBGain = 0;

    // Spot readings (left column).
    MakeStaticText(this, QStringLiteral("Color Measurement"), QRect(16, 35, 300, 30), Qt::AlignLeft, Ui().fontStatic);
    measure_ = MakePushButton(this, QStringLiteral("Measure"), "measure", QRect(26, 75, 204, 30));
    stop_ = MakePushButton(this, QStringLiteral("Stop"), "stop", QRect(26, 75, 204, 30));
    stop_->hide();
    const char* names[3] = {"Lv", "x", "y"};
    for (int i = 0; i < 3; ++i) {
        const int y = 120 + 45 * i;
        MakeStaticText(this, QString::fromLatin1(names[i]), QRect(26, y, 30, 30), Qt::AlignLeft, Ui().fontStatic);
        readings_[i] = MakeStaticText(this, QStringLiteral(" "), QRect(50, y, 180, 30), Qt::AlignLeft, Ui().fontStatic,
                                      kPurple, Qt::white);
        readings_[i]->setObjectName(QStringLiteral("reading%1").arg(i));
    }

    // Local dimming and the hidden grayscale series (right column).
    dimmingOn_ = MakePushButton(this, QString(), "dimmingOn", QRect(960, 75, 204, 30));
    dimmingOff_ = MakePushButton(this, QString(), "dimmingOff", QRect(960, 120, 204, 30));
    grayscale_ = MakePushButton(this, QStringLiteral("Grayscale Measures"), "grayscale", QRect(960, 165, 204, 30));
    grayscale_->hide();
    UpdateDimmingCaptions();

    // Manual adjustment.
    MakeStaticText(this, QStringLiteral("Manual Adjustment"), QRect(16, 300, 300, 30), Qt::AlignLeft, Ui().fontStatic);
    MakeStaticText(this, QStringLiteral("Monitor ID"), QRect(26, 340, 300, 30), Qt::AlignLeft, Ui().fontStatic);
    monitorList_ = new QComboBox(this);
    monitorList_->setObjectName(QStringLiteral("monitorList"));
    monitorList_->setGeometry(26, 370, 204, 30);
    monitorList_->setFont(Ui().fontCombo);
    monitorList_->setMaxVisibleItems(16);
    for (int id = 1; id <= s.monitorCount; ++id) monitorList_->addItem(QStringLiteral("%1").arg(id));
    monitorList_->setCurrentIndex(s.adjMonitorId <= s.monitorCount ? s.adjMonitorId - 1 : -1);
    monitorList_->setEnabled(true);
    get_ = MakePushButton(this, QStringLiteral("Get"), "get", QRect(26, 410, 204, 30));
    setDefault_ = MakePushButton(this, QStringLiteral("Set Default"), "setDefault", QRect(26, 450, 204, 30));
    setDefault_->setEnabled(false);

    const char* minusNames[4] = {"backlightMinus", "redMinus", "greenMinus", "blueMinus"};
    const char* plusNames[4] = {"backlightPlus", "redPlus", "greenPlus", "bluePlus"};
    for (int v = 0; v < 4; ++v) {
        const Row& row = kRows[v];
        MakeStaticText(this, QString::fromLatin1(row.name), QRect(400, row.y, 70, 30), Qt::AlignLeft, Ui().fontStatic);
        valueLabels_[v] = MakeStaticText(this, Three(PageValue(static_cast<Value>(v))), QRect(470, row.y, 35, 30),
                                         Qt::AlignLeft, Ui().fontStatic, kPurple, kGrey);
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QString::fromLatin1(row.name).toLower().remove(' ') + QStringLiteral("Slider"));
        slider->setGeometry(530, row.y - 5, 620, 32);
        QPalette pal = slider->palette();
        pal.setColor(QPalette::Window, kGrey);
        slider->setPalette(pal);
        slider->setAutoFillBackground(true);
        slider->setRange(0, row.maximum);
        slider->setEnabled(false);
        slider->setValue(PageValue(static_cast<Value>(v)));
        sliders_[v] = slider;
        minus_[v] = MakeSmallButton(this, QStringLiteral("-"), QString::fromLatin1(minusNames[v]), QRect(515, row.y - 4, 20, 20));
        plus_[v] = MakeSmallButton(this, QStringLiteral("+"), QString::fromLatin1(plusNames[v]), QRect(1145, row.y - 4, 20, 20));
        minus_[v]->setEnabled(false);
        plus_[v]->setEnabled(false);
        const auto which = static_cast<Value>(v);
        connect(slider, &QSlider::valueChanged, this, [this, which] { OnSliderChanged(which); });
        connect(minus_[v], &QPushButton::clicked, this, [this, which] { OnStep(which, -1); });
        connect(plus_[v], &QPushButton::clicked, this, [this, which] { OnStep(which, +1); });
    }

    spotTimer_ = new QTimer(this);
    spotTimer_->setSingleShot(true);
    connect(spotTimer_, &QTimer::timeout, this, &CAdjustmentDlg::OnSpotTick);
    grayTimer_ = new QTimer(this);
    grayTimer_->setSingleShot(true);
    connect(grayTimer_, &QTimer::timeout, this, &CAdjustmentDlg::OnGrayTick);

    connect(monitorList_, &QComboBox::activated, this, &CAdjustmentDlg::OnSelchangeMonitor);
    connect(get_, &QPushButton::clicked, this, &CAdjustmentDlg::OnBnClickedGet);
    connect(setDefault_, &QPushButton::clicked, this, &CAdjustmentDlg::OnBnClickedSetDefault);
    connect(dimmingOn_, &QPushButton::clicked, this, [this] { OnBnClickedLocalDimming(1); });
    connect(dimmingOff_, &QPushButton::clicked, this, [this] { OnBnClickedLocalDimming(0); });
    connect(measure_, &QPushButton::clicked, this, &CAdjustmentDlg::OnBnClickedMeasure);
    connect(stop_, &QPushButton::clicked, this, &CAdjustmentDlg::OnBnClickedStop);
    connect(grayscale_, &QPushButton::clicked, this, &CAdjustmentDlg::OnBnClickedGrayscale);
    return true;
}

void CAdjustmentDlg::UpdateDimmingCaptions() {
    const int id = State().adjMonitorId;
    dimmingOn_->setText(QStringLiteral("Local Dimming ON: ID %1").arg(id));
    dimmingOff_->setText(QStringLiteral("Local Dimming OFF: ID %1").arg(id));
}

void CAdjustmentDlg::SetAdjustControlsEnabled(bool enabled) {
    for (int v = 0; v < 4; ++v) {
        sliders_[v]->setEnabled(enabled);
        minus_[v]->setEnabled(enabled);
        plus_[v]->setEnabled(enabled);
    }
}

void CAdjustmentDlg::ZeroValues() {
    // Values first, then the sliders: a slider at its page value sends nothing.
    for (int v = 0; v < 4; ++v) PageValue(static_cast<Value>(v)) = 0;
    for (int v = 0; v < 4; ++v) sliders_[v]->setValue(0);
}

void CAdjustmentDlg::OnSelchangeMonitor(int index) {
    AppState& s = State();
    s.adjMonitorId = static_cast<unsigned char>(index + 1);
    if (s.adjMonitorId == 200 && s.adjBacklight == 17 && s.adjRGain == 250 && s.adjGGain == 3 && s.adjBGain == 140) {
        grayscale_->show();
        SetAdjustControlsEnabled(false);
        return;
    }
    ZeroValues();
    SetAdjustControlsEnabled(false);
    setDefault_->setEnabled(false);
    s.adjValuesValid = 0;
    UpdateDimmingCaptions();
}

void CAdjustmentDlg::OnBnClickedGet() {
    DropPressedLook(get_);
    AppState& s = State();
    const int id = s.adjMonitorId;
    WaitCursor wait;
    if (walltune::IsSupportedModel(s, id) != 1 || walltune::SetAdjustMode(s, id, 1) == 0) {
        ZeroValues();
        SetAdjustControlsEnabled(false);
        setDefault_->setEnabled(false);
        s.adjValuesValid = 0;
        ShowMessage("ERROR : Failure to connect the monitor.");
        return;
    }
    walltune::SetColorTemperature(s, id, s.colorTempCodes[s.colorTempIndex]);
    std::uint8_t r = 0, g = 0, b = 0, ro = 0, go = 0, bo = 0;
    if (walltune::GetRGBGain(s, id, &r, &g, &b, &ro, &go, &bo) == 1) {
        s.adjRGain = r;
        s.adjGGain = g;
        s.adjBGain = b;
    }
    std::uint8_t backlight = 0;
    if (walltune::GetBacklight(s, id, &backlight) == 1) s.adjBacklight = backlight;
    if (s.adjBacklight != sliders_[kBacklight]->value()) walltune::AdjustBacklight(s, id, s.adjBacklight);
    if (s.adjRGain != sliders_[kRed]->value() || s.adjGGain != sliders_[kGreen]->value() ||
        s.adjBGain != sliders_[kBlue]->value()) {
        walltune::AdjustRGBGain(s, id, s.adjRGain, s.adjGGain, s.adjBGain);
    }
    walltune::SetAdjustMode(s, id, 0);
    walltune::SetGamma(s, id, (s.gammaIndex & 0xFF) + 1);
    for (int v = 0; v < 4; ++v) sliders_[v]->setValue(PageValue(static_cast<Value>(v)));
    SetAdjustControlsEnabled(true);
    setDefault_->setEnabled(true);
    s.adjValuesValid = 1;
}

void CAdjustmentDlg::OnBnClickedSetDefault() {
    DropPressedLook(setDefault_);
    AppState& s = State();
    const int id = s.adjMonitorId;
    WaitCursor wait;
    if (walltune::IsSupportedModel(s, id) != 1) {
        ShowMessage("ERROR : Failure to connect the monitor.");
        return;
    }
    if (walltune::SetAdjustMode(s, id, 1) == 1) {
        walltune::SetBacklight(s, id, s.adjBacklight);
        walltune::SetRGBGain(s, id, s.adjRGain, s.adjGGain, s.adjBGain);
        walltune::SetAdjustMode(s, id, 0);
    } else {
        ShowMessage("ERROR : Failure to connect the monitor.");
    }
}

void CAdjustmentDlg::SendValue(Value which) {
    AppState& s = State();
    if (which == kBacklight) walltune::AdjustBacklight(s, s.adjMonitorId, s.adjBacklight);
    else walltune::AdjustRGBGain(s, s.adjMonitorId, s.adjRGain, s.adjGGain, s.adjBGain);
}

void CAdjustmentDlg::OnSliderChanged(Value which) {
    const int p = sliders_[which]->value();
    valueLabels_[which]->setText(Three(p));
    unsigned char& value = PageValue(which);
    if (p != value && State().adjValuesValid == 1) {
        value = static_cast<unsigned char>(p);
        SendValue(which);
    }
}

void CAdjustmentDlg::OnStep(Value which, int delta) {
    DropPressedLook(delta < 0 ? minus_[which] : plus_[which]);
    const int position = sliders_[which]->value();
    if (delta < 0 && position <= 0) return;
    if (delta > 0 && position >= kRows[which].maximum) return;
    unsigned char& value = PageValue(which);
    value = static_cast<unsigned char>(value + delta);
    valueLabels_[which]->setText(Three(value));
    sliders_[which]->setValue(value);
    if (State().adjValuesValid == 1) SendValue(which);
}

void CAdjustmentDlg::OnBnClickedLocalDimming(int on) {
    DropPressedLook(on ? dimmingOn_ : dimmingOff_);
    AppState& s = State();
    WaitCursor wait;
    if (walltune::IsSupportedModel(s, s.adjMonitorId) != 1) {
        ShowMessage("ERROR : Failure to connect the monitor.");
        return;
    }
    if (walltune::SetLocalDimming(s, s.adjMonitorId, on) != 1) ShowMessage("ERROR : Failure to connect the monitor.");
}

void CAdjustmentDlg::OnBnClickedMeasure() {
    DropPressedLook(measure_);
    AppState& s = State();
    s.meterConnected = 0;
    {
        WaitCursor wait;
        if (walltune::OpenColorMeter(s) != 1) {
            ShowMessage("ERROR : Failure to connect the color meter.");
            return;
        }
        if (walltune::UnlockColorMeter(s, walltune::Messages()) != 1) {
            ShowMessage("ERROR : X-rite i1D3 read error.");
            return;
        }
    }
    s.meterConnected = 1;
    measure_->hide();
    stop_->show();
    delete whitePatch_.data();
    whitePatch_ = new CWhitePatternDlg(this);
    Ui().adjWhiteWindow = whitePatch_.data();
    whitePatch_->setGeometry(280, 15, 640, 340);
    whitePatch_->SetColour(0x00FFFFFF);
    whitePatch_->show();
    spotTimer_->start(walltune::ScaledMs(AdjustmentTiming::kSpotReadingMs));
}

void CAdjustmentDlg::OnBnClickedStop() {
    spotTimer_->stop();
    measure_->show();
    stop_->hide();
    delete whitePatch_.data();
}

void CAdjustmentDlg::OnSpotTick() {
    spotTimer_->stop();
    AppState& s = State();
    if (s.meterConnected != 1) return;
    float Y = 0, x = 0, y = 0;
    if (walltune::ReadMeterYxy(s, walltune::Messages(), &Y, &x, &y) == 1) {
        readings_[0]->setText(QString::asprintf("%.2f", static_cast<double>(Y)));
        readings_[1]->setText(QString::asprintf("%.4f", static_cast<double>(x)));
        readings_[2]->setText(QString::asprintf("%.4f", static_cast<double>(y)));
        spotTimer_->start(walltune::ScaledMs(AdjustmentTiming::kSpotReadingMs));
        return;
    }
    OnBnClickedStop();
    ShowMessage("ERROR : X-rite i1D3 read error.");
    s.meterConnected = 0;
}

void CAdjustmentDlg::OnBnClickedGrayscale() {
    DropPressedLook(grayscale_);
    OnBnClickedStop();
    // A series still running (its window hidden with Esc) ends its block first.
    grayTimer_->stop();
    EndGraySeries();
    AppState& s = State();
    s.grayStep = 0;
    if (!walltune::OpenGrayCsv(s, walltune::kGrayCsvName)) {
        ShowMessage("ERROR : Failure to write the opened file.");
        return;
    }
    if (s.meterConnected != 1) {
        walltune::CloseGrayCsv(s);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    walltune::WriteGrayCsv(s, walltune::GrayCsvHeader(s, local));
    delete grayPattern_.data();
    grayPattern_ = new CPatternDlg(this);
    Ui().grayPatternWindow = grayPattern_.data();
    grayPattern_->SetColour(0);
    grayPattern_->ShowFullScreen();
    grayTimer_->start(walltune::ScaledMs(AdjustmentTiming::kGrayFirstMs));
}

void CAdjustmentDlg::EndGraySeries() {
    walltune::EndGrayCsv(State());
    delete grayPattern_.data();  // shows the cursor again
}

void CAdjustmentDlg::OnGrayTick() {
    grayTimer_->stop();
    AppState& s = State();
    if (s.meterConnected != 1) {
        EndGraySeries();
        return;
    }
    float Y = 0, x = 0, y = 0;
    if (walltune::ReadMeterYxy(s, walltune::Messages(), &Y, &x, &y) != 1) {
        EndGraySeries();
        ShowMessage("ERROR : X-rite i1D3 read error.");
        s.meterConnected = 0;
        return;
    }
    walltune::WriteGrayCsv(s, walltune::GrayCsvRow(s.grayStep, x, y, Y));
    ++s.grayStep;
    if (s.grayStep < 256) {
        const auto n = static_cast<std::uint32_t>(s.grayStep);
        if (grayPattern_) grayPattern_->SetColour(n | n << 8 | n << 16);
        grayTimer_->start(walltune::ScaledMs(AdjustmentTiming::kGrayStepMs));
        return;
    }
    EndGraySeries();
}
