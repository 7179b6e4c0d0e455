/*
 * Runs a wall survey step by step and shows its findings in a table. A zero-delay timer fires
 * OnStepTimer, which runs one step of run_ on the worker, adds rows for new results, refreshes the
 * text lines and arms the timer again until the survey is done or cancelled. The results stay in
 * run_; two counters remember how many of them the table has already taken. After Finish the same
 * button that cancelled closes the dialog.
 */
#include "wallsurveydlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include "app/state/app_state.h"
#include "ui/device_work.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/skin_colors.h"
#include "ui/ui_state.h"

namespace {

struct Column {
    const char* heading;
    int width;
};
// The order must match the cells built in ShowRow. The widths add up to 720 of the table's 768
// pixels, and the last column stretches over what is left.
constexpr Column kColumns[5] = {{"ID", 60}, {"Status", 210}, {"Model", 150}, {"Backlight", 100}, {"Gains", 200}};

}  // namespace

CWallSurveyDlg::CWallSurveyDlg(walltune::AppState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      run_(state, walltune::ReferenceLink(state), state.monitorCount, state.modelIndex, &state.meterConnected),
      columns_(state.hMonitors) {
    setWindowTitle(QStringLiteral("Check Wall"));
    setObjectName(QStringLiteral("wallSurveyDialog"));
    setFixedSize(kWidth, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kSkinGrey);
    setPalette(palette);
    setAutoFillBackground(true);

    summary_ = MakeStaticText(this, QString(), QRect(16, 16, 768, 44), Qt::AlignLeft, Ui().fontStatic);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setWordWrap(true);
    meter_ = MakeStaticText(this, QString(), QRect(16, 62, 768, 24), Qt::AlignLeft, Ui().fontStatic);
    meter_->setObjectName(QStringLiteral("meterLine"));
    progress_ = std::make_unique<ProgressLine>(this, "surveyProgress", QRect(16, 92, 768, 22), QRect(16, 118, 768, 24),
                                               Qt::AlignLeft);

    list_ = MakeListTable(this, "surveyList");
    list_->setGeometry(16, 150, 768, 390);
    list_->setColumnCount(5);
    QStringList headings;
    for (const Column& c : kColumns) headings << QString::fromLatin1(c.heading);
    list_->setHorizontalHeaderLabels(headings);
    for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, kColumns[c].width);
    list_->horizontalHeader()->setStretchLastSection(true);
    // Rows for the expected IDs exist from the start, ID n in row n - 1, and ShowNewRows counts on
    // that. Answers past the wall are appended below them.
    const int count = run_.Survey().monitorCount;
    list_->setRowCount(count);
    for (int id = 1; id <= count; ++id) {
        auto* item = new QTableWidgetItem(QString::number(id));
        list_->setItem(id - 1, 0, item);
    }

    list_->setCurrentCell(-1, -1);
    cancel_ = MakePushButton(this, QStringLiteral("Cancel"), "cancel", QRect(664, 556, 120, 30));
    cancel_->setFocus();
    connect(cancel_, &QPushButton::clicked, this, &CWallSurveyDlg::OnBnClickedCancel);

    // Single shot, so the next step is armed only after the last one has been shown; steps cannot
    // overlap although input is handled during a step.
    stepTimer_ = new QTimer(this);
    stepTimer_->setSingleShot(true);
    connect(stepTimer_, &QTimer::timeout, this, &CWallSurveyDlg::OnStepTimer);
    setCursor(Qt::BusyCursor);
    ShowFigures();
    stepTimer_->start(0);
}

// Defined here because the header only forward declares ProgressLine, and unique_ptr needs the
// complete type to delete it.
CWallSurveyDlg::~CWallSurveyDlg() = default;

// A single-shot timer is no longer active once it has fired, so the flag covers the time inside a
// step and the timer the time between steps.
bool CWallSurveyDlg::Running() const { return stepTimer_->isActive() || stepUnderWay_; }

