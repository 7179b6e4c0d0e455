#pragma once
// The program-wide state: connections, wall, targets, the engine parameter
// block, the calibration results and the Adjustment page values.
// A plain record read and written on the user-interface thread; nothing in it
// is saved, every start begins from the start values below.
//
// Fields that depend on others are written only through the functions at the
// end of this header, so each rule lives in one place.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display_link/display_link.h"
#include "display_link/port_names.h"
#include "engine/engine_params.h"
#include "meter/meter_link.h"
#include "app/state/measure_sequence.h"
#include "app/state/option_tables.h"

namespace walltune {

using u8 = std::uint8_t;

inline constexpr int kMaxMonitors = 225;      // 15 x 15
inline constexpr int kMaxWallSide = 15;
inline constexpr int kComPortCount = kComPortNames;  // "COM1" ... "COM18"
inline constexpr int kColorTempSlots = 100;
inline constexpr int kEngineLutPerDisplay = 3 * 4096;
inline constexpr int kEngineGainSlots = 2700;

// One display's result record: what was sent and what the outcome pass read.
struct CalResult {
    u8 backlight;
    u8 rGain;
    u8 gGain;
    u8 bGain;
    float luminance;
    float x;
    float y;
    bool operator==(const CalResult&) const = default;
};
static_assert(sizeof(CalResult) == 16, "CalResult is a 16-byte record");

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// A meter connected: one of one, or of several at once.
struct ConnectedMeter {
    std::string serial;  // USB serial number
    MeterLink link;
};

// Every field with its start value. The display link's state (commHandle,
// commPortIndex, commConnected, commReady) is part of the record; the meters
// are in `meters`. AppState adds the engine block, whose pointers refer back
// into the record.
struct AppStateFields : DisplayLinkState {
    // Colorimeter open and unlocked
    int meterConnected = 0;
    // Every meter connected, in discovery order (one entry with one meter),
    // and which of them is the reference: the one every single-meter
    // operation reads (ReferenceLink).
    std::vector<ConnectedMeter> meters;
    int referenceMeter = 0;
    std::string referenceSerial;  // the reference the operator chose; kept when the meters are released
    // While no meter is listed in `meters`, the link single-meter operations
    // use: not open (it says why the last connection failed) unless Check
    // Wall opened a meter on it.
    MeterLink unlistedMeter;
    // Who watches the reference meter's reports, whichever meter it is.
    MeterTrace referenceTrace;

    // Wall
    u8 hMonitors = 1;
    u8 vMonitors = 1;
    u8 monitorCount = 1;
    u8 adjMonitorId = 1;
    std::string wallName;  // the name the runs of this wall are kept under; empty: unnamed
    std::string commPortPath;  // the port chosen on the Setting page: a device path or "COMk"; empty: none chosen yet

    // Display model
    u8 modelIndex = 0;

    // Targets
    u8 colorTempIndex = 1;
    int colorTempCount = kStdColorTempCount;
    std::array<std::string, kColorTempSlots> colorTempNames = {"COOL", "NORMAL", "WARM", "CUSTOM"};
    std::array<int, kColorTempSlots> colorTempCodes = {3, 4, 6, 0};
    std::array<double, kStdColorTempCount> colorTempX = kStdColorTempX;  // [3]: defaultCustomX
    std::array<double, kStdColorTempCount> colorTempY = kStdColorTempY;  // [3]: defaultCustomY
    int gammaIndex = 0;
    double targetGamma = 2.2;
    std::array<double, 2> targetXY = {0.285, 0.293};
    int luminanceIndex = 0;
    int targetLuminance = 0;
    int luminanceMax = 500;
    int luminanceStep = 10;
    int xyDialogX = 0;  // thousandths
    int xyDialogY = 0;

    // Calibration run and results
    int verifyEnabled = 1;
    int trimEnabled = 1;  // the outcome pass trims each display towards the target
    int handsFreeEnabled = 1;  // each display signals itself and is measured once the sensor is found on it
    int oneVisitEnabled = 0;   // each display is finished (uploaded, backlight, outcome) while the sensor is on it
    std::array<double, kMaxMonitors> whiteYFull{};
    std::array<double, kMaxMonitors> whiteYLow{};
    std::array<double, kMaxMonitors> correctedPeakY{};
    std::array<double, kMaxMonitors> reachablePeakY{};
    // X, Y, Z of each display's red, green and blue at full drive, as measured.
    std::array<std::array<double, 9>, kMaxMonitors> primaryXYZ{};
    std::vector<int> engineLut = std::vector<int>(std::size_t{kMaxMonitors} * kEngineLutPerDisplay, 0);
    std::array<int, kEngineGainSlots> engineGains{};
    std::array<int, kEngineGainSlots> engineOffsets{};
    std::array<double, 2> enginePeakY{};
    std::array<CalResult, kMaxMonitors> calResults{};

    // Adjustment page
    int adjValuesValid = 0;
    u8 adjBacklight = 0;
    u8 adjRGain = 0;
    u8 adjGGain = 0;
    u8 adjBGain = 0;
    int grayStep = 0;
    std::unique_ptr<std::FILE, FileCloser> grayCsvFile;
};

class AppState : public AppStateFields {
public:
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Back to the start values (a fresh program start); closes what is open.
    void Reset();

    // Engine parameter block; targetGammas, targetWhitePoints and grayLevels
    // always point at targetGamma, targetXY and kGrayLevels.
    EngineParams engineParams{};

private:
    void InitEngineParams();
};

// The one process-wide record.
AppState& State();

// The reference meter's link: the one every single-meter operation reads;
// `unlistedMeter` while none is listed.
MeterLink& ReferenceLink(AppState& s);
const MeterLink& ReferenceLink(const AppState& s);

// --- Dependent fields: every writer goes through these ---

// hMonitors, vMonitors (1..15 each) and monitorCount = h * v.
void SetWallSize(AppState& s, int h, int v);

// modelIndex and engineParams.modelIndex together: 1 for selection 1, else 0.
void SetModelIndex(AppState& s, int selection);

// luminanceMax and luminanceStep of the model group: 700 / 20 for any
// selection other than 0, else 500 / 10.
void SetLuminanceRange(AppState& s, int selection);

// luminanceIndex; targetLuminance only for a numeric entry (index != 0).
void SelectLuminance(AppState& s, int index);

// gammaIndex and targetGamma: 2.4 for 1, 255.0 for 2, 2.2 for anything else.
void SelectGamma(AppState& s, int index);

// colorTempIndex and targetXY from entry `index` of colorTempX / colorTempY.
void SelectColorTemp(AppState& s, int index);

// The stored custom white point (entry 3), and targetXY while the custom
// entry is the chosen colour temperature.
void SetCustomWhitePoint(AppState& s, double x, double y);

// Copies `count` names and codes into colorTempNames / colorTempCodes.
void LoadColorTempTable(AppState& s, const char* const* names, const int* codes, int count);

// commConnected and commReady: SetCommFlags of the display link.

// wallName, always one line: CleanWallName(name).
void SetWallName(AppState& s, const std::string& name);

// A wall name as it is kept: every control character (C0, DEL and, in
// UTF-8, C1) becomes a space, and spaces at both ends go. Bytes that are not
// valid UTF-8 are kept as they are.
std::string CleanWallName(const std::string& name);
// The first half of that, for a field still being typed in: the control
// characters as spaces, nothing trimmed.
std::string ControlCharactersAsSpaces(const std::string& text);

}  // namespace walltune
