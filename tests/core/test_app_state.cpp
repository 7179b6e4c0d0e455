#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "app/state/app_state.h"

using namespace walltune;

namespace {

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override { State().Reset(); }
    AppState& s = State();
};

TEST_F(AppStateTest, FreshStartShowsTheDefaultWallAndTargets) {
    // Links down
    EXPECT_EQ(s.commHandle, nullptr);
    EXPECT_EQ(s.commPortIndex, 0);
    EXPECT_EQ(s.commConnected, 0);
    EXPECT_EQ(s.commReady, 0);
    EXPECT_EQ(s.meterConnected, 0);
    EXPECT_TRUE(s.meters.empty());
    EXPECT_EQ(&ReferenceLink(s), &s.unlistedMeter);
    EXPECT_EQ(ReferenceLink(s).meterWriteHandle, nullptr);
    EXPECT_EQ(ReferenceLink(s).meterReadHandle, nullptr);
    EXPECT_EQ(ReferenceLink(s).meterReportLength, 0);
    // 1 x 1 wall, first model group
    EXPECT_EQ(s.hMonitors, 1);
    EXPECT_EQ(s.vMonitors, 1);
    EXPECT_EQ(s.monitorCount, 1);
    EXPECT_EQ(s.adjMonitorId, 1);
    EXPECT_EQ(s.modelIndex, 0);
    EXPECT_EQ(s.engineParams.modelIndex, 0);
    // "NORMAL", "1. Gamma 2.2", "AUTOMATIC"
    EXPECT_EQ(s.colorTempIndex, 1);
    EXPECT_EQ(s.colorTempCount, 4);
    EXPECT_EQ(s.colorTempNames[1], "NORMAL");
    EXPECT_EQ(s.colorTempNames[4], "");
    EXPECT_EQ(s.gammaIndex, 0);
    EXPECT_DOUBLE_EQ(s.targetGamma, 2.2);
    EXPECT_DOUBLE_EQ(s.targetXY[0], 0.285);
    EXPECT_DOUBLE_EQ(s.targetXY[1], 0.293);
    EXPECT_EQ(s.targetXY[0], s.colorTempX[1]);
    EXPECT_EQ(s.targetXY[1], s.colorTempY[1]);
    EXPECT_EQ(s.colorTempX[3], defaultCustomX);
    EXPECT_EQ(s.colorTempY[3], defaultCustomY);
    EXPECT_EQ(s.luminanceIndex, 0);
    EXPECT_EQ(s.targetLuminance, 0);
    EXPECT_EQ(s.luminanceMax, 500);
    EXPECT_EQ(s.luminanceStep, 10);
    EXPECT_EQ(s.xyDialogX, 0);
    EXPECT_EQ(s.xyDialogY, 0);
    // Calibration run
    EXPECT_EQ(s.verifyEnabled, 1);
    EXPECT_EQ(s.engineLut.size(), std::size_t{225} * 3 * 4096);
    // Adjustment page
    EXPECT_EQ(s.adjValuesValid, 0);
    EXPECT_EQ(s.adjBacklight, 0);
    EXPECT_EQ(s.adjRGain + s.adjGGain + s.adjBGain, 0);
    EXPECT_EQ(s.grayCsvFile, nullptr);
}

TEST_F(AppStateTest, ColourTemperatureTableHoldsNamesCodesAndWhitePoints) {
    struct Row { const char* name; int code; double x; double y; };
    const Row rows[] = {
        {"COOL", 3, 0.267, 0.267},
        {"NORMAL", 4, 0.285, 0.293},
        {"WARM", 6, 0.313, 0.329},
        {"CUSTOM", 0, 0.285, 0.293},
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(kStdColorTempNames[k], rows[k].name);
        EXPECT_EQ(kStdColorTempCodes[k], rows[k].code);
        EXPECT_EQ(s.colorTempNames[k], rows[k].name);
        EXPECT_EQ(s.colorTempCodes[k], rows[k].code);
        EXPECT_DOUBLE_EQ(s.colorTempX[k], rows[k].x);
        EXPECT_DOUBLE_EQ(s.colorTempY[k], rows[k].y);
    }
}

