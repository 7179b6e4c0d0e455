/*
 * Builds and resets the program-wide record and holds the setters that keep its dependent fields
 * in step. The engine block points into the record, so a new target reaches it without a further
 * call, while the model index is a copy and has to be written in both places. Wall names pass
 * through the text functions at the end before they are stored.
 */
#include "app_state.h"

#include "meter/hid_device.h"

namespace walltune {

AppState::AppState() { InitEngineParams(); }

AppState::~AppState() = default;

MeterLink& ReferenceLink(AppState& s) {
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (s.referenceMeter < 0 || static_cast<std::size_t>(s.referenceMeter) >= s.meters.size()) return s.unlistedMeter;
    return s.meters[static_cast<std::size_t>(s.referenceMeter)].link;
}

// Casting const away is harmless here: the other overload only reads, and its result goes out as
// const again.
const MeterLink& ReferenceLink(const AppState& s) { return ReferenceLink(const_cast<AppState&>(s)); }

void AppState::Reset() {
    // Assigning a fresh base part replaces each field, which releases the old meter links and
    // closes an open CSV file. The engine block lies outside that part and is therefore filled
    // again afterwards.
    static_cast<AppStateFields&>(*this) = AppStateFields{};
    InitEngineParams();
}

void AppState::InitEngineParams() {
    engineParams = EngineParams{
        /*curveCount=*/1,
        /*targetGammas=*/&targetGamma,
        /*whitePointCount=*/1,
        /*targetWhitePoints=*/targetXY.data(),
        /*lutSize=*/257,
        /*curveBits=*/12,
        /*grayLevelCount=*/kGrayLevelCount,
        /*gainScale=*/128,
        /*offsetDefault=*/128,
        /*grayLevels=*/kGrayLevels.data(),
        /*matchWindow=*/16,
        /*balanceWindow=*/10,
        /*blackRampLevel=*/20,
        /*modelIndex=*/0,
    };
    modelIndex = static_cast<u8>(engineParams.modelIndex);
}

AppState& State() {
    static AppState state;
    return state;
}

void SetWallSize(AppState& s, int h, int v) {
    s.hMonitors = static_cast<u8>(h);
    s.vMonitors = static_cast<u8>(v);
    // The count must fit in eight bits: 15 by 15 gives 225, but 16 by 16 would wrap to 0.
    s.monitorCount = static_cast<u8>(s.hMonitors * s.vMonitors);
}

void SetModelIndex(AppState& s, int selection) {
    const int model = selection == 1 ? 1 : 0;
    s.modelIndex = static_cast<u8>(model);
    s.engineParams.modelIndex = model;
}

void SetLuminanceRange(AppState& s, int selection) {
    const ModelGroup& group = kModelGroups[selection != 0 ? 1 : 0];
    s.luminanceMax = group.luminanceMax;
    s.luminanceStep = group.luminanceStep;
}

void SelectLuminance(AppState& s, int index) {
    s.luminanceIndex = index;
    // Uses the step in force now, so SetLuminanceRange has to come first; a later change of range
    // does not recompute the target.
    if (index != 0) s.targetLuminance = LuminanceForIndex(index, s.luminanceStep);
}

void SelectGamma(AppState& s, int index) {
    s.gammaIndex = static_cast<u8>(index);
    // Only 1 and 2 reach the table as they are, so no index can read outside it.
    s.targetGamma = (index == 1 || index == 2) ? kGammaValues[index] : kGammaValues[0];
}

void SelectColorTemp(AppState& s, int index) {
    s.colorTempIndex = static_cast<u8>(index);
    // An index beyond the standard entries is still stored but leaves the former target in place.
    if (s.colorTempIndex < kStdColorTempCount) {
        s.targetXY = {s.colorTempX[s.colorTempIndex], s.colorTempY[s.colorTempIndex]};
    }
}

void SetCustomWhitePoint(AppState& s, double x, double y) {
    // A preset chosen meanwhile keeps its own target.
    if (s.colorTempIndex == kCustomColorTempIndex) s.targetXY = {x, y};
    // Stored even while a preset is active, so that choosing the custom entry later picks up these
    // values.
    s.colorTempX[kCustomColorTempIndex] = x;
    s.colorTempY[kCustomColorTempIndex] = y;
}

void LoadColorTempTable(AppState& s, const char* const* names, const int* codes, int count) {
    for (int k = 0; k < count && k < kColorTempSlots; ++k) {
        // Each name must be a valid string. Slots past `count` keep their old entries, and
        // colorTempCount is left to the caller.
        s.colorTempNames[k] = names[k];
        s.colorTempCodes[k] = codes[k];
    }
}

std::string ControlCharactersAsSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';  // U+0080 ... U+009F
            // The two bytes of a C1 character give one space: C2 85 is replaced, while C2 B2, the
            // superscript two, stays.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CleanWallName(const std::string& name) {
    // Replacing comes before trimming, so that a tab or line break at either end goes too. Spaces
    // inside the name stay, and a name of nothing but spaces becomes empty.
    const std::string spaced = ControlCharactersAsSpaces(name);
    const std::size_t first = spaced.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return spaced.substr(first, spaced.find_last_not_of(' ') - first + 1);
}

void SetWallName(AppState& s, const std::string& name) { s.wallName = CleanWallName(name); }

}  // namespace walltune
