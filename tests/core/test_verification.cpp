// The verification figures: CIEDE2000 against the published test data, the
// colour temperature, a white against its target, the wall's figures, the
// order IDs fill the wall in, and the report written from a stored run.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/colour/colour_temperature.h"
#include "app/record/report.h"
#include "platform/number_text.h"
#include "app/colour/verification.h"

using namespace walltune;

namespace {

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data, and mathematical
// observations", Table 1: the 34 pairs and their differences.
struct Pair {
    Lab first, second;
    double deltaE;
};
const Pair kSharmaPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(DeltaE2000, PublishedTestPairs) {
    int n = 0;
    for (const Pair& p : kSharmaPairs) {
        ++n;
        EXPECT_NEAR(DeltaE2000(p.first, p.second), p.deltaE, 1e-4) << "pair " << n;
        EXPECT_NEAR(DeltaE2000(p.second, p.first), p.deltaE, 1e-4) << "pair " << n << " reversed";
    }
    EXPECT_EQ(n, 34);
}

TEST(Verification, AWhiteAgainstItsTarget) {
    // The target itself: no difference, on target, D65 about 6500 K.
    WhiteCheck c = CheckWhite(350.0, 0.3127, 0.3290, 0.3127, 0.3290, 350.0);
    EXPECT_NEAR(c.deltaE, 0.0, 1e-12);
    EXPECT_NEAR(c.luminanceDeviation, 0.0, 1e-12);
    EXPECT_NEAR(c.cct, 6504.0, 5.0);
    // Luminance alone does not count as colour difference.
    c = CheckWhite(343.0, 0.3127, 0.3290, 0.3127, 0.3290, 350.0);
    EXPECT_NEAR(c.deltaE, 0.0, 1e-12);
    EXPECT_NEAR(c.luminanceDeviation, -0.02, 1e-12);
    EXPECT_TRUE(c.Within(1.0, 0.02));
    EXPECT_FALSE(c.Within(1.0, 0.019));
    // A greenish white.
    c = CheckWhite(350.0, 0.3127, 0.3340, 0.3127, 0.3290, 350.0);
    EXPECT_GT(c.deltaE, 1.0);
    EXPECT_NEAR(CorrelatedColourTemperature(0.4476, 0.4074), 2856.0, 5.0);  // illuminant A
}

TEST(ColourTemperatureTest, PublishedWhitesAndTheirDistanceFromTheLocus) {
    struct Case {
        const char* white;
        double x, y, kelvin, kelvinWithin, duv, duvWithin;
    };
    // CIE illuminants A and D65, and black bodies whose chromaticities the
    // CIE tabulates; D65 lies 0.0032 above the locus.
    for (const Case& c : {Case{"illuminant A", 0.44757, 0.40745, 2856.0, 3.0, 0.0, 0.0003},
                          Case{"D65", 0.31271, 0.32902, 6504.0, 5.0, 0.0032, 0.0003},
                          Case{"D50", 0.34567, 0.35850, 5003.0, 5.0, 0.0033, 0.0003}}) {
        SCOPED_TRACE(c.white);
        const std::optional<ColourTemperature> t = ColourTemperatureOf(c.x, c.y);
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->kelvin, c.kelvin, c.kelvinWithin);
        EXPECT_NEAR(t->duv, c.duv, c.duvWithin);
    }
    // Below the locus the distance is negative; far off any temperature, none.
    const std::optional<ColourTemperature> magenta = ColourTemperatureOf(0.3127, 0.3100);
    ASSERT_TRUE(magenta);
    EXPECT_LT(magenta->duv, -0.004);
    EXPECT_NEAR(magenta->kelvin, 6700.0, 400.0);
    EXPECT_FALSE(ColourTemperatureOf(0.64, 0.33 * 0.0));
}

TEST(Verification, WallFigures) {
    const Tolerances t;
    const std::vector<CheckedWhite> whites = {{340.0, {0.4, -0.02, 6500}}, {350.0, {1.2, 0.0, 6400}}, {360.0, {0.6, 0.03, 6600}}};
    const WallFigures f = FiguresOf(whites, t);
    EXPECT_EQ(f.displays, 3);
    EXPECT_EQ(f.passing, 1);  // the first; the second misses the colour, the third the luminance
    EXPECT_DOUBLE_EQ(f.luminanceMin, 340.0);
    EXPECT_DOUBLE_EQ(f.luminanceMax, 360.0);
    EXPECT_DOUBLE_EQ(f.luminanceMean, 350.0);
    EXPECT_DOUBLE_EQ(f.uniformity, 340.0 / 360.0);
    EXPECT_DOUBLE_EQ(f.deltaEMax, 1.2);
    EXPECT_NEAR(f.deltaEMean, 0.7333333, 1e-6);
}