TEST(OptionTables, ToneCurvesModelGroupsAndModelNames) {
    EXPECT_STREQ(kGammaNames[0], "1. Gamma 2.2");
    EXPECT_STREQ(kGammaNames[1], "2. Gamma 2.4");
    EXPECT_STREQ(kGammaNames[2], "3. S-Curve");
    EXPECT_EQ(kGammaTableCodes[0], 2);
    EXPECT_EQ(kGammaTableCodes[1], 3);
    EXPECT_EQ(kGammaTableCodes[2], 1);
    EXPECT_STREQ(kModelGroups[0].name, "KX410/420/430");
    EXPECT_EQ(kModelGroups[0].luminanceMax, 500);
    EXPECT_EQ(kModelGroups[0].luminanceStep, 10);
    EXPECT_STREQ(kModelGroups[1].name, "RM7701/7702");
    EXPECT_EQ(kModelGroups[1].luminanceMax, 700);
    EXPECT_EQ(kModelGroups[1].luminanceStep, 20);
    const char* names[] = {"KX410", "KX420", "KX430", "RM7701", "RM7702", ""};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(kModelNames[i], names[i]);
}

TEST(OptionTables, GrayLevelsAreZeroThenTwelveByEightThenFullScale) {
    ASSERT_EQ(kGrayLevels.size(), 33u);
    EXPECT_EQ(kGrayLevels[0], 0.0);
    EXPECT_EQ(kGrayLevels[1], 12.0);
    EXPECT_EQ(kGrayLevels[2], 20.0);
    EXPECT_EQ(kGrayLevels[31], 252.0);
    EXPECT_EQ(kGrayLevels[32], 255.0);
    for (int k = 2; k <= 31; ++k) EXPECT_EQ(kGrayLevels[k] - kGrayLevels[k - 1], 8.0) << k;
}

TEST(OptionTables, LuminanceListPerModelGroup) {
    struct Case { int max; int step; std::size_t count; const char* last; };
    const Case cases[] = {
        {500, 10, 32, "500 (cd/m\u00B2)"},
        {700, 20, 27, "700 (cd/m\u00B2)"},
    };
    for (const Case& c : cases) {
        const auto entries = LuminanceEntries(c.max, c.step);
        ASSERT_EQ(entries.size(), c.count);
        EXPECT_EQ(entries.front(), "AUTOMATIC");
        EXPECT_EQ(entries[1], "200 (cd/m\u00B2)");
        EXPECT_EQ(entries.back(), c.last);
    }
    EXPECT_EQ(LuminanceEntryText(350), "350 (cd/m\xC2\xB2)");
}

TEST_F(AppStateTest, EngineBlockStartValuesAndPointers) {
    const EngineParams& p = s.engineParams;
    EXPECT_EQ(p.curveCount, 1);
    EXPECT_EQ(p.targetGammas, &s.targetGamma);
    EXPECT_EQ(p.whitePointCount, 1);
    EXPECT_EQ(p.targetWhitePoints, s.targetXY.data());
    EXPECT_EQ(p.lutSize, 257);
    EXPECT_EQ(p.curveBits, 12);
    EXPECT_EQ(p.grayLevelCount, 33);
    EXPECT_EQ(p.gainScale, 128);
    EXPECT_EQ(p.offsetDefault, 128);
    EXPECT_EQ(p.grayLevels, kGrayLevels.data());
    EXPECT_EQ(p.matchWindow, 16);
    EXPECT_EQ(p.balanceWindow, 10);
    EXPECT_EQ(p.blackRampLevel, 20);
    EXPECT_EQ(p.modelIndex, 0);
    // The targets reach the engine through the pointers.
    SelectGamma(s, 1);
    SelectColorTemp(s, 2);
    EXPECT_EQ(p.targetGammas[0], 2.4);
    EXPECT_EQ(p.targetWhitePoints[0], 0.313);
    EXPECT_EQ(p.targetWhitePoints[1], 0.329);
}

