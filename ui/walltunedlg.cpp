#include "walltunedlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "app/run/calibration_run.h"
#include "flat_button.h"
#include "platform/version.h"
#include "device_work.h"
#include "ui/pages/adjustmentdlg.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/parameterdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/resources/artwork.h"
#include "ui_state.h"
#include "ui/skin_colors.h"

namespace {

const QColor kFaceNormal(250, 250, 250);
const QColor kFaceSelected = kSkinPurple;
const QColor kTextNormal = kSkinPurple;
const QColor kTextHot = kSkinHot;
const QColor kTextSelected(250, 250, 250);

constexpr QRect kPageArea(0, 165, 1200, 510);

struct PageInfo {
    const char* caption;
    const char* objectName;
    QRect geometry;
    int background;
    int imageNormal;
    int imageSelected;
};

const PageInfo kPages[3] = {
    {"Setting", "btnSetting", QRect(0, 90, 399, 75), artwork::kBmpSettingPage,
     artwork::kBmpGear, artwork::kBmpGearSelected},
    {"Calibration", "btnCalibration", QRect(400, 90, 399, 75), artwork::kBmpCalibrationPage,
     artwork::kBmpPipette, artwork::kBmpPipetteSelected},
    {"Adjustment", "btnAdjustment", QRect(800, 90, 399, 75), artwork::kBmpAdjustmentPage,
     artwork::kBmpSlider, artwork::kBmpSliderSelected},
};

CFlatButton* MakeHotSpot(QWidget* parent, const char* name, const QRect& geometry) {
    auto* b = new CFlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->SetBorderless(true);
    b->SetTransparent(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QPushButton* MakeHiddenButton(QWidget* parent, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    b->hide();
    return b;
}

}  // namespace

CWallTuneDlg::CWallTuneDlg(walltune::AppState& state, walltune::OperatorMessages& messages, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), state_(state), messages_(messages) {
    setWindowIcon(artwork::AppIcon());
    setWindowTitle(QStringLiteral("WallTune"));
    OnInitDialog();
}

CWallTuneDlg::~CWallTuneDlg() {
    // The other pages go with the window; the Calibration page first, while
    // the run it shows is still there.
    delete calibration_;
}

bool CWallTuneDlg::OnInitDialog() {
    SetBackgroundImage(artwork::kBmpStartScreen);
    setFixedSize(kWidth, kHeight);
    CenterWindow();

    btnClose_ = MakeHotSpot(this, "btnClose", QRect(1140, 21, 46, 47));
    btnCenter_ = MakeHotSpot(this, "btnCenter", QRect(1091, 21, 46, 47));
    btnHome_ = MakeHotSpot(this, "btnHome", QRect(0, 0, 295, 90));
    connect(btnClose_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedClose);
    connect(btnCenter_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedCenter);
    connect(btnHome_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedHome);

    for (int i = 0; i < 3; ++i) {
        const PageInfo& info = kPages[i];
        auto* b = new CFlatButton(QString::fromLatin1(info.caption), this);
        b->setObjectName(QString::fromLatin1(info.objectName));
        b->setGeometry(info.geometry);
        b->setFont(Ui().fontTab);
        b->SetAlignLeft(true);
        b->SetBorderless(true);
        pageButtons_[i] = b;
        StylePageButton(static_cast<Page>(i), false, false);  // arrow cursor until the first switch
    }
    connect(pageButtons_[kSetting], &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedSetting);
    connect(pageButtons_[kCalibration], &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedCalibration);
    connect(pageButtons_[kAdjustment], &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedAdjustment);

    versionLabel_ = new QLabel(QStringLiteral("V 0.02"), this);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setTextFormat(Qt::PlainText);  // as every label of the window
    versionLabel_->setGeometry(1084, 680, 100, 30);
    versionLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    versionLabel_->setFont(Ui().fontLabel);
    QPalette pal = versionLabel_->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    versionLabel_->setPalette(pal);
    versionLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    versionLabel_->setText(QStringLiteral("V") + QString::fromLatin1(walltune::kWallTuneVersion));

    btnOk_ = MakeHiddenButton(this, QStringLiteral("OK"), "btnOk");
    btnCancel_ = MakeHiddenButton(this, QStringLiteral("Cancel"), "btnCancel");
    btnParameter_ = MakeHiddenButton(this, QStringLiteral("PARAMETER"), "btnParameter");
    connect(btnOk_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedClose);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    return true;
}

void CWallTuneDlg::SetBackgroundImage(int bitmapId) {
    background_ = bitmapId;
    update();
}

void CWallTuneDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawTiledPixmap(rect(), artwork::Bitmap(background_));
}

void CWallTuneDlg::CenterWindow() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
}

