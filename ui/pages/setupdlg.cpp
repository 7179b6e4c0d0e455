/*
 * Builds the setup page, where the operator connects the display link and the meters, describes
 * the wall and picks the targets of a run. The application state is the shared truth: the page
 * fills its lists from it, the slots write choices back through walltune functions, and the Fill
 * and Show functions redraw the page from what the state then holds. Controls are made and filled
 * before their signals are connected. Slow device calls go through DeviceWork under a wait cursor,
 * and the page is refreshed once they return. Matching several meters is the longest path, with
 * prompts, full-screen colours, readings, storing and a summary in turn.
 */
#include "setupdlg.h"

#include <algorithm>
#include <array>
#include <ctime>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QSocketNotifier>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>

#include "app/state/app_state.h"
#include "app/colour/colour_temperature.h"
#include "app/meters/connections.h"
#include "app/meters/meter_matching.h"
#include "app/state/operator_texts.h"
#include "app/record/run_journal.h"
#include "app/store/run_store.h"
#include "cciexysettingdlg.h"
#include "wallsurveydlg.h"
#include "platform/operator_messages.h"
#include "ui/device_work.h"
#include "ui/flat_button.h"
#include "ui/page_controls.h"
#include "ui/patterns/pattern_dlg.h"
#include "ui/ui_state.h"
#include "ui/wait_cursor.h"

using walltune::AppState;

namespace {

const QColor kDisabledFace(240, 240, 240);

QLabel* MakeStatic(QWidget* parent, const QString& text, const QRect& geometry, Qt::Alignment horizontal) {
    return MakeStaticText(parent, text, geometry, horizontal, Ui().fontStatic);
}

// A list whose entries are longer than its box opens wide enough to show
// them whole.
void OpenWideEnough(QComboBox* list) {
    int widest = 0;
    for (int k = 0; k < list->count(); ++k) {
        const QString text = list->itemText(k);
        // The closed box and its drop-down can use different fonts, so each text is measured in
        // both and the wider result counts.
        widest = std::max({widest, list->fontMetrics().horizontalAdvance(text),
                           list->view()->fontMetrics().horizontalAdvance(text)});
    }
    list->view()->setMinimumWidth(widest + 24);
}

// The parent owns the list. The object name is how the list can be found from outside the page, so
// renaming one can break a lookup.
QComboBox* MakeList(QWidget* parent, const char* name, const QRect& geometry) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(geometry);
    list->setFont(Ui().fontCombo);
    list->setMaxVisibleItems(16);
    // A disabled list reads black on light grey.
    QPalette pal = list->palette();
    // Styles draw a combo box's text from different palette roles, depending on whether it is
    // editable, so the three text roles are set together; the same goes for the three background
    // roles below.
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
        pal.setColor(QPalette::Disabled, role, Qt::black);
    }
    for (auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) {
        pal.setColor(QPalette::Disabled, role, kDisabledFace);
    }
    list->setPalette(pal);
    return list;
}

// Inserting at the top pushes the earlier entries down, so the lists are
// filled last entry first.
void InsertAtTop(QComboBox* list, const QString& text) { list->insertItem(0, text); }

}  // namespace

// Only stores what it is given. The controls are made in OnInitDialog, which has to run before a
// slot or a Fill or Show function is used.
CSetupDlg::CSetupDlg(AppState& state, walltune::OperatorMessages& messages, QWidget* parent)
    : CPageDlg(parent), state_(state), messages_(messages) {}

// The notifier goes before the watch whose descriptor it watches.
CSetupDlg::~CSetupDlg() { delete portNotifier_; }