TEST(EngineParamsLayout, FourteenFieldsInOrder) {
    EXPECT_LT(offsetof(EngineParams, curveCount), offsetof(EngineParams, targetGammas));
    EXPECT_LT(offsetof(EngineParams, targetGammas), offsetof(EngineParams, whitePointCount));
    EXPECT_LT(offsetof(EngineParams, whitePointCount), offsetof(EngineParams, targetWhitePoints));
    EXPECT_LT(offsetof(EngineParams, targetWhitePoints), offsetof(EngineParams, lutSize));
    EXPECT_LT(offsetof(EngineParams, lutSize), offsetof(EngineParams, curveBits));
    EXPECT_LT(offsetof(EngineParams, curveBits), offsetof(EngineParams, grayLevelCount));
    EXPECT_LT(offsetof(EngineParams, grayLevelCount), offsetof(EngineParams, gainScale));
    EXPECT_LT(offsetof(EngineParams, gainScale), offsetof(EngineParams, offsetDefault));
    EXPECT_LT(offsetof(EngineParams, offsetDefault), offsetof(EngineParams, grayLevels));
    EXPECT_LT(offsetof(EngineParams, grayLevels), offsetof(EngineParams, matchWindow));
    EXPECT_LT(offsetof(EngineParams, matchWindow), offsetof(EngineParams, balanceWindow));
    EXPECT_LT(offsetof(EngineParams, balanceWindow), offsetof(EngineParams, blackRampLevel));
    EXPECT_LT(offsetof(EngineParams, blackRampLevel), offsetof(EngineParams, modelIndex));
    EXPECT_EQ(sizeof(EngineParams::targetGammas), sizeof(void*));
    EXPECT_EQ(sizeof(CalResult), 16u);
    EXPECT_EQ(offsetof(CalResult, luminance), 4u);
}

TEST_F(AppStateTest, WallSizeKeepsMonitorCount) {
    struct Case { int h; int v; int count; };
    for (const Case& c : {Case{1, 1, 1}, Case{2, 3, 6}, Case{11, 11, 121}, Case{15, 15, 225}}) {
        SetWallSize(s, c.h, c.v);
        EXPECT_EQ(s.hMonitors, c.h);
        EXPECT_EQ(s.vMonitors, c.v);
        EXPECT_EQ(s.monitorCount, c.count);
    }
}

TEST_F(AppStateTest, LuminanceChoiceKeepsTheLastNumberOnAutomatic) {
    SelectLuminance(s, 12);  // 200 + 11 * 10
    EXPECT_EQ(s.luminanceIndex, 12);
    EXPECT_EQ(s.targetLuminance, 310);
    SelectLuminance(s, 0);
    EXPECT_EQ(s.luminanceIndex, 0);
    EXPECT_EQ(s.targetLuminance, 310);
    // Changing the model group leaves the number too; its step is 20, so 310
    // cannot be chosen there.
    SetModelIndex(s, 1);
    SetLuminanceRange(s, 1);
    EXPECT_EQ(s.targetLuminance, 310);
    for (int k = 1; k < 27; ++k) {
        SelectLuminance(s, k);
        EXPECT_NE(s.targetLuminance, 310);
    }
    EXPECT_EQ(s.targetLuminance, 700);
}

TEST_F(AppStateTest, ModelIndexIsMirroredIntoTheEngineBlock) {
    struct Case { int selection; int model; int max; int step; };
    for (const Case& c : {Case{1, 1, 700, 20}, Case{0, 0, 500, 10}, Case{5, 0, 700, 20}}) {
        SetModelIndex(s, c.selection);
        SetLuminanceRange(s, c.selection);
        EXPECT_EQ(s.modelIndex, c.model);
        EXPECT_EQ(s.engineParams.modelIndex, c.model);
        EXPECT_EQ(s.luminanceMax, c.max);
        EXPECT_EQ(s.luminanceStep, c.step);
    }
}

TEST_F(AppStateTest, GammaChoiceSetsTheEngineValue) {
    struct Case { int index; double gamma; };
    for (const Case& c : {Case{0, 2.2}, Case{1, 2.4}, Case{2, 255.0}, Case{7, 2.2}}) {
        SelectGamma(s, c.index);
        EXPECT_EQ(s.gammaIndex, c.index);
        EXPECT_EQ(s.targetGamma, c.gamma);
    }
}

