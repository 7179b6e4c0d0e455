/*
 * Lets the operator choose a custom white point over a chromaticity picture, with two sliders,
 * single-step buttons and a marker that follows them. The working values are whole thousandths in
 * the shared state, so 313 stands for 0.313. A slider move goes through OnSliderCustomDraw, which
 * copies the slider's position into the working value; a button goes through Step, which changes
 * the working value first and then moves the slider. Only OK passes the values to
 * SetCustomWhitePoint. After Cancel they are simply loaded afresh by the next dialog.
 */
#include "cciexysettingdlg.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include "app/state/app_state.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/resources/artwork.h"
#include "ui/ui_state.h"
#include "ui/skin_colors.h"


namespace {

const QColor kGrey = kSkinGrey;
const QColor kPurple = kSkinPurple;

QLabel* MakeStatic(QWidget* parent, const QString& text, const QRect& geometry, const QColor& ink, bool filled) {
    return MakeStaticText(parent, text, geometry, Qt::AlignLeft, Ui().fontStatic, ink, filled ? kGrey : QColor());
}

QSlider* MakeSlider(QWidget* parent, const char* name, const QRect& geometry, int lo, int hi) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setGeometry(geometry);
    QPalette pal = s->palette();
    pal.setColor(QPalette::Window, kGrey);
    s->setPalette(pal);
    s->setAutoFillBackground(true);
    s->setRange(lo, hi);
    return s;
}

// Dividing by 1000.0 keeps the fraction, and three places keep the zeros: 313 gives "0.313" and 90
// gives "0.090".
QString Thousandths(int value) { return QString::asprintf("%.3f", value / 1000.0); }

}  // namespace

CCIExySettingDlg::CCIExySettingDlg(walltune::AppState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), state_(state) {
    setWindowTitle(QString());
    setFixedSize(kWidth, kHeight);
    setObjectName(QStringLiteral("customXyDialog"));
    auto& s = state_;

    // Opening step 1: working values from the stored custom point, truncated.
    s.xyDialogX = static_cast<int>(s.colorTempX[walltune::kCustomColorTempIndex] * 1000);
    s.xyDialogY = static_cast<int>(s.colorTempY[walltune::kCustomColorTempIndex] * 1000);

    marker_ = new CFlatButton(QStringLiteral("X"), this);
    marker_->setObjectName(QStringLiteral("marker"));
    marker_->resize(20, 20);
    marker_->setFont(Ui().fontButton);
    marker_->SetBorderless(true);
    marker_->SetTransparent(true);
    marker_->SetTextColor(Qt::black);
    marker_->SetTextHotColor(Qt::black);
    // Keeps Tab from stopping at the marker, which only shows a position and has no slot
    // connected.
    marker_->setFocusPolicy(Qt::NoFocus);

    sliderX_ = MakeSlider(this, "sliderX", QRect(350, 57, 410, 30), kXMin, kXMax);
    sliderY_ = MakeSlider(this, "sliderY", QRect(350, 92, 410, 30), kYMin, kYMax);
    auto* xMinus = MakeSmallButton(this, QStringLiteral("-"), QStringLiteral("xMinus"), QRect(335, 58, 20, 20));
    auto* xPlus = MakeSmallButton(this, QStringLiteral("+"), QStringLiteral("xPlus"), QRect(755, 58, 20, 20));
    auto* yMinus = MakeSmallButton(this, QStringLiteral("-"), QStringLiteral("yMinus"), QRect(335, 93, 20, 20));
    auto* yPlus = MakeSmallButton(this, QStringLiteral("+"), QStringLiteral("yPlus"), QRect(755, 93, 20, 20));
    MakeStatic(this, QStringLiteral("Target x"), QRect(215, 55, 100, 30), kStaticTextColor, false);
    MakeStatic(this, QStringLiteral("Target y"), QRect(215, 90, 100, 30), kStaticTextColor, false);
    labelX_ = MakeStatic(this, QString(), QRect(285, 55, 50, 30), kPurple, true);
    labelY_ = MakeStatic(this, QString(), QRect(285, 90, 50, 30), kPurple, true);
    labelX_->setObjectName(QStringLiteral("labelX"));
    labelY_->setObjectName(QStringLiteral("labelY"));

    auto* ok = MakePushButton(this, QStringLiteral("OK"), "ok", QRect(555, 135, 205, 30));
    auto* cancel = MakePushButton(this, QStringLiteral("Cancel"), "cancel", QRect(555, 180, 205, 30));

    // Opening step 2: ranges, then positions, then the labels.
    sliderX_->setValue(s.xyDialogX);
    sliderY_->setValue(s.xyDialogY);
    labelX_->setText(Thousandths(s.xyDialogX));
    labelY_->setText(Thousandths(s.xyDialogY));

    connect(sliderX_, &QSlider::valueChanged, this, [this] { OnSliderCustomDraw(sliderX_); });
    connect(sliderY_, &QSlider::valueChanged, this, [this] { OnSliderCustomDraw(sliderY_); });
    connect(xMinus, &QPushButton::clicked, this, [this, xMinus] { DropPressedLook(xMinus); OnBnClickedXMinus(); });
    connect(xPlus, &QPushButton::clicked, this, [this, xPlus] { DropPressedLook(xPlus); OnBnClickedXPlus(); });
    connect(yMinus, &QPushButton::clicked, this, [this, yMinus] { DropPressedLook(yMinus); OnBnClickedYMinus(); });
    connect(yPlus, &QPushButton::clicked, this, [this, yPlus] { DropPressedLook(yPlus); OnBnClickedYPlus(); });
    connect(ok, &QPushButton::clicked, this, &CCIExySettingDlg::OnBnClickedOk);
    connect(cancel, &QPushButton::clicked, this, &CCIExySettingDlg::OnBnClickedCancel);

    // The sliders' first paint takes their (clamped) positions as the
    // working values and places the marker.
    OnSliderCustomDraw(sliderX_);
    OnSliderCustomDraw(sliderY_);
}