// The order matters: a control must exist before the first Fill or Show function that touches it,
// and the signals are connected last so that filling is not taken for an operator's choice.
bool CSetupDlg::OnInitDialog() {
    AppState& s = state_;

    // Port group.
    MakeStatic(this, QStringLiteral("Communication Port"), QRect(16, 35, 300, 30), Qt::AlignLeft);
    portList_ = MakeList(this, "portList", QRect(26, 75, 204, 30));
    // A serial device server's address is typed in: tcp://HOST:PORT or
    // rfc2217://HOST:PORT.
    portList_->setEditable(true);
    // Without this, Enter would add the typed text as an entry of its own with no item data, and
    // ChoosePort would then read an empty path from it.
    portList_->setInsertPolicy(QComboBox::NoInsert);
    portList_->lineEdit()->setPlaceholderText(QStringLiteral("tcp://HOST:PORT"));
    KeepEnterInField(portList_);
    connect(portList_->lineEdit(), &QLineEdit::returnPressed, this, &CSetupDlg::TakeTypedPort);
    comConnect_ = MakePushButton(this, QStringLiteral("Connect"), "comConnect", QRect(26, 110, 204, 30));
    // Shares its rectangle with Connect; ShowDisplayLink keeps exactly one of the two visible.
    comDisconnect_ = MakePushButton(this, QStringLiteral("Disconnect"), "comDisconnect", QRect(26, 110, 204, 30));
    FillPortList();
    // An adapter plugged in or out while the page is up.
    portWatch_ = walltune::WatchPorts();
    // Without a watch the page still works, but the list is then refilled only when a newly typed
    // address is remembered.
    if (portWatch_) {
        portNotifier_ = new QSocketNotifier(portWatch_->Descriptor(), QSocketNotifier::Read, this);
        connect(portNotifier_, &QSocketNotifier::activated, this, [this] {
            // A refill replaces the text in the edit field, so it is done only when Drain reports
            // true.
            if (portWatch_->Drain()) FillPortList();
        });
    }

    // Meter group.
    MakeStatic(this, QStringLiteral("Color Meter"), QRect(16, 165, 300, 30), Qt::AlignLeft);
    meterList_ = MakeList(this, "meterList", QRect(26, 205, 204, 30));
    meterButton_ = MakePushButton(this, QString(), "meterButton", QRect(26, 240, 204, 30));
    metersLine_ = MakeStaticText(this, QString(), QRect(16, 272, 320, 20), Qt::AlignLeft, Ui().fontLabel);
    metersLine_->setObjectName(QStringLiteral("metersLine"));
    referenceLabel_ = MakeStatic(this, QStringLiteral("Reference Meter"), QRect(730, 245, 300, 30), Qt::AlignRight);
    referenceList_ = MakeList(this, "referenceList", QRect(1050, 245, 120, 30));
    matchMeters_ = MakePushButton(this, QStringLiteral("Match Meters"), "matchMeters", QRect(1050, 330, 120, 30));
    matchLine_ = MakeStaticText(this, QString(), QRect(790, 365, 380, 40), Qt::AlignRight, Ui().fontLabel);
    matchLine_->setObjectName(QStringLiteral("matchLine"));
    matchLine_->setWordWrap(true);
    // Comes after the reference and match controls because it sets them as well as the meter
    // button.
    ShowMeterLink();
    InsertAtTop(meterList_, QStringLiteral("X-rite i1D3"));
    meterList_->setCurrentIndex(0);

    // Model group.
    MakeStatic(this, QStringLiteral("Monitor Model"), QRect(16, 295, 300, 30), Qt::AlignLeft);
    modelList_ = MakeList(this, "modelList", QRect(26, 335, 204, 30));
    // Counting down while inserting at the top leaves list position k equal to index k in
    // kModelGroups, which lets modelIndex serve directly as the list index.
    for (int k = walltune::kModelGroupCount - 1; k >= 0; --k) {
        InsertAtTop(modelList_, QString::fromLatin1(walltune::kModelGroups[static_cast<std::size_t>(k)].name));
    }
    // Needed after a fill from the top: Qt selects the first entry put into an empty list and
    // keeps it selected while others push it down, so the last entry would otherwise be the
    // current one.
    modelList_->setCurrentIndex(s.modelIndex);

    // Pattern screen.
    MakeStatic(this, QStringLiteral("Pattern Screen"), QRect(16, 390, 300, 30), Qt::AlignLeft);
    screenList_ = MakeList(this, "screenList", QRect(26, 430, 204, 30));
    FillScreenList();

    // The wall's name: the runs of this wall are kept, and resumed, under it.
    // A row of the pattern screen's group, on the column's grid (from the
    // lists' left edge to their right one) and clear of the list above: a
    // group of its own would run past the page's foot.
    QLabel* wallNameCaption = MakeStatic(this, QStringLiteral("Wall Name"), QRect(26, 472, 80, 30), Qt::AlignLeft);
    wallNameCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    wallNameList_ = MakeList(this, "wallNameList", QRect(106, 472, 124, 30));
    wallNameList_->setEditable(true);
    wallNameList_->setInsertPolicy(QComboBox::NoInsert);
    KeepEnterInField(wallNameList_);
    for (const std::string& name : walltune::StoredWallNames()) wallNameList_->addItem(QString::fromStdString(name));
    // Set after the stored names, since adding the first item to an empty editable list puts that
    // item's text into the field.
    wallNameList_->setEditText(QString::fromStdString(s.wallName));

    // Wall.
    MakeStatic(this, QStringLiteral("H Monitors"), QRect(730, 35, 300, 30), Qt::AlignRight);
    hList_ = MakeList(this, "hList", QRect(1050, 30, 120, 30));
    MakeStatic(this, QStringLiteral("V Monitors"), QRect(730, 77, 300, 30), Qt::AlignRight);
    vList_ = MakeList(this, "vList", QRect(1050, 72, 120, 30));
    for (int k = 0; k < walltune::kMaxWallSide; ++k) {
        hList_->insertItem(k, QStringLiteral(" %1").arg(k + 1));
        vList_->insertItem(k, QStringLiteral(" %1").arg(k + 1));
    }
    // The state holds counts from 1 while the list counts from 0, so a wall 3 monitors wide
    // selects entry 2, shown as 3.
    hList_->setCurrentIndex(s.hMonitors - 1);
    vList_->setCurrentIndex(s.vMonitors - 1);

    // Tone curve.
    MakeStatic(this, QStringLiteral("Target Gamma"), QRect(730, 119, 300, 30), Qt::AlignRight);
    gammaList_ = MakeList(this, "gammaList", QRect(1050, 114, 120, 30));
    for (int k = walltune::kGammaCount - 1; k >= 0; --k) {
        InsertAtTop(gammaList_, QString::fromLatin1(walltune::kGammaNames[static_cast<std::size_t>(k)]));
    }
    // Only the low byte picks the entry: a gammaIndex of 0x102 would select entry 2.
    gammaList_->setCurrentIndex(s.gammaIndex & 0xFF);

    // Colour temperature.
    MakeStatic(this, QStringLiteral("Target Color Temp."), QRect(730, 161, 300, 30), Qt::AlignRight);
    colorTempList_ = MakeList(this, "colorTempList", QRect(1050, 156, 120, 30));
    // With null names the table already in the state is listed as it stands and nothing is loaded.
    FillColorList(nullptr, nullptr);

    // Custom row.
    customLabel_ = MakeStatic(this, QStringLiteral("Custom Target xy"), QRect(730, 203, 300, 30), Qt::AlignRight);
    setCustom_ = MakePushButton(this, QStringLiteral("Set"), "setCustom", QRect(1050, 198, 120, 24));
    const bool customRow = s.modelIndex == 0 && s.colorTempIndex == walltune::kCustomColorTempIndex;
    ShowCustomRow(customRow);

    // Luminance.
    luminanceLabel_ = MakeStatic(this, QStringLiteral("Target Luminance"), QRect(730, 203, 300, 30), Qt::AlignRight);
    luminanceList_ = MakeList(this, "luminanceList", QRect(1050, 198, 120, 30));
    // The luminance row normally sits where the custom row goes, so the two must be switched
    // together or they overlap.
    PlaceLuminanceRow(customRow);
    FillLuminance(s.luminanceMax);
    luminanceList_->setCurrentIndex(s.luminanceIndex);

    // The check of the wall before a run.
    checkWall_ = MakePushButton(this, QStringLiteral("Check Wall"), "checkWall", QRect(1050, 290, 120, 30));
    // Called only now because it also enables or disables the Check Wall button made just above.
    ShowDisplayLink();

    // Never shown, so never clicked.
    for (const char* name : {"Test Button", "Test Button2", "OK", "Cancel"}) {
        auto* hidden = new QPushButton(QString::fromLatin1(name), this);
        hidden->hide();
        hidden->setEnabled(QString::fromLatin1(name) == QStringLiteral("Test Button"));
    }

    // Only the operator's own choices in the lists count, never the page's fills.
    connect(portList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeComPort);
    connect(modelList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeModel);
    connect(hList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeHMonitors);
    connect(vList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeVMonitors);
    connect(gammaList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeGamma);
    // The index is dropped because OnSelchangeModel calls the same handler directly; the handler
    // reads the list's current index itself. The luminance list works the same way.
    connect(colorTempList_, &QComboBox::activated, this, [this] { OnSelchangeColorTemp(); });
    connect(luminanceList_, &QComboBox::activated, this, [this] { OnSelchangeLuminance(); });
    connect(comConnect_, &QPushButton::clicked, this, &CSetupDlg::OnBnClickedComConnect);
    connect(comDisconnect_, &QPushButton::clicked, this, &CSetupDlg::OnBnClickedComDisconnect);
    connect(meterButton_, &QPushButton::clicked, this, &CSetupDlg::OnBnClickedMeterConnect);
    connect(setCustom_, &QPushButton::clicked, this, &CSetupDlg::OnBnClickedSetCustomXy);
    connect(screenList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeScreen);
    // Unlike activated, editTextChanged also fires when the program sets the text, so it is
    // connected only after the stored names and the current name are in the field.
    connect(wallNameList_, &QComboBox::editTextChanged, this, &CSetupDlg::OnEditWallName);
    connect(checkWall_, &QPushButton::clicked, this, &CSetupDlg::OnBnClickedCheckWall);
    connect(matchMeters_, &QPushButton::clicked, this, &CSetupDlg::OnBnClickedMatchMeters);
    connect(referenceList_, &QComboBox::activated, this, &CSetupDlg::OnSelchangeReference);
    // A screen plugged in or out while the page is up.
    connect(qApp, &QGuiApplication::screenAdded, this, &CSetupDlg::FillScreenList);
    // Queued so that the list is rebuilt from the event loop, once Qt is done with the removal,
    // and not in the middle of it.
    connect(qApp, &QGuiApplication::screenRemoved, this, &CSetupDlg::FillScreenList, Qt::QueuedConnection);
    return true;
}