TEST_F(AppStateTest, ColourTemperatureAndCustomPointSetTheTarget) {
    SelectColorTemp(s, 0);
    EXPECT_EQ(s.targetXY[0], 0.267);
    // A custom point stored while a preset is chosen leaves the preset's target.
    SetCustomWhitePoint(s, 0.300, 0.310);
    EXPECT_EQ(s.colorTempX[3], 0.300);
    EXPECT_EQ(s.colorTempY[3], 0.310);
    EXPECT_EQ(s.targetXY, (std::array<double, 2>{0.267, 0.267}));
    SelectColorTemp(s, 1);
    EXPECT_EQ(s.targetXY[0], 0.285);
    SelectColorTemp(s, 3);  // the stored custom point comes back
    EXPECT_EQ(s.targetXY, (std::array<double, 2>{0.300, 0.310}));
    // With the custom entry chosen, a new point is the target at once.
    SetCustomWhitePoint(s, 0.320, 0.330);
    EXPECT_EQ(s.targetXY, (std::array<double, 2>{0.320, 0.330}));
}

TEST_F(AppStateTest, CommFlagsMoveTogether) {
    SetCommFlags(s, 1);
    EXPECT_EQ(s.commConnected, 1);
    EXPECT_EQ(s.commReady, 1);
    SetCommFlags(s, 0);
    EXPECT_EQ(s.commConnected, 0);
    EXPECT_EQ(s.commReady, 0);
}

TEST_F(AppStateTest, ResetRestoresStartValuesAndRepointsTheEngineBlock) {
    SetWallSize(s, 15, 15);
    SelectGamma(s, 2);
    SetModelIndex(s, 1);
    s.engineLut[12345] = 7;
    s.Reset();
    EXPECT_EQ(s.monitorCount, 1);
    EXPECT_EQ(s.targetGamma, 2.2);
    EXPECT_EQ(s.engineParams.modelIndex, 0);
    EXPECT_EQ(s.engineLut[12345], 0);
    EXPECT_EQ(s.engineParams.targetGammas, &s.targetGamma);
    EXPECT_EQ(s.engineParams.targetWhitePoints, s.targetXY.data());
}

TEST(WallName, ControlCharactersBecomeSpacesAndTheEndsAreTrimmed) {
    struct Case {
        const char* name;
        std::string typed;
        std::string kept;
    };
    const Case cases[] = {
        {"plain", "Lobby", "Lobby"},
        {"inner spaces kept", "Lobby  East", "Lobby  East"},
        {"ends trimmed", "  Lobby ", "Lobby"},
        {"pasted with a line break", "Lobby\nEast\n", "Lobby East"},
        {"CR LF and tab", "\tLobby\r\nEast", "Lobby  East"},
        {"NUL inside", std::string("Lob\0by", 6), "Lob by"},
        {"ESC and DEL", "Lobby\x1b[1m\x7f", "Lobby [1m"},
        {"C1 NEL and CSI (UTF-8)", "Lobby\xc2\x85" "East\xc2\x9b", "Lobby East"},
        {"Latin-1 supplement kept", "Foyer \xc2\xa0\xc3\xa9t\xc3\xa9", "Foyer \xc2\xa0\xc3\xa9t\xc3\xa9"},
        {"other scripts kept", "\xe5\xa4\xa7\xe5\xa0\x82 \xe2\x80\xa8", "\xe5\xa4\xa7\xe5\xa0\x82 \xe2\x80\xa8"},
        {"a lone byte that is not UTF-8 kept", "Hall \x85", "Hall \x85"},
        {"markup kept as typed", "Lobby <!-- <b>x</b>", "Lobby <!-- <b>x</b>"},
        {"only controls", "\n\r\t", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CleanWallName(c.typed), c.kept);
        EXPECT_EQ(CleanWallName(c.kept), c.kept);  // kept names are kept as they are
    }
    // While a name is typed its spaces stay, and the controls still go.
    EXPECT_EQ(ControlCharactersAsSpaces("Foyer \n"), "Foyer  ");
    AppState& s = State();
    SetWallName(s, " North\nWall ");
    EXPECT_EQ(s.wallName, "North Wall");
    s.Reset();
}

}  // namespace