TEST(Report, IdsFillTheWallFromTheTopLeft) {
    struct Case {
        WallLayout layout;
        int id;
        int column, row;
    };
    // A 3 x 2 wall.
    const Case cases[] = {
        {WallLayout::kRow, 1, 0, 0},        {WallLayout::kRow, 3, 2, 0},        {WallLayout::kRow, 4, 0, 1},
        {WallLayout::kSerpentine, 3, 2, 0}, {WallLayout::kSerpentine, 4, 2, 1}, {WallLayout::kSerpentine, 6, 0, 1},
        {WallLayout::kColumn, 2, 0, 1},     {WallLayout::kColumn, 3, 1, 0},     {WallLayout::kColumn, 6, 2, 1},
    };
    for (const Case& c : cases) {
        const WallPosition p = PositionOf(c.id, 3, 2, c.layout);
        EXPECT_EQ(p.column, c.column) << c.id;
        EXPECT_EQ(p.row, c.row) << c.id;
    }
    EXPECT_EQ(WallLayoutFromName("serpentine"), WallLayout::kSerpentine);
    EXPECT_FALSE(WallLayoutFromName("spiral"));
}

TEST(Report, HtmlIsSelfContainedAndShowsEveryDisplay) {
    RunHeader h;
    h.id = 7;
    h.hMonitors = 2;
    h.vMonitors = 1;
    h.modelName = "KX<410>";
    h.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 16, 350};
    std::vector<StoredDisplay> displays(2);
    for (int i = 0; i < 2; ++i) {
        StoredDisplay& d = displays[static_cast<std::size_t>(i)];
        d.id = i + 1;
        d.gainsSent = std::array<int, 3>{120, 128, 110};
        d.backlightSent = 80;
        d.trimRounds = {{0, 80, {120, 128, 110}, 344.0f, 0.3140f, 0.3280f, false, {}},
                        {1, 82, {119, 128, 111}, 350.5f, 0.3131f, 0.3291f, i == 1, {}}};
        d.outcome = std::array<float, 3>{350.5f, 0.3131f, 0.3291f};
    }
    displays[1].outcome = std::array<float, 3>{330.0f, 0.3131f, 0.3291f};  // 5.7 % low: fails
    const ReportData r = BuildReport(h, displays, {});
    EXPECT_EQ(r.targetLuminance, 350.0);
    ASSERT_EQ(r.displays.size(), 2u);
    EXPECT_TRUE(r.displays[0].pass);
    EXPECT_EQ(r.displays[0].backlight, 82);  // the settings of the final white
    EXPECT_EQ(r.displays[0].trimRounds, 1);
    EXPECT_FALSE(r.displays[1].pass);
    EXPECT_EQ(r.figures.passing, 1);

    const std::string html = ReportHtml(r);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));  // nothing fetched
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_NE(html.find("KX&lt;410&gt;"), std::string::npos);
    EXPECT_NE(html.find("<td>350.50</td><td>0.3131</td><td>0.3291</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"l fail\">fail (out of range)</td>"), std::string::npos);  // marked
    EXPECT_NE(html.find("<dd id=\"passing\">1 of 2 monitors</dd>"), std::string::npos);
    const std::string json = ReportJson(r);
    EXPECT_NE(json.find("\"passing\":1,\"displays\":2"), std::string::npos) << json;
}

TEST(Report, ADisplayATargetIsOutOfReachOfIsMarkedApartFromAFail) {
    RunHeader h;
    h.id = 4;
    h.hMonitors = 3;
    h.vMonitors = 1;
    h.targets = {1, 2.4, 2, "WARM", 6, 0.3127, 0.3290, 16, 350};
    std::vector<StoredDisplay> displays(3);
    const double reach[3] = {400.0, 320.0, 320.0};
    const std::array<float, 3> whites[3] = {{350.4f, 0.3127f, 0.3290f}, {318.0f, 0.3127f, 0.3290f}, {318.0f, 0.3200f, 0.3290f}};
    for (int i = 0; i < 3; ++i) {
        StoredDisplay& d = displays[static_cast<std::size_t>(i)];
        d.id = i + 1;
        d.reachablePeak = reach[i];
        d.backlightSent = i == 0 ? 88 : 100;
        d.gainsSent = std::array<int, 3>{120, 128, 110};
        d.outcome = whites[i];
    }
    const ReportData r = BuildReport(h, displays, {});
    ASSERT_EQ(r.displays.size(), 3u);
    EXPECT_FALSE(r.displays[0].outOfReach);
    EXPECT_TRUE(r.displays[1].outOfReach);
    EXPECT_TRUE(r.displays[2].outOfReach);
    EXPECT_EQ(r.figures.passing, 1);
    const std::string html = ReportHtml(r);
    const auto row = [&](int id) {
        const std::size_t at = html.find(FormatText("<td>%d</td><td class=\"l\">column", id));
        return html.substr(html.rfind("<tr", at), html.find("</tr>", at) - html.rfind("<tr", at));
    };
    EXPECT_NE(row(1).find("<td class=\"l pass\">pass</td>"), std::string::npos) << row(1);
    EXPECT_NE(row(2).find("<td class=\"l reach\">out of reach</td>"), std::string::npos) << row(2);
    EXPECT_EQ(row(2).find("class=\"fail\""), std::string::npos) << row(2);
    EXPECT_NE(row(3).find("<td class=\"l fail\">fail</td>"), std::string::npos) << row(3);  // its colour is off too
    const std::string json = ReportJson(r);
    EXPECT_NE(json.find("\"pass\":false,\"out_of_reach\":true}"), std::string::npos) << json;
}