// Given names and codes, first loads colorTempCount rows into the state, so the caller must set
// that count beforehand. The list is then rebuilt from the state and shows colorTempIndex.
void CSetupDlg::FillColorList(const char* const* names, const int* codes) {
    AppState& s = state_;
    if (names) walltune::LoadColorTempTable(s, names, codes, s.colorTempCount);
    colorTempList_->clear();
    for (int k = s.colorTempCount - 1; k >= 0; --k) {
        InsertAtTop(colorTempList_, QString::fromStdString(s.colorTempNames[static_cast<std::size_t>(k)]));
    }
    colorTempList_->setCurrentIndex(s.colorTempIndex);
    colorTempList_->setFont(Ui().fontCombo);
    ShowWhitePoints();
}

void CSetupDlg::ShowWhitePoints() {
    // Each preset's white point on its entry, the chosen one on the list.
    const AppState& s = state_;
    // Two limits apply: the list may be shorter than the standard table, and entries past the
    // standard count get no tooltip here.
    for (int k = 0; k < colorTempList_->count() && k < walltune::kStdColorTempCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        colorTempList_->setItemData(k, QString::fromStdString(walltune::WhitePointLine(s.colorTempX[i], s.colorTempY[i])),
                                    Qt::ToolTipRole);
    }
    // With nothing selected the item data is invalid and turns into an empty string, which clears
    // the list's tooltip.
    colorTempList_->setToolTip(colorTempList_->itemData(colorTempList_->currentIndex(), Qt::ToolTipRole).toString());
}

