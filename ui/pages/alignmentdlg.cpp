/*
 * Turns operator input, timer ticks and Esc on the pattern into calls on the calibration run, and
 * shows what the run answers. The slots that move the run call it through DeviceWork and pass the
 * returned RunStep to Apply. Apply shows the step and follows its `next`: return to the operator,
 * start the timer, pause under the pattern, or execute again. Options and results live in
 * AppState, which the check boxes write and the result table reads. OnInitDialog has to come
 * before the slots, because it makes the controls and timers they use.
 */
#include "alignmentdlg.h"

#include <algorithm>

#include <ctime>

#ifdef __unix__
#include <unistd.h>
#endif

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QEventLoop>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include "app/state/app_state.h"
#include "app/state/operator_texts.h"
#include "app/record/report.h"
#include "app/store/result_log.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "ui/device_work.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/wait_cursor.h"
#include "ui/skin_colors.h"
#include "ui/warm_up_chart.h"

using walltune::AppState;
using walltune::RunStep;

namespace {

struct Column {
    const char* heading;
    int width;
};
// The first five columns are shown without the outcome pass, all ten with it, so this order must
// match the order in which RefreshResultList builds its cells. The heading with hex escapes is
// split into two literals because a hex escape takes in every hex digit that follows, and "E2000"
// would become part of it.
constexpr Column kColumns[10] = {{"ID", 50},         {"Backlight", 80}, {"R Gain", 80}, {"G Gain", 80},
                                 {"B Gain", 80},     {"Luminance", 120}, {"x", 120},    {"y", 120},
                                 {"\xCE\x94" "E2000", 90}, {"Result", 110}};

// A check box in the page's look: grey behind, the static text's ink.
QCheckBox* MakeCheckBox(QWidget* page, const char* name, const QRect& geometry, bool checked) {
    auto* box = new QCheckBox(page);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, kSkinGrey);
    palette.setColor(QPalette::WindowText, kStaticTextColor);
    box->setPalette(palette);
    // Qt does not fill a child widget's background by default; without this the grey set above
    // would not be painted.
    box->setAutoFillBackground(true);
    box->setChecked(checked);
    return box;
}

