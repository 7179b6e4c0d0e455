#pragma once
// Calibration page: the display-by-display calibration of the wall, the
// transmission of the results, the common-luminance backlight matching, the
// verification pass ("Outcome Measures") and the result table and log. The
// run's order of steps lives in the calibration run; the page shows what it
// says and keeps the timer and the pattern window.

#include <memory>

#include <QPointer>
#include <QString>

#include "app/run/calibration_run.h"
#include "page_dlg.h"

class CFlatButton;
class CPatternDlg;
class ProgressLine;
class QCheckBox;
class QLabel;
class QTableWidget;
class QTimer;
class WarmUpChart;

class CAlignmentDlg : public CPageDlg {
    Q_OBJECT
public:
    // The page shows `run`, which the main window keeps while pages come and go.
    CAlignmentDlg(walltune::AppState& state, walltune::OperatorMessages& messages, walltune::CalibrationRun& run,
                  QWidget* parent = nullptr);
    ~CAlignmentDlg() override;
    bool OnInitDialog() override;
    void Leave() override;

    void RefreshResultList(int withMeasured);

    QString StatusText() const;
    CFlatButton* ExecuteButton() const { return execute_; }
    QTableWidget* ResultList() const { return list_; }
    QCheckBox* OutcomeBox() const { return outcome_; }
    QCheckBox* TrimBox() const { return trim_; }
    QCheckBox* HandsFreeBox() const { return handsFree_; }
    QCheckBox* OneVisitBox() const { return oneVisit_; }
    CFlatButton* WarmUpButton() const { return warmUp_; }
    WarmUpChart* Chart() const { return chart_; }
    CFlatButton* ReportButton() const { return report_; }
    CFlatButton* SaveButton() const { return save_; }
    CFlatButton* ClearButton() const { return clear_; }
    walltune::CalibrationRun& Run() { return run_; }
    const ProgressLine& Progress() const { return *progress_; }

    // Where "Save" asks for the log file; the file dialog by default.
    QString ChooseLogFile();
    // Where "Report" writes the verification report; a save dialog.
    QString ChooseReportFile();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnBnClickedExecute();
    void OnRunTimer();
    void OnPatternEscape();
    void OnBnClickedOutcome();
    void OnBnClickedClear();
    void OnBnClickedSave();
    void OnBnClickedReport();
    void OnBnClickedWarmUp();
    void OnBnClickedOneVisit();

private:
    // Where Save or Report put the file, under the run's status line.
    void ShowSavedNote(const QString& note);
    // Shows what a step of the run asks for and carries out its wait.
    void Apply(walltune::RunStep step);
    void ShowStep(const walltune::RunStep& step);
    void SetStatus(const QString& text);
    void ShowPattern(std::uint32_t colour);
    void ClosePatternWindow();
    void StopSeries();
    // Esc on the pattern: the run stops the measurement under way.
    void EscapeMeasurement();
    // The progress line as of now, unless the run is at work on the worker.
    void ShowProgress();

    walltune::AppState& state_;
    walltune::OperatorMessages& messages_;
    walltune::CalibrationRun& run_;
    CFlatButton* execute_ = nullptr;  // 1035
    QLabel* status_ = nullptr;        // 1036
    CFlatButton* save_ = nullptr;     // 1062
    CFlatButton* clear_ = nullptr;    // 1063
    QTableWidget* list_ = nullptr;    // 1078
    QCheckBox* outcome_ = nullptr;    // 1088
    QCheckBox* trim_ = nullptr;
    QCheckBox* handsFree_ = nullptr;
    QCheckBox* oneVisit_ = nullptr;
    CFlatButton* warmUp_ = nullptr;
    WarmUpChart* chart_ = nullptr;
    CFlatButton* report_ = nullptr;
    QTimer* runTimer_ = nullptr;      // timers 1 and 3
    QTimer* progressTimer_ = nullptr;  // the time left counts down
    std::unique_ptr<ProgressLine> progress_;
    QPointer<CPatternDlg> pattern_;
    bool pausing_ = false;  // an input-free pause under the pattern runs
    bool shownResults_ = false;  // the result table has shown figures (or was cleared)
};