// Leaves the selection to the caller, who must set the current index afterwards. The entries are
// walked backwards so that inserting at the top restores their order.
void CSetupDlg::FillLuminance(int top) {
    luminanceList_->clear();
    const auto entries = walltune::LuminanceEntries(top, state_.luminanceStep);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) InsertAtTop(luminanceList_, QString::fromStdString(*it));
}

// Lowering moves label and list alike by 42 pixels, 203 to 245 and 198 to 240, which clears the
// Set button that ends at 222.
void CSetupDlg::PlaceLuminanceRow(bool lower) {
    luminanceLabel_->setGeometry(730, lower ? 245 : 203, 300, 30);
    luminanceList_->setGeometry(1050, lower ? 240 : 198, 120, 30);
}

void CSetupDlg::ShowCustomRow(bool show) {
    customLabel_->setVisible(show);
    setCustom_->setVisible(show);
}

// Deleting a null pointer does nothing, so callers need not check whether a dialog is open.
void CSetupDlg::DestroyCustomXyDialog() { delete Ui().customXyDialog.data(); }

void CSetupDlg::OnSelchangeComPort(int index) { ChoosePort(index); }

void CSetupDlg::ChoosePort(int index) {
    // Kept by what it opens; a COM name's number also as the position it
    // always had.
    const QString choice = portList_->itemData(index).toString();
    // An index of -1 gives an empty path, which FillPortList treats as no choice made and answers
    // with the COM name from commPortIndex.
    state_.commPortPath = choice.toStdString();
    bool isNumber = false;
    // For COM3 the text after the prefix gives 3, stored below as position 2. A choice that is no
    // COM name, has no number after COM or lies outside 1 to kComPortCount leaves commPortIndex as
    // it was.
    const int com = choice.startsWith(QStringLiteral("COM")) ? choice.mid(3).toInt(&isNumber) : 0;
    if (isNumber && com >= 1 && com <= walltune::kComPortCount) state_.commPortIndex = com - 1;
}