// Runs a save dialog (Qt's own, not the desktop's) offering `file`; the file
// chosen, or nothing.
QString ChooseFileToSave(QFileDialog& dialog, const char* name, const QString& filter, const char* suffix,
                         const char* file) {
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    // Added when the typed name has no suffix: with "html", a typed "wall" becomes "wall.html".
    dialog.setDefaultSuffix(QString::fromLatin1(suffix));
    dialog.selectFile(QString::fromLatin1(file));
    // A cancelled dialog gives a null string, which the callers find with isEmpty() and take as
    // nothing to do.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

// WallTune runs with root's rights (a user who started it with sudo).
bool RunsAsRoot() {
#ifdef __unix__
    // The effective user id decides, and 0 is root, so a start through sudo counts.
    return ::geteuid() == 0;
#else
    return false;
#endif
}

// A pause that keeps the windows painting but takes no operator input.
void BlockingPause(int productionMs) {
    // A local event loop instead of a sleep: paint and timer events are still handled, and the
    // single shot ends the loop after the scaled time. Excluded input is held back, not discarded,
    // and is delivered once a loop accepts it again.
    QEventLoop loop;
    QTimer::singleShot(walltune::ScaledMs(productionMs), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// Only stores the references. The controls and timers stay null until OnInitDialog, which is why
// Leave and StopSeries test runTimer_ before using it.
CAlignmentDlg::CAlignmentDlg(AppState& state, walltune::OperatorMessages& messages, walltune::CalibrationRun& run,
                             QWidget* parent)
    : CPageDlg(parent), state_(state), messages_(messages), run_(run) {}

// Covers a page deleted without Leave. After Leave it stops the run a second time, so Stop has to
// accept a run that is already stopped.
CAlignmentDlg::~CAlignmentDlg() { StopSeries(); }

void CAlignmentDlg::Leave() {
    // A display being measured or signalling gets its settings back before
    // the page goes, with the window painting meanwhile.
    if (runTimer_) runTimer_->stop();
    {
        WaitCursor wait;
        DeviceWork([&] { run_.Stop(); });
    }
    ClosePatternWindow();
}

// Builds the controls at fixed positions, connects them, and only then asks the run for its
// opening step: Apply reaches the status line, buttons, chart, table and timers, so all of them
// must exist by then.
bool CAlignmentDlg::OnInitDialog() {
    execute_ = MakePushButton(this, QStringLiteral("Execute"), "execute", QRect(1064, 97, 120, 30));
    warmUp_ = MakePushButton(this, QStringLiteral("Warm Up"), "warmUp", QRect(1064, 140, 120, 30));
    // The warm-up's curve in the free ground left of the artwork, once there is one.
    chart_ = new WarmUpChart(this);
    chart_->setObjectName(QStringLiteral("warmUpChart"));
    chart_->setGeometry(16, 153, 410, 145);
    chart_->hide();
    status_ = MakeStaticText(this, QString(), QRect(16, 16, 1168, 66), Qt::AlignHCenter, Ui().fontStatus,
                             kStaticTextColor, QColor(150, 150, 150));
    status_->setObjectName(QStringLiteral("status"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    progress_ = std::make_unique<ProgressLine>(this, "progress", QRect(16, 97, 1030, 22), QRect(16, 123, 1030, 24), Qt::AlignLeft);
    report_ = MakePushButton(this, QStringLiteral("Report"), "report", QRect(806, 306, 120, 30));
    // Stays disabled until ShowStep finds a completed run.
    report_->setEnabled(false);
    save_ = MakePushButton(this, QStringLiteral("Save"), "save", QRect(935, 306, 120, 30));
    clear_ = MakePushButton(this, QStringLiteral("Clear"), "clear", QRect(1064, 306, 120, 30));
    MakeStaticText(this, QStringLiteral("Calibration Result"), QRect(16, 325, 500, 30), Qt::AlignLeft, Ui().fontStatic);

    // The boxes start from the flags in state_, where 1 means ticked and other values unticked, so
    // a choice outlives the page.
    outcome_ = MakeCheckBox(this, "outcome", QRect(167, 325, 15, 15), state_.verifyEnabled == 1);
    MakeStaticText(this, QStringLiteral("Outcome Measures "), QRect(185, 325, 150, 30), Qt::AlignLeft, Ui().fontStatic);
    trim_ = MakeCheckBox(this, "trim", QRect(347, 325, 15, 15), state_.trimEnabled == 1);
    MakeStaticText(this, QStringLiteral("Trim"), QRect(365, 325, 100, 30), Qt::AlignLeft, Ui().fontStatic);
    handsFree_ = MakeCheckBox(this, "handsFree", QRect(440, 325, 15, 15), state_.handsFreeEnabled == 1);
    MakeStaticText(this, QStringLiteral("Hands-free"), QRect(458, 325, 100, 30), Qt::AlignLeft, Ui().fontStatic);
    oneVisit_ = MakeCheckBox(this, "oneVisit", QRect(560, 325, 15, 15), state_.oneVisitEnabled == 1);
    MakeStaticText(this, QStringLiteral("One Visit"), QRect(578, 325, 100, 30), Qt::AlignLeft, Ui().fontStatic);

    list_ = MakeListTable(this, "resultList");

    runTimer_ = new QTimer(this);
    // Each tick makes one Advance, and Apply starts the timer again only when the new step asks
    // for it, so ticks cannot pile up behind a slow measurement.
    runTimer_->setSingleShot(true);
    connect(runTimer_, &QTimer::timeout, this, &CAlignmentDlg::OnRunTimer);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(500);
    connect(progressTimer_, &QTimer::timeout, this, &CAlignmentDlg::ShowProgress);
    progressTimer_->start();

    connect(execute_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedExecute);
    connect(outcome_, &QCheckBox::clicked, this, &CAlignmentDlg::OnBnClickedOutcome);
    connect(clear_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedClear);
    connect(save_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedSave);
    connect(trim_, &QCheckBox::clicked, this, [this] { state_.trimEnabled = trim_->isChecked() ? 1 : 0; });
    connect(handsFree_, &QCheckBox::clicked, this, [this] { state_.handsFreeEnabled = handsFree_->isChecked() ? 1 : 0; });
    connect(report_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedReport);
    connect(warmUp_, &QPushButton::clicked, this, &CAlignmentDlg::OnBnClickedWarmUp);
    // Uses clicked, not toggled: ShowStep sets this box from the state, and toggled would send
    // that change back into the slot and the run.
    connect(oneVisit_, &QCheckBox::clicked, this, &CAlignmentDlg::OnBnClickedOneVisit);

    RunStep first;
    {
        // An interrupted run may go through the engine again before it goes on.
        WaitCursor wait;
        first = DeviceWork([&] { return run_.Opened(); });
    }
    // The braces above end the wait cursor before Apply, which may show a message or leave the
    // page to the operator. The slots below follow the same shape.
    Apply(std::move(first));
    return true;
}

QString CAlignmentDlg::StatusText() const { return status_->text(); }

void CAlignmentDlg::ShowSavedNote(const QString& note) {
    // The run's own line stays; the note takes the second.
    const QString current = status_->text();
    // Only the first line is kept, so a new note replaces the last one: "Done" with "saved to A"
    // below it becomes "Done" with "saved to B". With an empty status the note stands alone.
    const QString first = current.section(QLatin1Char('\n'), 0, 0);
    SetStatus(first.isEmpty() ? note : first + QLatin1Char('\n') + note);
}

void CAlignmentDlg::SetStatus(const QString& text) {
    status_->setText(text);
    // Paints at once instead of waiting for the event loop, so the text is visible even when the
    // caller goes straight on to other work.
    status_->repaint();
}

void CAlignmentDlg::ShowPattern(std::uint32_t colour) {
    // pattern_ is null before the first pattern and again after ClosePatternWindow. Otherwise the
    // same window takes the next colour without being made or put to full screen again.
    if (!pattern_) {
        pattern_ = new CPatternDlg(this);
        Ui().calPatternWindow = pattern_.data();
        // Queued, so the slot runs after the window's key handling has returned. Escaping can lead
        // to ClosePatternWindow, and a direct call could delete the window in the middle of its
        // own signal.
        connect(pattern_, &CPatternDlg::escapePressed, this, &CAlignmentDlg::OnPatternEscape, Qt::QueuedConnection);
        // Set before the window is shown, so that its first painting already has the right colour.
        pattern_->SetColour(colour);
        pattern_->ShowFullScreen(PatternScreen());
        return;
    }
    pattern_->SetColour(colour);
}

void CAlignmentDlg::ClosePatternWindow() {
    // Deleting null does nothing and the QPointer clears itself, so this may be called repeatedly,
    // with or without a window.
    delete pattern_.data();  // shows the cursor again
}

// Timer, then run, then window, as in Leave, but with Stop called directly on this thread and no
// wait cursor. The null test covers a page destroyed before OnInitDialog made the timer.
void CAlignmentDlg::StopSeries() {
    if (runTimer_) runTimer_->stop();
    run_.Stop();
    ClosePatternWindow();
}

void CAlignmentDlg::closeEvent(QCloseEvent* event) {
    StopSeries();
    CPageDlg::closeEvent(event);
}

// Carries out the parts of a step in a fixed order. messageFirst decides whether the operator
// reads the message before the button, status and table change, or after, with the new state
// already behind it. Parts the step leaves empty keep their control as it is.
void CAlignmentDlg::ShowStep(const RunStep& step) {
    if (step.pattern == RunStep::Pattern::kShow) ShowPattern(step.colour);
    else if (step.pattern == RunStep::Pattern::kClose) ClosePatternWindow();
    if (step.message && step.messageFirst) messages_.ShowMessage(*step.message);
    // An optional bool: empty means leave the button alone, while a set value may be true or
    // false, so it is tested first and then dereferenced.
    if (step.executeEnabled) execute_->setEnabled(*step.executeEnabled);
    if (step.status) SetStatus(QString::fromStdString(*step.status));
    if (step.refreshList) RefreshResultList(state_.verifyEnabled);
    if (step.message && !step.messageFirst) messages_.ShowMessage(*step.message);
    // Taken from the run and not from the step, so these two buttons are brought up to date
    // whatever the step contains.
    report_->setEnabled(run_.CompletedRun().has_value());
    warmUp_->setEnabled(run_.CanWarmUp());
    // A continued run keeps the way it was begun.
    oneVisit_->setChecked(state_.oneVisitEnabled == 1);
    // An empty curve does not hide the chart again; once shown, it keeps its last curve.
    if (!run_.WarmUpCurve().empty()) {
        chart_->SetCurve(run_.WarmUpCurve(), run_.WarmUpSettings());
        chart_->show();
    }
    ShowProgress();
}

void CAlignmentDlg::ShowProgress() {
    // The worker may be changing the run just now, so it must not be read from here. A skipped
    // tick is made good by the next one, half a second later, or by the next ShowStep.
    if (!WorkerBusy()) progress_->Show(run_.Progress());
}

// Follows a chain of steps in a loop until one hands control back; step is taken by value because
// each turn replaces it. For example, a busy step is advanced until it is no longer busy, a kPause
// that follows is waited out and advanced, and a kTimer then starts the timer and returns.
void CAlignmentDlg::Apply(RunStep step) {
    for (;;) {
        if (step.busy) {
            // Device work without operator input: wait cursor, page disabled,
            // the windows still painting.
            WaitCursor wait;
            // Lasts for the whole loop, including the pauses between calls, so OnPatternEscape
            // leaves an Esc alone in the meantime.
            DeviceWorkScope underWay;
            setEnabled(false);
            while (step.busy) {
                // Shown before the wait and the next Advance, so that the pattern and status of
                // this step are up while the device works.
                ShowStep(step);
                if (step.waitMs > 0) BlockingPause(step.waitMs);
                step = DeviceWork([&] { return run_.Advance(); });
            }
            // Enabled before the last step is shown, so the page is usable when the operator's
            // turn comes.
            setEnabled(true);
        }
        ShowStep(step);
        switch (step.next) {
        case RunStep::Next::kOperator: return;
        // Returns with the timer running and the page open to input; OnRunTimer takes the run on.
        // Execute, Warm Up and Esc stop the timer before they call the run.
        case RunStep::Next::kTimer: runTimer_->start(walltune::ScaledMs(step.waitMs)); return;
        case RunStep::Next::kPause: {
            DeviceWorkScope underWay;
            // While this is set OnPatternEscape does nothing, because PauseUnderPattern reports
            // the Esc through its return value and Escape is called here.
            pausing_ = true;
            const bool escaped = PauseUnderPattern(pattern_, step.waitMs);
            pausing_ = false;
            if (escaped) {
                WaitCursor wait;
                step = DeviceWork([&] { return run_.Escape(); });
            } else {
                step = DeviceWork([&] { return run_.Advance(); });
            }
            break;
        }
        // The slot calls Apply for its own step, so this call nests; returning afterwards ends the
        // outer loop, whose step is used up.
        case RunStep::Next::kExecute: OnBnClickedExecute(); return;
        }
    }
}

void CAlignmentDlg::OnBnClickedExecute() {
    // A display signalling itself waits for its next look at the meter.
    runTimer_->stop();
    RunStep step;
    {
        WaitCursor wait;
        step = DeviceWork([&] { return run_.Execute(); });
    }
    Apply(std::move(step));
}

void CAlignmentDlg::OnRunTimer() {
    // A hidden pattern shows the desktop: its Esc is still on its way.
    if (pattern_ && pattern_->isHidden()) {
        EscapeMeasurement();
        return;
    }
    Apply(DeviceWork([&] { return run_.Advance(); }));
}

void CAlignmentDlg::OnPatternEscape() {
    // The pause asks the run itself; a closed pattern measures nothing; while
    // the run is at work the next tick finds the pattern hidden.
    if (!pausing_ && pattern_ && !DeviceWorkUnderWay()) EscapeMeasurement();
}

void CAlignmentDlg::EscapeMeasurement() {
    // A tick still pending would otherwise advance the measurement that is being escaped.
    runTimer_->stop();
    RunStep step;
    {
        WaitCursor wait;
        step = DeviceWork([&] { return run_.Escape(); });
    }
    Apply(std::move(step));
}

void CAlignmentDlg::RefreshResultList(int withMeasured) {
    const AppState& s = state_;
    // With the outcome pass, each white against the target as the report
    // judges it, right of the readings.
    const int columns = withMeasured == 1 ? 10 : 5;
    list_->setGeometry(16, 350, 1168, 125);
    // Removes the items and headings but keeps the row and column counts, so counts, headings and
    // widths are all set anew below.
    list_->clear();
    list_->setColumnCount(columns);
    QStringList headings;
    for (int c = 0; c < columns; ++c) headings << QString::fromUtf8(kColumns[c].heading);
    list_->setHorizontalHeaderLabels(headings);
    for (int c = 0; c < columns; ++c) list_->setColumnWidth(c, kColumns[c].width);
    list_->setRowCount(s.monitorCount);
    // Before anything is measured the rows are empty, not rows of zeros
    // (results shown once, and cleared, show their zeros, as ever).
    const walltune::CalibrationRun::Position where = run_.Where();
    // True once one of these holds: figures were shown before, the run is past display 1, all are
    // measured, or a stored result differs from the default. It applies to the whole table: with
    // four displays, display 1 under way and nothing stored, only the IDs appear; at display 2 the
    // rows of 3 and 4 show their figures too. Kept in shownResults_, it does not go back to false
    // while the page lives.
    const bool anyResult = shownResults_ || where.display > 1 || where.allMeasured ||
                           std::any_of(s.calResults.begin(), s.calResults.begin() + s.monitorCount,
                                       [](const walltune::CalResult& r) { return r != walltune::CalResult{}; });
    shownResults_ = anyResult;
    // Ids count from 1, results and table rows from 0: three displays have ids 1 to 3 in rows 0 to
    // 2. monitorCount must not exceed the size of calResults.
    for (int id = 1; id <= s.monitorCount; ++id) {
        const walltune::CalResult& r = s.calResults[static_cast<std::size_t>(id - 1)];
        QStringList cells = {QString::asprintf("%d", id), QString::asprintf("%3d", r.backlight),
                             QString::asprintf("%3d ", r.rGain), QString::asprintf("%3d", r.gGain),
                             QString::asprintf(" %3d", r.bGain)};
        if (withMeasured == 1) {
            cells << QString::asprintf("%7.2f", static_cast<double>(r.luminance))
                  << QString::asprintf("%.4f", static_cast<double>(r.x))
                  << QString::asprintf("%.4f", static_cast<double>(r.y));
            const std::optional<walltune::CalibrationRun::Verdict> verdict = run_.VerdictOf(id);
            // Without a verdict two empty strings are added all the same, because the loop below
            // indexes ten cells.
            cells << (verdict ? QString::asprintf("%.2f", verdict->deltaE) : QString())
                  << (verdict ? QString::fromLatin1(walltune::WhiteResultName(verdict->result)) : QString());
        }
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem(anyResult || c == 0 ? cells[c] : QString());
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // Holds the display's index from 0, so that code reading the table need not parse the
            // ID text.
            if (c == 0) item->setData(Qt::UserRole, id - 1);
            // The table takes ownership of the item and deletes it when it is cleared or replaced.
            list_->setItem(id - 1, c, item);
        }
    }
}

void CAlignmentDlg::OnBnClickedOutcome() {
    state_.verifyEnabled = outcome_->isChecked() ? 1 : 0;
    RefreshResultList(state_.verifyEnabled);
    // Ticking only stores the choice and redraws the table; the run is called only when the box is
    // unticked.
    if (state_.verifyEnabled == 1) return;
    // Unticked once the wall is programmed: the run is complete as it stands.
    if (run_.SignallingForOutcome() || run_.WarmingUp()) runTimer_->stop();
    RunStep step;
    {
        WaitCursor wait;
        step = DeviceWork([&] { return run_.OutcomeDeclined(); });
    }
    Apply(std::move(step));
}

void CAlignmentDlg::OnBnClickedWarmUp() {
    // The button is enabled or disabled only when a step is shown, so the run is asked again at
    // the click.
    if (!run_.CanWarmUp()) return;
    // A display signalling itself stops; so does a warm-up under way.
    runTimer_->stop();
    RunStep step;
    {
        WaitCursor wait;
        step = DeviceWork([&] { return run_.WarmUp(); });
    }
    Apply(std::move(step));
}

void CAlignmentDlg::OnBnClickedOneVisit() {
    // Stored before the run is told. ShowStep then sets the box from this flag, so the box follows
    // if the run has changed it.
    state_.oneVisitEnabled = oneVisit_->isChecked() ? 1 : 0;
    RunStep step;
    {
        WaitCursor wait;
        step = DeviceWork([&] { return run_.OneVisitChosen(); });
    }
    Apply(std::move(step));
}

void CAlignmentDlg::OnBnClickedClear() {
    // Resets the whole array, not just the displays in use. The run is not called.
    state_.calResults.fill(walltune::CalResult{});
    shownResults_ = true;  // cleared: their zeros
    RefreshResultList(state_.verifyEnabled);
    DropPressedLook(clear_);
}

QString CAlignmentDlg::ChooseReportFile() {
    QFileDialog dialog(this, QStringLiteral("Report"));
    return ChooseFileToSave(dialog, "saveReportDialog", QStringLiteral("HTML Files (*.html)"), "html", walltune::kReportName);
}

void CAlignmentDlg::OnBnClickedReport() {
    const std::optional<std::int64_t> run = run_.CompletedRun();
    // Without a completed run the path stays empty, just as after a cancelled dialog, and both
    // pass through without a message.
    const QString path = run ? ChooseReportFile() : QString();
    if (!path.isEmpty()) {
        std::string problem;
        bool written = false;
        {
            WaitCursor wait;
            // From the runs database, or from memory when it could not take the run.
            written = run_.WriteReport(QFile::encodeName(path).toStdString(), &problem);
        }
        if (written) {
            const QString shown = QDir::toNativeSeparators(path);
            // The report is already on disk here, so a browser that does not open changes only the
            // note. A true result means the request was passed on, not that a page appeared, hence
            // the separate note for root.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
                ShowSavedNote(QStringLiteral("Report saved to %1; no browser could be opened: open it from there").arg(shown));
            } else if (RunsAsRoot()) {
                // A browser started as root refuses, and says so only on
                // standard error.
                ShowSavedNote(QStringLiteral("Report saved to %1; browsers refuse to run as root: if none opens, open it as your own user")
                                  .arg(shown));
            } else {
                ShowSavedNote(QStringLiteral("Report saved to %1").arg(shown));
            }
        } else {
            messages_.ShowMessage(walltune::kFileWriteFailure);
        }
    }
    DropPressedLook(report_);
}

QString CAlignmentDlg::ChooseLogFile() {
    QFileDialog dialog(this, QStringLiteral("Save"));
    // Each report is appended to the log: an existing one, or a new one it
    // starts. Nothing is overwritten, so nothing needs confirming.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // setOption changes one flag at a time, so the options set here stay in force when
    // ChooseFileToSave adds its own.
    dialog.setFileMode(QFileDialog::AnyFile);
    return ChooseFileToSave(dialog, "saveLogDialog", QStringLiteral("Text Files (*.txt)"), "txt", walltune::kResultLogName);
}

void CAlignmentDlg::OnBnClickedSave() {
    const QString path = ChooseLogFile();
    if (!path.isEmpty()) {
        const AppState& s = state_;
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // Fills the local tm instead of the C library's shared buffer, which another call could
        // overwrite before the report is formatted.
        localtime_r(&now, &local);
        const std::string report = walltune::FormatResultReport(s, s.verifyEnabled == 1, local);
        if (walltune::AppendToLog(QFile::encodeName(path).toStdString(), report)) {
            ShowSavedNote(QStringLiteral("Result log saved to %1").arg(QDir::toNativeSeparators(path)));
        } else {
            messages_.ShowMessage(walltune::kFileWriteFailure);
        }
    }
    DropPressedLook(save_);
}
