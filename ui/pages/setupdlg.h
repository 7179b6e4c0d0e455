#pragma once
// Setting page: links, wall and targets. Every selection goes straight into
// the application state, and every control is rebuilt from it when the page
// opens, so the page holds nothing of its own.

#include <memory>
#include <vector>

#include "app/meters/connections.h"
#include "app/colour/meter_match.h"
#include "page_dlg.h"

class CFlatButton;
class QSocketNotifier;
class QComboBox;
class QLabel;

namespace walltune {
class AppState;
class OperatorMessages;
}  // namespace walltune

class CSetupDlg : public CPageDlg {
    Q_OBJECT
public:
    CSetupDlg(walltune::AppState& state, walltune::OperatorMessages& messages, QWidget* parent = nullptr);
    ~CSetupDlg() override;
    bool OnInitDialog() override;
    // The machine's ports read again (a port came or went), the chosen one
    // kept while it is there.
    void FillPortList();

    // Controls, for the tests.
    QComboBox* PortList() const { return portList_; }
    QComboBox* MeterList() const { return meterList_; }
    QComboBox* ModelList() const { return modelList_; }
    QComboBox* HList() const { return hList_; }
    QComboBox* VList() const { return vList_; }
    QComboBox* GammaList() const { return gammaList_; }
    QComboBox* ColorTempList() const { return colorTempList_; }
    QComboBox* LuminanceList() const { return luminanceList_; }
    QComboBox* ScreenList() const { return screenList_; }
    QComboBox* WallNameList() const { return wallNameList_; }
    CFlatButton* ConnectButton() const { return comConnect_; }
    CFlatButton* DisconnectButton() const { return comDisconnect_; }
    CFlatButton* MeterButton() const { return meterButton_; }
    CFlatButton* SetButton() const { return setCustom_; }
    CFlatButton* CheckWallButton() const { return checkWall_; }
    CFlatButton* MatchMetersButton() const { return matchMeters_; }
    QComboBox* ReferenceList() const { return referenceList_; }
    QLabel* MetersLine() const { return metersLine_; }
    QLabel* MatchLine() const { return matchLine_; }
    QLabel* CustomLabel() const { return customLabel_; }
    QLabel* LuminanceLabel() const { return luminanceLabel_; }

private slots:
    void OnSelchangeComPort(int index);
    void OnBnClickedComConnect();
    void OnBnClickedComDisconnect();
    void OnBnClickedMeterConnect();
    void OnSelchangeModel(int selection);
    void OnSelchangeHMonitors(int index);
    void OnSelchangeVMonitors(int index);
    void OnSelchangeGamma(int index);
    void OnSelchangeColorTemp();
    void OnSelchangeLuminance();
    void OnBnClickedSetCustomXy();
    void OnSelchangeScreen(int index);
    void OnEditWallName(const QString& name);
    void OnBnClickedCheckWall();
    void OnBnClickedMatchMeters();
    void OnSelchangeReference(int index);

private:
    // Match Meters' readings of every meter, the reference first; false when
    // the operator stopped or a reading failed (said).
    bool ReadMatchColours(std::vector<walltune::MatchReadings>* readings);
    // The port at list position `index` becomes the chosen one.
    void ChoosePort(int index);
    // What the port field shows becomes the port: a list entry, or a
    // typed address (kept in the list while the program runs) or path.
    void TakeTypedPort();
    // The port's buttons, list and Check Wall as the line stands.
    void ShowDisplayLink();
    // The meter's button and list as the meter stands.
    void ShowMeterLink();
    // Every screen by name and resolution, the pattern screen selected.
    void FillScreenList();
    void FillColorList(const char* const* names, const int* codes);
    // The white point of each colour temperature, as tooltips.
    void ShowWhitePoints();
    void FillLuminance(int top);
    void PlaceLuminanceRow(bool lower);
    void ShowCustomRow(bool show);
    void DestroyCustomXyDialog();

    walltune::AppState& state_;
    walltune::OperatorMessages& messages_;
    QComboBox* portList_ = nullptr;       // 1011
    std::unique_ptr<walltune::TtyHotplug> portWatch_;
    QSocketNotifier* portNotifier_ = nullptr;
    CFlatButton* comConnect_ = nullptr;   // 1012
    CFlatButton* comDisconnect_ = nullptr;  // 1013
    QComboBox* meterList_ = nullptr;      // 1058
    CFlatButton* meterButton_ = nullptr;  // 1048
    QLabel* metersLine_ = nullptr;        // the meters connected, with several
    QLabel* referenceLabel_ = nullptr;
    QComboBox* referenceList_ = nullptr;
    CFlatButton* matchMeters_ = nullptr;
    QLabel* matchLine_ = nullptr;         // meters not matched or due for renewal
    QComboBox* modelList_ = nullptr;      // 1110
    QComboBox* hList_ = nullptr;          // 1038
    QComboBox* vList_ = nullptr;          // 1039
    QComboBox* gammaList_ = nullptr;      // 1045
    QComboBox* colorTempList_ = nullptr;  // 1046
    QLabel* customLabel_ = nullptr;       // 1101
    CFlatButton* setCustom_ = nullptr;    // 1100
    QLabel* luminanceLabel_ = nullptr;    // 1044
    QComboBox* luminanceList_ = nullptr;  // 1047
    QComboBox* screenList_ = nullptr;  // where the full-screen patterns show
    QComboBox* wallNameList_ = nullptr;  // the wall's name, editable
    CFlatButton* checkWall_ = nullptr;  // the survey of the wall, while the line is up
};