TEST(Report, ADisplayTheRunNeverSentAnythingSaysSo) {
    RunHeader h;
    h.id = 3;
    h.hMonitors = 3;
    h.vMonitors = 1;
    h.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 16, 350};
    // Interrupted: display 1 had its gains and backlight, display 2 its
    // gains only, display 3 was measured and nothing more.
    std::vector<StoredDisplay> displays(3);
    for (int i = 0; i < 3; ++i) displays[static_cast<std::size_t>(i)].id = i + 1;
    displays[0].gainsSent = std::array<int, 3>{120, 128, 110};
    displays[0].backlightSent = 80;
    displays[1].gainsSent = std::array<int, 3>{121, 127, 111};
    const ReportData r = BuildReport(h, displays, {});
    ASSERT_EQ(r.displays.size(), 3u);
    EXPECT_FALSE(r.displays[2].backlight);
    EXPECT_FALSE(r.displays[2].gains);

    const std::string html = ReportHtml(r);
    EXPECT_NE(html.find("<td>1</td><td class=\"l\">column 1, row 1</td><td>80</td><td>120 128 110</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>2</td><td class=\"l\">column 2, row 1</td><td>not sent</td><td>121 127 111</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>3</td><td class=\"l\">column 3, row 1</td><td>not sent</td><td>not sent</td>"), std::string::npos);
    EXPECT_EQ(html.find("<td>0 0 0</td>"), std::string::npos);
    const std::string json = ReportJson(r);
    EXPECT_NE(json.find("{\"id\":1,\"column\":1,\"row\":1,\"backlight\":80,\"gains\":[120,128,110],"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"id\":2,\"column\":2,\"row\":1,\"backlight\":null,\"gains\":[121,127,111],"), std::string::npos);
    EXPECT_NE(json.find("{\"id\":3,\"column\":3,\"row\":1,\"backlight\":null,\"gains\":null,"), std::string::npos);
}

TEST(Report, ALongUnbrokenNameWrapsInsideThePageAndIsEscaped) {
    RunHeader h;
    h.hMonitors = h.vMonitors = 1;
    h.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 16, 350};
    h.wallName = std::string(5000, 'W') + "<script>&\"" + std::string(4990, 'W');
    ASSERT_EQ(h.wallName.size(), 10000u);
    h.modelName = std::string(10000, 'M');
    std::vector<StoredDisplay> displays(1);
    displays[0].id = 1;
    displays[0].meter = std::string(10000, 'S');
    const std::string html = ReportHtml(BuildReport(h, displays, {}));
    const std::string escaped = std::string(5000, 'W') + "&lt;script&gt;&amp;&quot;" + std::string(4990, 'W');
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<title>" + escaped + "</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>" + escaped + "</h1>"), std::string::npos);
    EXPECT_NE(html.find("<dt>Wall name</dt><dd>" + escaped + "</dd>"), std::string::npos);
    EXPECT_NE(html.find("<dd>KX410/420/430 (" + h.modelName + ")</dd>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"l\">" + displays[0].meter + "</td>"), std::string::npos);

    // The elements that show them may break them anywhere.
    const std::size_t from = html.find("<style>") + 7;
    const std::string style = html.substr(from, html.find("</style>") - from);
    auto styled = [&style](const std::string& element, const std::string& declaration) {
        std::size_t at = 0;
        for (std::size_t close; (close = style.find('}', at)) != std::string::npos; at = close + 1) {
            const std::size_t open = style.find('{', at);
            if (open > close || style.substr(open, close - open).find(declaration) == std::string::npos) continue;
            std::string selectors = style.substr(at, open - at) + ",";
            for (std::size_t comma; (comma = selectors.find(',')) != std::string::npos; selectors.erase(0, comma + 1)) {
                std::string s = selectors.substr(0, comma);
                s.erase(0, s.find_first_not_of(" \n"));
                s.erase(s.find_last_not_of(" \n") + 1);
                if (s == element) return true;
            }
        }
        return false;
    };
    for (const char* element : {"h1", "dd", "td.l"}) EXPECT_TRUE(styled(element, "overflow-wrap: anywhere")) << element;
    EXPECT_TRUE(styled("td.l", "white-space: normal"));  // not the table's nowrap
}

}  // namespace