void CWallSurveyDlg::OnStepTimer() {
    // Cancel, Esc and the window's close only mark the check to stop, so
    // they are taken while the ID under way is asked.
    stepUnderWay_ = true;
    bool stepped = false;
    RunOnWorkerTakingInput([&] { stepped = run_.Step(); });
    stepUnderWay_ = false;
    if (stepped) ShowNewRows();
    ShowFigures();
    // Tested after the rows are added, so the ID that was being asked when Cancel came still gets
    // its row.
    if (cancelled_ || run_.Done()) {
        Finish();
        return;
    }
    stepTimer_->start(0);
}

void CWallSurveyDlg::ShowNewRows() {
    const walltune::WallSurvey& survey = run_.Survey();
    // With shownDisplays_ at 3 and four displays surveyed, only index 3 is drawn; if its ID is 4
    // it fills row 3.
    for (; shownDisplays_ < survey.displays.size(); ++shownDisplays_) {
        const walltune::DisplaySurvey& row = survey.displays[shownDisplays_];
        ShowRow(row, row.id - 1, QString::fromLatin1(walltune::SurveyStatusText(row.status)));
    }
    for (; shownBeyond_ < survey.beyond.size(); ++shownBeyond_) {
        const walltune::DisplaySurvey& row = survey.beyond[shownBeyond_];
        if (row.status == walltune::SurveyStatus::kSilent) continue;  // as it should be
        // Something answers where no display should be.
        const int at = list_->rowCount();
        // The row must exist before ShowRow puts items in it. On a wall of 20 the first unexpected
        // answer takes row 20 and the next row 21, whatever their IDs.
        list_->setRowCount(at + 1);
        ShowRow(row, at, QStringLiteral("past the wall: ") + QString::fromLatin1(walltune::SurveyStatusText(row.status)),
                true);
    }
}

// Fills or replaces every cell of the row; the table owns the items. Gains or backlight that were
// not read leave an empty cell, not a zero.
void CWallSurveyDlg::ShowRow(const walltune::DisplaySurvey& row, int at, const QString& status, bool hot) {
    const QString gains = row.gains ? QStringLiteral("%1 %2 %3").arg((*row.gains)[0]).arg((*row.gains)[1]).arg((*row.gains)[2])
                                    : QString();
    const QStringList cells = {QString::number(row.id), status, QString::fromStdString(row.model),
                               row.backlight ? QString::number(*row.backlight) : QString(), gains};
    // The caller can force the highlight but not suppress it: any status other than ready turns it
    // on.
    hot = hot || row.status != walltune::SurveyStatus::kReady;
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (hot) {
            // What must stand out, and still reads: white on the skin's purple.
            item->setBackground(kSkinPurple);
            item->setForeground(Qt::white);
        }
        list_->setItem(at, c, item);
    }
    list_->scrollToItem(list_->item(at, 0));
}

void CWallSurveyDlg::ShowFigures() {
    const walltune::WallSurvey& survey = run_.Survey();
    const std::string hint = walltune::SmallerWallHint(survey, columns_);
    summary_->setText(QString::fromStdString(walltune::SurveySummary(survey) + (hint.empty() ? "" : "\n" + hint)));
    meter_->setText(QString::fromStdString(walltune::MeterLine(survey)));
    walltune::Progress progress = run_.CurrentProgress();
    // Changes only the local copy. If the last ID completed the survey after Cancel was pressed,
    // the run's own text stands.
    if (cancelled_ && !run_.Done()) progress.text = "Cancelled";
    progress_->Show(progress);
}

// Stopping the timer makes Running() false, which is what turns the next click into a close.
void CWallSurveyDlg::Finish() {
    stepTimer_->stop();
    unsetCursor();
    ShowFigures();
    cancel_->setText(QStringLiteral("Close"));
}

void CWallSurveyDlg::OnBnClickedCancel() {
    DropPressedLook(cancel_);
    if (!Running()) {
        accept();
        return;
    }
    cancelled_ = true;
    // During a step only the text changes here, and OnStepTimer calls Finish when the step
    // returns. Between steps nothing else would, so it is called directly.
    if (stepUnderWay_) progress_->Text()->setText(QStringLiteral("Stopping after this ID"));
    else Finish();
}

void CWallSurveyDlg::reject() {
    // Esc or the window's close: a survey under way stops first.
    if (Running()) {
        OnBnClickedCancel();
        return;
    }
    QDialog::reject();
}
