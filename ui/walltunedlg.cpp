#include "walltunedlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "flat_button.h"
#include "ui/pages/adjustmentdlg.h"
#include "ui/pages/alignmentdlg.h"
#include "ui/pages/parameterdlg.h"
#include "ui/pages/setupdlg.h"
#include "ui/resources/artwork.h"
#include "ui_state.h"

namespace {

const QColor kFaceNormal(250, 250, 250);
const QColor kFaceSelected(85, 31, 137);
const QColor kTextNormal(85, 31, 137);
const QColor kTextHot(192, 93, 255);
const QColor kTextSelected(250, 250, 250);

constexpr QRect kPageArea(0, 165, 1200, 510);

struct PageInfo {
    const char* caption;
    const char* objectName;
    int controlId;
    QRect geometry;
    int background;
    int imageNormal;
    int imageSelected;
};

const PageInfo kPages[3] = {
    {"Setting", "btnSetting", 1001, QRect(0, 90, 399, 75), artwork::kBmpSettingPage,
     artwork::kBmpGear, artwork::kBmpGearSelected},
    {"Calibration", "btnCalibration", 1007, QRect(400, 90, 399, 75), artwork::kBmpCalibrationPage,
     artwork::kBmpPipette, artwork::kBmpPipetteSelected},
    {"Adjustment", "btnAdjustment", 1008, QRect(800, 90, 399, 75), artwork::kBmpAdjustmentPage,
     artwork::kBmpSlider, artwork::kBmpSliderSelected},
};

CFlatButton* MakeHotSpot(QWidget* parent, const char* name, int id, const QRect& geometry) {
    auto* b = new CFlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("controlId", id);
    b->setGeometry(geometry);
    b->SetBorderless(true);
    b->SetTransparent(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QPushButton* MakeHiddenButton(QWidget* parent, const QString& text, const char* name, int id) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("controlId", id);
    b->setAutoDefault(false);
    b->hide();
    return b;
}

}  // namespace

CWallTuneDlg::CWallTuneDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowIcon(artwork::AppIcon());
    setWindowTitle(QStringLiteral("WallTune"));
    OnInitDialog();
}

CWallTuneDlg::~CWallTuneDlg() {
    // Child pages go with the window; their slots must not outlive them.
    UiState& ui = Ui();
    ui.setupPage = nullptr;
    ui.calibrationPage = nullptr;
    ui.adjustmentPage = nullptr;
    ui.parameterPage = nullptr;
}

bool CWallTuneDlg::OnInitDialog() {
    SetBackgroundImage(artwork::kBmpStartScreen);
    setFixedSize(kWidth, kHeight);
    CenterWindow();

    btnClose_ = MakeHotSpot(this, "btnClose", 1069, QRect(1140, 21, 46, 47));
    btnCenter_ = MakeHotSpot(this, "btnCenter", 1068, QRect(1091, 21, 46, 47));
    btnHome_ = MakeHotSpot(this, "btnHome", 1070, QRect(0, 0, 295, 90));
    connect(btnClose_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedClose);
    connect(btnCenter_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedCenter);
    connect(btnHome_, &QPushButton::clicked, this, &CWallTuneDlg::OnBnClickedHome);

    for (int i = 0; i < 3; ++i) {
        const PageInfo& info = kPages[i];
        auto* b = new CFlatButton(QString::fromLatin1(info.caption), this);
        b->setObjectName(QString::fromLatin1(info.objectName));
        b->setProperty("controlId", info.controlId);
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
    versionLabel_->setProperty("controlId", 1065);
    versionLabel_->setGeometry(1084, 680, 100, 30);
    versionLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    versionLabel_->setFont(Ui().fontLabel);
    QPalette pal = versionLabel_->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    versionLabel_->setPalette(pal);
    versionLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    versionLabel_->setText(QStringLiteral("V1.04"));

    btnOk_ = MakeHiddenButton(this, QStringLiteral("OK"), "btnOk", 1);
    btnCancel_ = MakeHiddenButton(this, QStringLiteral("Cancel"), "btnCancel", 2);
    btnParameter_ = MakeHiddenButton(this, QStringLiteral("PARAMETER"), "btnParameter", 1006);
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
    const UiState& ui = Ui();
    switch (page) {
    case kSetting: return ui.setupPage;
    case kCalibration: return ui.calibrationPage;
    case kAdjustment: return ui.adjustmentPage;
    }
    return nullptr;
}

CPageDlg* CWallTuneDlg::CreatePage(Page page) {
    UiState& ui = Ui();
    CPageDlg* created = nullptr;
    switch (page) {
    case kSetting: created = ui.setupPage = new CSetupDlg(this); break;
    case kCalibration: created = ui.calibrationPage = new CAlignmentDlg(this); break;
    case kAdjustment: created = ui.adjustmentPage = new CAdjustmentDlg(this); break;
    }
    created->setGeometry(kPageArea);
    created->SetBackgroundImage(kPages[page].background);
    created->OnInitDialog();
    created->show();
    return created;
}

void CWallTuneDlg::DestroyPage(Page page) {
    UiState& ui = Ui();
    CPageDlg* open = OpenPage(page);
    switch (page) {
    case kSetting: ui.setupPage = nullptr; break;
    case kCalibration: ui.calibrationPage = nullptr; break;
    case kAdjustment: ui.adjustmentPage = nullptr; break;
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
    // Close, Escape, the window manager's close and Cancel all end here: the
    // pages are released (Setting, parameter, Calibration, Adjustment) before
    // the window goes.
    UiState& ui = Ui();
    if (ui.setupPage) DestroyPage(kSetting);
    delete ui.parameterPage;
    ui.parameterPage = nullptr;
    if (ui.calibrationPage) DestroyPage(kCalibration);
    if (ui.adjustmentPage) DestroyPage(kAdjustment);
    QDialog::done(result);
}

void CWallTuneDlg::keyPressEvent(QKeyEvent* event) {
    // The hidden OK is the default command: Enter closes like button 1069.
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
