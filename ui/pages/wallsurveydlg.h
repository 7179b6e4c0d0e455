#pragma once
// The wall check of the Setting page: one row per monitor ID with its
// status, model name, backlight and gains as the survey reaches it, a
// summary line, the meter's line, and the survey's progress and time left.
// The survey starts when the dialog opens and goes one ID at a time on the
// device worker; Cancel is taken at once and stops it after the ID under way.

#include <memory>

#include <QDialog>

#include "app/run/wall_survey.h"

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

    bool Running() const;
    // The operator asked the check to stop.
    bool Cancelled() const { return cancelled_; }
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
    // The rows of what the survey has reached since the last call; an ID
    // past the wall only when something answers there.
    void ShowNewRows();
    // One row at `at`; hot (the skin's hot colour) when not ready.
    void ShowRow(const walltune::DisplaySurvey& row, int at, const QString& status, bool hot = false);
    void ShowFigures();
    void Finish();

    walltune::WallSurveyRun run_;
    int columns_;  // H Monitors, for what a smaller wall would be
    QTableWidget* list_;
    QLabel* summary_;
    QLabel* meter_;
    std::unique_ptr<ProgressLine> progress_;
    CFlatButton* cancel_;
    QTimer* stepTimer_;
    std::size_t shownDisplays_ = 0, shownBeyond_ = 0;
    bool stepUnderWay_ = false;
    bool cancelled_ = false;
};
