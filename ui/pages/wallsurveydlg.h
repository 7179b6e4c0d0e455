#pragma once
// The wall check of the Setting page: one row per monitor ID with its
// status, model name, backlight and gains as the survey reaches it, a
// summary line, the meter's line, and the survey's progress and time left.
// The survey starts when the dialog opens and goes one ID at a time on the
// device worker; Cancel stops it between IDs.

#include <memory>

#include <QDialog>

#include "app/wall_survey.h"

class CFlatButton;
class ProgressLine;
class QLabel;
class QTableWidget;
class QTimer;

namespace walltune {
class AppState;
}

class CWallSurveyDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWallSurveyDlg(walltune::AppState& state, QWidget* parent = nullptr);
    ~CWallSurveyDlg() override;

    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    // Rows not ready stand out in the skin's hot colour.
    static const QColor kHotColor;

    bool Running() const;
    const walltune::WallSurvey& Survey() const { return run_.Survey(); }
    QTableWidget* List() const { return list_; }
    QLabel* Summary() const { return summary_; }
    QLabel* MeterText() const { return meter_; }
    CFlatButton* CancelButton() const { return cancel_; }
    ProgressLine& ProgressView() const { return *progress_; }

public slots:
    void reject() override;

private slots:
    void OnStepTimer();
    void OnBnClickedCancel();

private:
    void ShowRow(const walltune::DisplaySurvey& row, int at);
    void ShowFigures();
    void Finish();

    walltune::WallSurveyRun run_;
    QTableWidget* list_;
    QLabel* summary_;
    QLabel* meter_;
    std::unique_ptr<ProgressLine> progress_;
    CFlatButton* cancel_;
    QTimer* stepTimer_;
    bool stepUnderWay_ = false;
    bool cancelled_ = false;
};
