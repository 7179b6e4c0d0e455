#include "adjustmentdlg.h"

#include <ctime>

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include "app/state/app_state.h"
#include "app/store/gray_log.h"
#include "app/state/operator_texts.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "ui/device_work.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/wait_cursor.h"
#include "ui/skin_colors.h"

using walltune::AppState;

namespace {

const QColor kPurple = kSkinPurple;
const QColor kGrey = kSkinGrey;

struct Row {
    const char* name;
    int y;  // label row
};
constexpr Row kRows[4] = {{"Backlight", 370}, {"R Gain", 400}, {"G Gain", 430}, {"B Gain", 460}};

QString Three(int v) { return QString::asprintf("%3d", v); }

}  // namespace

CAdjustmentDlg::CAdjustmentDlg(AppState& state, walltune::OperatorMessages& messages, QWidget* parent)
    : CPageDlg(parent), state_(state), messages_(messages), gray_(state, messages) {}

CAdjustmentDlg::~CAdjustmentDlg() {
    if (spotTimer_) spotTimer_->stop();
    if (grayTimer_) grayTimer_->stop();
    delete whitePatch_.data();
    EndGraySeries();
}

unsigned char& CAdjustmentDlg::PageValue(Value v) { return walltune::AdjustValueRef(state_, v); }

