#pragma once
// Calibration page: the display-by-display calibration of the wall, the
// transmission of the results, the common-luminance backlight matching, the
// verification pass ("Outcome Measures") and the result table and log.

#include <QPointer>
#include <QString>
#include <QVector>

#include "page_dlg.h"

class CFlatButton;
class CPatternDlg;
class QCheckBox;
class QLabel;
class QTableWidget;
class QTimer;

// Fixed waits of the sequence (milliseconds, before scaling by the timing
// profile).
struct CalibrationTiming {
    static constexpr int kFirstReadingMs = 450;    // Execute to the first reading
    static constexpr int kRampStepMs = 150;        // after each ramp pattern
    static constexpr int kWhiteSettleMs = 5000;    // before each white reading
    static constexpr int kOutcomeStartMs = 10;     // Execute to the outcome measurement
    static constexpr int kOutcomeSettleMs = 5000;  // white shown before the outcome reading
    static constexpr int kBacklightPauseMs = 1500; // between backlight commands
};

class CAlignmentDlg : public CPageDlg {
    Q_OBJECT
public:
    explicit CAlignmentDlg(QWidget* parent = nullptr);
    ~CAlignmentDlg() override;
    bool OnInitDialog() override;

    // Handlers.
    void OnBnClickedExecute();
    void OnMeasurementTick();
    void OnOutcomeTick();
    void OnBnClickedOutcome();
    void OnBnClickedClear();
    void OnBnClickedSave();

    void BuildPatternColours();
    // Uploads every display's tables and settings; the IDs that failed go to
    // `failed`. True when every display succeeded.
    bool TransmitResults(QVector<int>* failed);
    void ApplyBacklights();
    void MeasureOutcome();
    void RefreshResultList(int withMeasured);

    // The backlight that brings display `id` to the target luminance.
    static int BacklightFor(int id, double target);

    QString StatusText() const;
    CFlatButton* ExecuteButton() const { return execute_; }
    QTableWidget* ResultList() const { return list_; }
    QCheckBox* OutcomeBox() const { return outcome_; }
    CFlatButton* SaveButton() const { return save_; }
    CFlatButton* ClearButton() const { return clear_; }

    // Where "Save" asks for the log file; the file dialog by default.
    QString ChooseLogFile();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetStatus(const QString& text);
    QString Prompt(int id) const;
    QString OutcomePrompt(int id) const;
    void Transmit();
    void ProcessDisplay();
    void OpenPatternWindow(std::uint32_t colour);
    void ClosePatternWindow();
    void StopSeries();

    CFlatButton* execute_ = nullptr;  // 1035
    QLabel* status_ = nullptr;        // 1036
    CFlatButton* save_ = nullptr;     // 1062
    CFlatButton* clear_ = nullptr;    // 1063
    QTableWidget* list_ = nullptr;    // 1078
    QCheckBox* outcome_ = nullptr;    // 1088
    QTimer* measureTimer_ = nullptr;  // timer 1
    QTimer* outcomeTimer_ = nullptr;  // timer 3
    QPointer<CPatternDlg> pattern_;
};

// A pause that keeps the windows painting but takes no operator input.
void BlockingPause(int productionMs);