void CSetupDlg::TakeTypedPort() {
    const int index = portList_->currentIndex();
    const QString typed = portList_->currentText().trimmed();
    // Text that still matches the current entry is a label and not a path, so the entry's own data
    // is used. An empty field falls back to the current entry too.
    if (typed.isEmpty() || (index >= 0 && portList_->itemText(index) == typed)) {
        ChoosePort(index);
        return;
    }
    // Stored before the refill because FillPortList looks for commPortPath to decide what to
    // select. The typed text stays the chosen path even when RememberNetworkPort returns false and
    // the list is left alone.
    state_.commPortPath = typed.toStdString();
    if (walltune::RememberNetworkPort(state_.commPortPath)) FillPortList();  // listed, and chosen
}

void CSetupDlg::FillPortList() {
    // The port chosen stays chosen while it is there; before any choice,
    // COM(commPortIndex + 1) as ever. A COM name is kept as the name: what
    // it opens is read when it is opened.
    const std::vector<walltune::PortEntry> ports = walltune::OfferedPorts();
    // The last kComPortCount entries are the COM names; those before them are ports of this
    // machine. With two entries more than kComPortCount, entries 0 and 1 are kept by openPath and
    // the rest by label. The min keeps the unsigned subtraction from wrapping when there are fewer
    // entries.
    const std::size_t machinePorts = ports.size() - std::min(ports.size(), static_cast<std::size_t>(walltune::kComPortCount));
    QString keep = QString::fromStdString(state_.commPortPath);
    if (keep.isEmpty()) keep = QStringLiteral("COM%1").arg(state_.commPortIndex + 1);
    portList_->clear();
    int chosen = -1;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const QString choice = QString::fromStdString(k < machinePorts ? ports[k].openPath : ports[k].label);
        portList_->addItem(QString::fromStdString(ports[k].label), choice);
        // The first match wins if two entries carry the same choice.
        if (chosen < 0 && choice == keep) chosen = portList_->count() - 1;
    }
    // When the chosen port is gone the list shows the first entry, but commPortPath keeps the old
    // choice, so the port is selected again if it returns before another choice is made.
    portList_->setCurrentIndex(std::max(chosen, 0));
    OpenWideEnough(portList_);
}

void CSetupDlg::OnBnClickedComConnect() {
    AppState& s = state_;
    {
        WaitCursor wait;
        // What is shown is what opens, chosen here before the device work.
        TakeTypedPort();
        const std::string port = s.commPortPath;
        // The result is not used here; ShowDisplayLink reads commConnected afterwards, so the
        // buttons follow the state whether or not the connection succeeded.
        DeviceWork([&] { return walltune::ConnectDisplayLinkAt(s, port, messages_); });
        ShowDisplayLink();
    }
    DropPressedLook(comConnect_);
}

void CSetupDlg::OnBnClickedComDisconnect() {
    walltune::DisconnectDisplayLink(state_);
    ShowDisplayLink();
    DropPressedLook(comDisconnect_);
}

void CSetupDlg::OnBnClickedMeterConnect() {
    AppState& s = state_;
    {
        // A meter that does not answer holds either for its time-out.
        WaitCursor wait;
        // One button does both jobs, and the state decides which, not the button's text.
        // ShowMeterLink sets that text to match afterwards.
        if (s.meterConnected == 1) DeviceWork([&] { walltune::ReleaseMeter(s); });
        else DeviceWork([&] { return walltune::ConnectMeter(s, messages_); });
    }
    ShowMeterLink();
    DropPressedLook(meterButton_);
}

// Changing the model resets the colour temperature to entry 1 and the luminance to entry 0.
// Picking the same model again keeps the colour temperature but still resets the luminance.
void CSetupDlg::OnSelchangeModel(int selection) {
    AppState& s = state_;
    if (selection != s.engineParams.modelIndex) {
        DestroyCustomXyDialog();
        walltune::SetModelIndex(s, selection);
        // Must precede FillColorList, which loads this many rows from the two standard tables.
        s.colorTempCount = walltune::kStdColorTempCount;
        FillColorList(walltune::kStdColorTempNames.data(), walltune::kStdColorTempCodes.data());
        s.colorTempIndex = 1;
        colorTempList_->setCurrentIndex(1);
        // Setting the current index from code does not emit activated, so the handler is called by
        // hand to bring the state and the custom row into line.
        OnSelchangeColorTemp();
    }
    // Comes before the fill, which builds the entries from the state's luminanceMax and
    // luminanceStep.
    walltune::SetLuminanceRange(s, selection);
    FillLuminance(s.luminanceMax);
    luminanceList_->setCurrentIndex(0);
    luminanceList_->setFont(Ui().fontCombo);
    // Called by hand for the same reason as the colour temperature handler: the state has to take
    // the new first entry.
    OnSelchangeLuminance();
}