bool CAdjustmentDlg::OnInitDialog() {
    AppState& s = state_;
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
        QLabel* name = MakeStaticText(this, QString::fromLatin1(names[i]), QRect(26, y, 30, 30), Qt::AlignLeft, Ui().fontStatic);
        readings_[i] = MakeStaticText(this, QStringLiteral(" "), QRect(50, y, 180, 30), Qt::AlignLeft, Ui().fontStatic,
                                      kPurple, Qt::white);
        // Each value in the middle of its box, its name beside it.
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        readings_[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        readings_[i]->setIndent(6);
        readings_[i]->setObjectName(QStringLiteral("reading%1").arg(i));
    }

    // Local dimming and the hidden grayscale series (right column).
    dimmingOn_ = MakePushButton(this, QString(), "dimmingOn", QRect(960, 75, 204, 30));
    dimmingOff_ = MakePushButton(this, QString(), "dimmingOff", QRect(960, 120, 204, 30));
    grayscale_ = MakePushButton(this, QStringLiteral("Grayscale Measures"), "grayscale", QRect(960, 165, 204, 30));
    grayscale_->hide();
    grayProgress_ = std::make_unique<ProgressLine>(this, "grayProgress", QRect(960, 205, 204, 22), QRect(700, 231, 464, 24),
                                                   Qt::AlignRight);
    grayProgress_->SetVisible(false);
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
        slider->setRange(0, walltune::kAdjustMaximum[static_cast<std::size_t>(v)]);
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
    const int id = state_.adjMonitorId;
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

void CAdjustmentDlg::ShowPageValues() {
    // A slider moved to its page value sends nothing.
    for (int v = 0; v < 4; ++v) sliders_[v]->setValue(PageValue(static_cast<Value>(v)));
}

void CAdjustmentDlg::OnSelchangeMonitor(int index) {
    if (walltune::SelectAdjustMonitor(state_, index + 1)) {
        grayscale_->show();
        SetAdjustControlsEnabled(false);
        return;
    }
    ShowPageValues();
    SetAdjustControlsEnabled(false);
    setDefault_->setEnabled(false);
    UpdateDimmingCaptions();
}

void CAdjustmentDlg::OnBnClickedGet() {
    DropPressedLook(get_);
    std::array<int, 4> shown{};
    for (int v = 0; v < 4; ++v) shown[static_cast<std::size_t>(v)] = sliders_[v]->value();
    WaitCursor wait;
    const bool got = DeviceWork([&] { return walltune::GetAdjustValues(state_, shown); });
    ShowPageValues();
    SetAdjustControlsEnabled(got);
    setDefault_->setEnabled(got);
    state_.adjValuesValid = got ? 1 : 0;
    if (!got) messages_.ShowMessage(walltune::kMonitorFailure);
}

void CAdjustmentDlg::OnBnClickedSetDefault() {
    DropPressedLook(setDefault_);
    WaitCursor wait;
    if (!DeviceWork([&] { return walltune::StoreAdjustValues(state_); })) messages_.ShowMessage(walltune::kMonitorFailure);
}

void CAdjustmentDlg::OnSliderChanged(Value which) {
    const int p = sliders_[which]->value();
    valueLabels_[which]->setText(Three(p));
    unsigned char& value = PageValue(which);
    if (p != value && state_.adjValuesValid == 1) {
        value = static_cast<unsigned char>(p);
        DeviceWork([&] { walltune::SendAdjustValue(state_, which); });
    }
}

void CAdjustmentDlg::OnStep(Value which, int delta) {
    DropPressedLook(delta < 0 ? minus_[which] : plus_[which]);
    const int position = sliders_[which]->value();
    if (delta < 0 && position <= 0) return;
    if (delta > 0 && position >= walltune::kAdjustMaximum[static_cast<std::size_t>(which)]) return;
    unsigned char& value = PageValue(which);
    value = static_cast<unsigned char>(value + delta);
    valueLabels_[which]->setText(Three(value));
    sliders_[which]->setValue(value);
    if (state_.adjValuesValid == 1) DeviceWork([&] { walltune::SendAdjustValue(state_, which); });
}

void CAdjustmentDlg::OnBnClickedLocalDimming(int on) {
    DropPressedLook(on ? dimmingOn_ : dimmingOff_);
    WaitCursor wait;
    if (!DeviceWork([&] { return walltune::SetAdjustLocalDimming(state_, on); })) messages_.ShowMessage(walltune::kMonitorFailure);
}

void CAdjustmentDlg::OnBnClickedMeasure() {
    DropPressedLook(measure_);
    {
        WaitCursor wait;
        if (!DeviceWork([&] { return walltune::StartSpotReadings(state_, messages_); })) return;
    }
    measure_->hide();
    stop_->show();
    delete whitePatch_.data();
    whitePatch_ = new CWhitePatternDlg(this);
    Ui().adjWhiteWindow = whitePatch_.data();
    whitePatch_->setGeometry(280, 15, 640, 340);
    whitePatch_->SetColour(0x00FFFFFF);
    whitePatch_->show();
    spotTimer_->start(walltune::ScaledMs(walltune::AdjustmentTiming::kSpotReadingMs));
}

void CAdjustmentDlg::OnBnClickedStop() {
    spotTimer_->stop();
    measure_->show();
    stop_->hide();
    delete whitePatch_.data();
}

void CAdjustmentDlg::OnSpotTick() {
    spotTimer_->stop();
    if (state_.meterConnected != 1) return;
    if (const auto r = DeviceWork([&] { return walltune::TakeSpotReading(state_, messages_); })) {
        readings_[0]->setText(QString::asprintf("%.2f", static_cast<double>(r->Y)));
        readings_[1]->setText(QString::asprintf("%.4f", static_cast<double>(r->x)));
        readings_[2]->setText(QString::asprintf("%.4f", static_cast<double>(r->y)));
        spotTimer_->start(walltune::ScaledMs(walltune::AdjustmentTiming::kSpotReadingMs));
        return;
    }
    OnBnClickedStop();
    messages_.ShowMessage(walltune::kMeterReadError);
}

void CAdjustmentDlg::OnBnClickedGrayscale() {
    DropPressedLook(grayscale_);
    OnBnClickedStop();
    // A series still running ends its block first.
    grayTimer_->stop();
    delete grayPattern_.data();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const walltune::GrayStep step = gray_.Start(walltune::kGrayCsvName, local);
    if (!step.running) {
        if (step.message) messages_.ShowMessage(*step.message);
        return;
    }
    grayPattern_ = new CPatternDlg(this);
    Ui().grayPatternWindow = grayPattern_.data();
    connect(grayPattern_, &CPatternDlg::escapePressed, this, &CAdjustmentDlg::OnGrayEscape, Qt::QueuedConnection);
    grayPattern_->SetColour(step.level);
    grayPattern_->ShowFullScreen(PatternScreen());
    grayProgress_->Show(gray_.Progress());
    grayProgress_->SetVisible(true);
    grayTimer_->start(walltune::ScaledMs(step.waitMs));
}

void CAdjustmentDlg::EndGraySeries() {
    gray_.End();
    if (grayProgress_) grayProgress_->SetVisible(false);
    delete grayPattern_.data();  // shows the cursor again
}

void CAdjustmentDlg::OnGrayEscape() {
    // Readings of a hidden pattern would be of the desktop: the block ends
    // as after a failed reading, without the message. While a reading is
    // under way, the next tick finds the pattern hidden.
    if (!DeviceWorkUnderWay()) EndGraySeriesOnEscape();
}

void CAdjustmentDlg::EndGraySeriesOnEscape() {
    grayTimer_->stop();
    EndGraySeries();
}

void CAdjustmentDlg::OnGrayTick() {
    grayTimer_->stop();
    if (grayPattern_ && grayPattern_->isHidden()) {  // Esc is on its way
        EndGraySeriesOnEscape();
        return;
    }
    const walltune::GrayStep step = DeviceWork([&] { return gray_.Advance(); });
    if (!step.running) {  // the series ended its block
        grayProgress_->SetVisible(false);
        delete grayPattern_.data();  // shows the cursor again
        if (step.message) messages_.ShowMessage(*step.message);
        return;
    }
    if (grayPattern_) grayPattern_->SetColour(step.level);
    grayProgress_->Show(gray_.Progress());
    grayTimer_->start(walltune::ScaledMs(step.waitMs));
}