// Turns thousandths into the marker's top left corner in dialog pixels. The point 210, 150 lies at
// 134, 298; x grows to the right, and y is subtracted because pixels count downwards. For 313 and
// 329, left is 103 * 0.3409 + 134 = 169.1, cut to 169, and top is 298 - 179 * 0.34 = 237.1, cut to
// 237.
QPoint CCIExySettingDlg::MarkerPosition(int workingX, int workingY) {
    const int left = static_cast<int>((workingX - 210) * 0.3409090909090909 + 134);
    const int top = static_cast<int>(298 - (workingY - 150) * 0.34);
    return {left, top};
}

void CCIExySettingDlg::PlaceMarker() {
    const auto& s = state_;
    marker_->move(MarkerPosition(s.xyDialogX, s.xyDialogY));
    marker_->show();
}

void CCIExySettingDlg::ShowLabel(QSlider* slider) {
    const auto& s = state_;
    if (slider == sliderX_) labelX_->setText(Thousandths(s.xyDialogX));
    else labelY_->setText(Thousandths(s.xyDialogY));
}

void CCIExySettingDlg::OnSliderCustomDraw(QSlider* slider) {
    auto& s = state_;
    marker_->hide();
    if (slider == sliderX_) s.xyDialogX = slider->value();
    else s.xyDialogY = slider->value();
    PlaceMarker();
    ShowLabel(slider);
}

void CCIExySettingDlg::Step(QSlider* slider, int delta) {
    // Tests only the bound in the direction of the step, so at kXMax a minus still works. Without
    // it the working value could leave the range while the slider stayed clamped.
    const bool atBound = slider == sliderX_ ? (delta < 0 ? slider->value() <= kXMin : slider->value() >= kXMax)
                                            : (delta < 0 ? slider->value() <= kYMin : slider->value() >= kYMax);
    if (atBound) return;
    auto& s = state_;
    int& working = slider == sliderX_ ? s.xyDialogX : s.xyDialogY;
    working += delta;
    ShowLabel(slider);
    // If the position changes, this runs OnSliderCustomDraw before it returns, which writes the
    // slider's position back. Stepping down from 313 sets the working value to 312, moves the
    // slider to 312 and stores 312 again.
    slider->setValue(working);
    PlaceMarker();
}

void CCIExySettingDlg::OnBnClickedXMinus() { Step(sliderX_, -1); }
void CCIExySettingDlg::OnBnClickedXPlus() { Step(sliderX_, +1); }
void CCIExySettingDlg::OnBnClickedYMinus() { Step(sliderY_, -1); }
void CCIExySettingDlg::OnBnClickedYPlus() { Step(sliderY_, +1); }

void CCIExySettingDlg::OnBnClickedOk() {
    // Closes the dialog without ending this slot, so a caller waiting in exec() goes on only after
    // the point is stored. A slot connected directly to accepted() runs before that.
    accept();
    auto& s = state_;
    // Back from thousandths to fractions, 313 to 0.313, so the custom point is passed on with
    // three decimals.
    walltune::SetCustomWhitePoint(s, s.xyDialogX / 1000.0, s.xyDialogY / 1000.0);
}

void CCIExySettingDlg::OnBnClickedCancel() { reject(); }

void CCIExySettingDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The numbers in MarkerPosition are pixel positions on this picture, drawn from the dialog's
    // top left corner; another picture or offset needs new ones.
    p.drawTiledPixmap(rect(), artwork::Bitmap(artwork::kBmpChromaticity));
}
