#pragma once
// The main window: a fixed 1200 x 700 skin with the title strip's hot spots,
// the three page buttons, the version label and the page area below them.

#include <memory>

#include <QDialog>
#include <QPoint>

class CAdjustmentDlg;
class CAlignmentDlg;
class CFlatButton;
class CPageDlg;
class CParameterDlg;
class CSetupDlg;
class QLabel;
class QPushButton;

namespace walltune {
class AppState;
class OperatorMessages;
class CalibrationRun;
}  // namespace walltune

class CWallTuneDlg : public QDialog {
    Q_OBJECT
public:
    enum Page { kSetting = 0, kCalibration = 1, kAdjustment = 2 };

    // The window hands `state` and `messages` to its pages.
    CWallTuneDlg(walltune::AppState& state, walltune::OperatorMessages& messages, QWidget* parent = nullptr);
    ~CWallTuneDlg() override;

    int BackgroundImage() const { return background_; }
    CFlatButton* PageButton(Page page) const { return pageButtons_[page]; }
    CPageDlg* OpenPage(Page page) const;
    // The open pages; nullptr when closed.
    CSetupDlg* SetupPage() const { return setup_; }
    CAlignmentDlg* CalibrationPage() const { return calibration_; }
    CAdjustmentDlg* AdjustmentPage() const { return adjustment_; }

    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 700;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void done(int result) override;

private slots:
    void OnBnClickedSetting();
    void OnBnClickedCalibration();
    void OnBnClickedAdjustment();
    void OnBnClickedHome();
    void OnBnClickedCenter();
    void OnBnClickedClose();

private:
    bool OnInitDialog();
    void SetBackgroundImage(int bitmapId);
    void SwitchToPage(Page page);
    void StylePageButton(Page page, bool selected, bool handCursor);
    CPageDlg* CreatePage(Page page);
    void DestroyPage(Page page);
    void CenterWindow();

    walltune::AppState& state_;
    walltune::OperatorMessages& messages_;
    // Open pages; at most one of the three at a time.
    CSetupDlg* setup_ = nullptr;
    CAlignmentDlg* calibration_ = nullptr;
    // The calibration run outlives its page: choosing the Setting page stops
    // what is under way (the display given back) and keeps the run, to go on
    // when the page is chosen again; the Adjustment page ends it.
    std::unique_ptr<walltune::CalibrationRun> calibrationRun_;
    CAdjustmentDlg* adjustment_ = nullptr;
    CParameterDlg* parameter_ = nullptr;  // nothing ever opens it
    CFlatButton* pageButtons_[3] = {};
    CFlatButton* btnCenter_ = nullptr;  // 1068
    CFlatButton* btnClose_ = nullptr;   // 1069
    CFlatButton* btnHome_ = nullptr;    // 1070
    QLabel* versionLabel_ = nullptr;    // 1065
    QPushButton* btnOk_ = nullptr;      // 1, hidden default command
    QPushButton* btnCancel_ = nullptr;  // 2, hidden
    QPushButton* btnParameter_ = nullptr;  // 1006, hidden, no command
    int background_ = 0;

    // Dragging by a free spot when the window system cannot move the window.
    bool dragging_ = false;
    QPoint dragOffset_;
};