// List index 0 stands for one monitor; the other side is passed on unchanged.
void CSetupDlg::OnSelchangeHMonitors(int index) { walltune::SetWallSize(state_, index + 1, state_.vMonitors); }

void CSetupDlg::OnSelchangeVMonitors(int index) { walltune::SetWallSize(state_, state_.hMonitors, index + 1); }

void CSetupDlg::OnSelchangeGamma(int index) { walltune::SelectGamma(state_, index); }

// Puts the page back to its layout without the custom row first, then brings the row in again if
// the new choice is the custom one, so leaving and entering the custom entry take the same path.
void CSetupDlg::OnSelchangeColorTemp() {
    AppState& s = state_;
    ShowCustomRow(false);
    PlaceLuminanceRow(false);
    const int index = colorTempList_->currentIndex();
    const bool keepDialog = s.hMonitors == 11 && s.vMonitors == 11 && s.targetLuminance == 310;
    if (!keepDialog) DestroyCustomXyDialog();
    walltune::SelectColorTemp(s, index);
    // Tests the state after SelectColorTemp and not the list's index, so the row follows what the
    // state holds.
    if (s.colorTempIndex == walltune::kCustomColorTempIndex) {
        ShowCustomRow(true);
        PlaceLuminanceRow(true);
    }
    ShowWhitePoints();
}

void CSetupDlg::OnSelchangeLuminance() { walltune::SelectLuminance(state_, luminanceList_->currentIndex()); }

void CSetupDlg::OnBnClickedSetCustomXy() {
    DestroyCustomXyDialog();
    auto* dialog = new CCIExySettingDlg(state_, this);
    // Kept in the shared UI state so that a later choice of model or colour temperature can close
    // the dialog. Removing the earlier dialog first keeps at most one open.
    Ui().customXyDialog = dialog;
    QWidget* owner = window();
    const QRect frame = owner->geometry();
    // Centres the dialog over the main window: with a window 1200 wide at x 100, it lands at 100 +
    // (1200 - 800) / 2 = 300.
    dialog->move(frame.x() + (frame.width() - CCIExySettingDlg::kWidth) / 2,
                 frame.y() + (frame.height() - CCIExySettingDlg::kHeight) / 2);
    dialog->show();
    DropPressedLook(setCustom_);
}

// Rebuilds the list without writing Ui().patternScreen; only a choice by the operator changes
// that.
void CSetupDlg::FillScreenList() {
    screenList_->clear();
    const QScreen* chosen = PatternScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int k = 0; k < screens.size(); ++k) {
        QString label = ScreenLabel(screens[k]);
        // Screens alike in every way the system tells still differ in the list.
        int alike = 0;
        // The count includes the screen itself, so a value above 1 means it has a twin. The number
        // added is the position among the screens, not among the twins: if the second and third
        // are alike, they become #2 and #3.
        for (QScreen* other : screens) alike += ScreenLabel(other) == label ? 1 : 0;
        if (alike > 1) label += QStringLiteral(" #%1").arg(k + 1);
        // The label is only for reading; the key stored with it is what OnSelchangeScreen keeps.
        screenList_->addItem(label, ScreenKey(screens[k]));
        screenList_->setItemData(screenList_->count() - 1, label, Qt::ToolTipRole);
        if (screens[k] == chosen) screenList_->setCurrentIndex(screenList_->count() - 1);
    }
    OpenWideEnough(screenList_);
}

// Derives the controls from commConnected alone, so it must be called after each step that may
// change it. The port is locked while the link is up, and the wall check needs the link.
void CSetupDlg::ShowDisplayLink() {
    const bool linkUp = state_.commConnected == 1;
    comConnect_->setVisible(!linkUp);
    comDisconnect_->setVisible(linkUp);
    portList_->setEnabled(!linkUp);
    checkWall_->setEnabled(linkUp);
}