void CWallTuneDlg::StylePageButton(Page page, bool selected, bool handCursor) {
    const PageInfo& info = kPages[page];
    CFlatButton* b = pageButtons_[page];
    b->SetTextColor(selected ? kTextSelected : kTextNormal);
    b->SetTextHotColor(selected ? kTextSelected : kTextHot);
    b->SetHandCursor(!selected && handCursor);
    b->SetImage(artwork::Bitmap(selected ? info.imageSelected : info.imageNormal));
    b->SetFaceColor(selected ? kFaceSelected : kFaceNormal);
}

CPageDlg* CWallTuneDlg::OpenPage(Page page) const {
    switch (page) {
    case kSetting: return setup_;
    case kCalibration: return calibration_;
    case kAdjustment: return adjustment_;
    }
    return nullptr;
}

CPageDlg* CWallTuneDlg::CreatePage(Page page) {
    CPageDlg* created = nullptr;
    switch (page) {
    case kSetting: created = setup_ = new CSetupDlg(state_, messages_, this); break;
    case kCalibration:
        if (!calibrationRun_ || !calibrationRun_->GoesOnWhenReopened()) {
            calibrationRun_.reset();  // the wall it held is free before the next one takes it
            calibrationRun_ = std::make_unique<walltune::CalibrationRun>(state_, messages_);
        }
        created = calibration_ = new CAlignmentDlg(state_, messages_, *calibrationRun_, this);
        break;
    case kAdjustment: created = adjustment_ = new CAdjustmentDlg(state_, messages_, this); break;
    }
    created->setGeometry(kPageArea);
    created->SetBackgroundImage(kPages[page].background);
    created->OnInitDialog();
    created->show();
    return created;
}

void CWallTuneDlg::DestroyPage(Page page) {
    CPageDlg* open = OpenPage(page);
    if (open) open->Leave();
    switch (page) {
    case kSetting: setup_ = nullptr; break;
    case kCalibration: calibration_ = nullptr; break;
    case kAdjustment: adjustment_ = nullptr; break;
    }
    delete open;
}

void CWallTuneDlg::SwitchToPage(Page page) {
    CFlatButton* pressed = pageButtons_[page];
    if (!OpenPage(page)) {
        // The new page is up before the old one goes; the old one cannot refuse.
        CreatePage(page);
        StylePageButton(page, true, false);
        for (Page other : {kSetting, kCalibration, kAdjustment}) {
            if (other == page) continue;
            if (OpenPage(other)) DestroyPage(other);
            StylePageButton(other, false, true);
        }
        // The Adjustment page may change what the displays hold: what the
        // run knows of them would no longer be so. The run goes (all of it is
        // stored), and the Calibration page offers it again when it opens.
        if (page == kAdjustment) calibrationRun_.reset();
        SetBackgroundImage(artwork::kBmpPageOpen);
    }
    DropPressedLook(pressed);
}

void CWallTuneDlg::OnBnClickedSetting() { SwitchToPage(kSetting); }
void CWallTuneDlg::OnBnClickedCalibration() { SwitchToPage(kCalibration); }
void CWallTuneDlg::OnBnClickedAdjustment() { SwitchToPage(kAdjustment); }

void CWallTuneDlg::OnBnClickedHome() {
    SetBackgroundImage(artwork::kBmpStartScreen);
    for (Page page : {kSetting, kCalibration, kAdjustment}) StylePageButton(page, false, true);
    for (Page page : {kSetting, kCalibration, kAdjustment}) {
        if (OpenPage(page)) DestroyPage(page);
    }
    DropPressedLook(btnHome_);
}

void CWallTuneDlg::OnBnClickedCenter() {
    CenterWindow();
    DropPressedLook(btnCenter_);
}

void CWallTuneDlg::OnBnClickedClose() { accept(); }

void CWallTuneDlg::done(int result) {
    // Not while the devices are at work: the page under way stays, and a
    // half-programmed wall is not left behind.
    if (DeviceWorkUnderWay()) return;
    // Close, Escape, the window manager's close and Cancel all end here: the
    // pages are released (Setting, parameter, Calibration, Adjustment) before
    // the window goes.
    if (setup_) DestroyPage(kSetting);
    delete parameter_;
    parameter_ = nullptr;
    if (calibration_) DestroyPage(kCalibration);
    calibrationRun_.reset();
    if (adjustment_) DestroyPage(kAdjustment);
    QDialog::done(result);
}

void CWallTuneDlg::keyPressEvent(QKeyEvent* event) {
    // The hidden OK is the default command: Enter closes like button 1069
    // (a field typed into keeps its Enter: KeepEnterInField).
    if (event->modifiers() == Qt::NoModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        btnOk_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CWallTuneDlg::mousePressEvent(QMouseEvent* event) {
    // Every free spot of the window behaves as its caption.
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    event->accept();
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CWallTuneDlg::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CWallTuneDlg::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}