// Redraws the meter controls from the state; call it after a change to meterConnected, meters or
// referenceMeter. It also replaces the progress text that matching leaves in matchLine_.
void CSetupDlg::ShowMeterLink() {
    const bool meterUp = state_.meterConnected == 1;
    meterList_->setEnabled(!meterUp);
    // Paints at once and does not wait for the event loop.
    meterList_->repaint();
    meterButton_->setText(meterUp ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    // Several meters: who they are, which is the reference, how they stand.
    const bool several = meterUp && state_.meters.size() > 1;
    const std::vector<std::string> serials = walltune::MeterSerials(state_);
    metersLine_->setText(several ? QString::fromStdString(walltune::MetersLine(serials, static_cast<std::size_t>(state_.referenceMeter)))
                                 : QString());
    referenceLabel_->setVisible(several);
    referenceList_->setVisible(several);
    referenceList_->clear();
    for (const std::string& serial : serials) referenceList_->addItem(QString::fromStdString(serial));
    // Refilling and selecting from code does not emit activated, so OnSelchangeReference can call
    // this function without being triggered again.
    referenceList_->setCurrentIndex(state_.referenceMeter);
    matchMeters_->setEnabled(several);
    QString standing;
    if (several) {
        walltune::RunStore store;
        // If the database cannot be opened the standing line stays empty and no message is shown,
        // since this is only a refresh.
        if (store.Open(walltune::RunDatabasePath())) {
            standing = QString::fromStdString(walltune::MatchStandingLine(state_, store, std::time(nullptr)));
        }
    }
    matchLine_->setText(standing);
}

void CSetupDlg::OnSelchangeReference(int index) {
    walltune::ChooseReferenceMeter(state_, index);
    ShowMeterLink();
}

// Fills one set of readings per meter, at the same index as in s.meters whatever order they are
// read in. Returns false if the operator declines a prompt or presses Esc, or if a meter is not
// confirmed or a reading fails; the readings may then be partly filled and must not be used.
bool CSetupDlg::ReadMatchColours(std::vector<walltune::MatchReadings>* readings) {
    AppState& s = state_;
    readings->assign(s.meters.size(), {});
    // The reference first, then the others in their order.
    std::vector<std::size_t> order{static_cast<std::size_t>(s.referenceMeter)};
    // With three meters and reference 1, the order becomes 1, 0, 2.
    for (std::size_t k = 0; k < s.meters.size(); ++k) {
        if (static_cast<int>(k) != s.referenceMeter) order.push_back(k);
    }
    QPointer<CPatternDlg> pattern;
    // Covers each way out, including the early returns. The QPointer turns null when the window is
    // deleted earlier, so deleting it again here does no harm.
    const auto closePattern = qScopeGuard([&] { delete pattern.data(); });
    // What is under way, on the page (seen beside the pattern, or once it goes).
    int place = 0;
    // Captures place by reference, so each call shows the meter the loop has reached. A colour of
    // -1 marks the hands-free stage, before the first match colour.
    auto show = [&](const std::string& serial, int colour) {
        matchLine_->setText(QString::fromStdString(walltune::MatchProgressLine(serial, place, static_cast<int>(order.size()), colour,
                                                                               walltune::kMatchDisplay)));
        matchLine_->repaint();
    };
    for (const std::size_t k : order) {
        ++place;
        delete pattern.data();  // the operator sees the page while placing the meter
        const std::string& serial = s.meters[k].serial;
        if (!messages_.AskYesNo(walltune::PlaceMeterPrompt(serial, static_cast<int>(k) == s.referenceMeter,
                                                           walltune::kMatchDisplay))) {
            return false;
        }
        walltune::MeterLink& link = s.meters[k].link;
        pattern = new CPatternDlg(this);
        if (s.handsFreeEnabled == 1) {
            // Hands-free: the display blinks under white until this meter's
            // readings follow it; nothing is read for the match before.
            pattern->SetColour(walltune::kMatchColours[3]);
            pattern->ShowFullScreen(PatternScreen());
            show(serial, -1);
            std::string why;
            bool found = false;
            {
                WaitCursor wait;
                found = DeviceWork([&] {
                    return walltune::ConfirmMeterOn(s, link, serial, walltune::kMatchDisplay, messages_, &why);
                });
            }
            if (!found) {
                // The guard would come too late here, as it runs only on return, after the message
                // has been shown.
                delete pattern.data();  // the message is not to be hidden behind it
                messages_.ShowMessage(why);
                return false;
            }
        }
        // Set before the window is shown, so the pattern opens in the first match colour; after a
        // hands-free start it also replaces the white.
        pattern->SetColour(walltune::kMatchColours[0]);
        pattern->ShowFullScreen(PatternScreen());
        // The targets stand in the order of kMatchColours: red, green, blue, white. Reordering or
        // adding colours there means changing this array too, as both are indexed by c.
        std::array<walltune::Tristimulus3*, 4> into = {&(*readings)[k].red, &(*readings)[k].green,
                                                       &(*readings)[k].blue, &(*readings)[k].white};
        for (std::size_t c = 0; c < walltune::kMatchColours.size(); ++c) {
            pattern->SetColour(walltune::kMatchColours[c]);
            show(serial, static_cast<int>(c));
            // The display gets time to settle on the new colour before the meter reads it. A true
            // result means the operator broke off, and the guard then closes the pattern.
            if (PauseUnderPattern(pattern, walltune::kMatchSettleMs)) return false;  // Esc
            std::optional<walltune::Tristimulus3> mean;
            {
                // The inner block ends the wait cursor before a failure message can appear.
                WaitCursor wait;
                mean = DeviceWork([&] { return walltune::ReadMeanXYZ(link, messages_, walltune::kMatchReadings); });
            }
            if (!mean) {
                delete pattern.data();  // the message is not to be hidden behind it
                messages_.ShowMessage(std::string(walltune::MeterReadFailureText(link, walltune::kCalibrationReadError)) +
                                      " (meter " + serial + ")");
                return false;
            }
            *into[c] = *mean;
        }
    }
    return true;
}

void CSetupDlg::OnBnClickedMatchMeters() {
    DropPressedLook(matchMeters_);
    AppState& s = state_;
    // Matching compares meters with the reference, so it needs a live connection and at least two
    // of them.
    if (s.meterConnected != 1 || s.meters.size() < 2) return;
    // Where the matches go is known before anything is read.
    walltune::RunStore store;
    if (!store.Open(walltune::RunDatabasePath())) {
        messages_.ShowMessage(walltune::MatchStoreProblem(store.LastError()));
        return;
    }
    std::vector<walltune::MatchReadings> readings;
    if (!ReadMatchColours(&readings)) {
        // Brings back the standing line that the progress text had overwritten.
        ShowMeterLink();
        return;
    }
    const std::vector<walltune::MatchOutcome> outcomes =
        walltune::MatchConnectedMeters(s, store, walltune::kMatchDisplay, readings, walltune::StoreTimestamp());
    // Refreshed before the message, so the page behind it already shows the new standing.
    ShowMeterLink();
    messages_.ShowMessage(walltune::MatchSummary(s, outcomes));
}

void CSetupDlg::OnBnClickedCheckWall() {
    DropPressedLook(checkWall_);
    auto* dialog = new CWallSurveyDlg(state_, this);
    // The dialog deletes itself when closed, so no pointer to it is kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QRect frame = window()->geometry();
    dialog->move(frame.x() + (frame.width() - CWallSurveyDlg::kWidth) / 2,
                 frame.y() + (frame.height() - CWallSurveyDlg::kHeight) / 2);
    // The survey's meter step connects or drops the meter; with several
    // meters it takes the last one found, so all are connected again and
    // the reference reads as before.
    connect(dialog, &QDialog::finished, this, [this] {
        // With a single meter there is nothing to restore, and the page is only refreshed.
        if (state_.meters.size() > 1 && state_.meterConnected == 1) {
            WaitCursor wait;
            DeviceWork([&] { return walltune::ConnectMeter(state_, messages_); });
        }
        ShowMeterLink();
    });
    // Returns at once while the dialog stays up, which is why the follow-up work hangs on the
    // finished signal and is connected first.
    dialog->open();
}

void CSetupDlg::OnEditWallName(const QString& name) {
    const std::string typed = name.toStdString();
    walltune::SetWallName(state_, typed);
    // A name pasted with line breaks (or other control characters) shows
    // them as the spaces it is kept with.
    const std::string shown = walltune::ControlCharactersAsSpaces(typed);
    // Setting the text fires editTextChanged and enters this slot again; the cleaned text then
    // equals what was typed, so the nesting stops there. A line break between Lobby and West
    // becomes a space on that pass.
    if (shown != typed) {
        QLineEdit* edit = wallNameList_->lineEdit();
        const int cursor = edit->cursorPosition();
        edit->setText(QString::fromStdString(shown));
        // Replacing the text sends the cursor to the end, so it is put back where the operator was
        // editing.
        edit->setCursorPosition(cursor);
    }
}

// Keeps the screen's key and not its position, since positions shift when screens come and go.
void CSetupDlg::OnSelchangeScreen(int index) { Ui().patternScreen = screenList_->itemData(index).toString(); }
