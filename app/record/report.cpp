/*
 * Builds a calibration report from a stored run and renders it as a self-contained HTML page or as
 * JSON. BuildReport first settles the luminance the displays are judged against, then turns each
 * stored display into before and after whites with a verdict, and sums up the wall. Both renderers
 * work from that one result, so their figures share a source. WriteRunReport loads a run from the
 * store, builds the report and writes the page to a file, setting a problem text when a step
 * fails.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/state/option_tables.h"
#include "app/sensing/warm_up.h"
#include "platform/number_text.h"

namespace walltune {
namespace {

// Fits element text and double-quoted attributes; a single quote passes unchanged, so the result
// does not belong in a single-quoted attribute. Text must pass through here only once, or a second
// pass turns "&amp;" into "&amp;amp;".
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A JSON string of ASCII only, so that no text read from the database acts
// on the terminal that shows it: what is not printable ASCII as \uXXXX
// (UTF-16), a byte that is not UTF-8 as U+FFFD.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    auto escape = [&out](char32_t c) {
        if (c > 0xFFFF) {
            // Code points above 0xFFFF need a surrogate pair. U+1F600 becomes 0xF600 here; its
            // upper bits give D83D and its low ten bits DE00.
            c -= 0x10000;
            out += FormatText("\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (c >> 10)), static_cast<unsigned>(0xDC00 + (c & 0x3FF)));
        } else {
            out += FormatText("\\u%04x", static_cast<unsigned>(c));
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            if (lead == '"' || lead == '\\') out += '\\';
            if (lead < 0x20 || lead == 0x7F) escape(lead);
            else out += static_cast<char>(lead);
            ++at;
            continue;
        }
        // One UTF-8 sequence: its length, the range of its second byte.
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        // The narrowed ranges for the second byte shut out overlong forms after E0 and F0,
        // surrogates after ED and values above U+10FFFF after F4. A length of 0 marks a byte that
        // cannot start a sequence.
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        // Keeps the payload bits of the lead byte: five for a sequence of two bytes, four for
        // three, three for four. E2 82 AC starts as 2, grows to 0x82 and ends as 0x20AC.
        char32_t code = lead & (0xFF >> (length + 1));
        // The length is tested against the end of the text before the loop reads on, so a sequence
        // cut off at the end counts as invalid and no byte past it is read.
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[at + k]);
            valid = k == 1 ? c >= low && c <= high : (c & 0xC0) == 0x80;
            code = (code << 6) | (c & 0x3F);
        }
        escape(valid ? code : 0xFFFD);
        // After an invalid sequence only one byte is skipped, so a good character right behind the
        // bad byte is still read. It also keeps the loop moving when the length is 0.
        at += valid ? length : 1;
    }
    return out + "\"";
}

// Seventeen significant digits read back to the same double. JSON has no NaN or infinity, so these
// become null.
std::string Json(double v) { return std::isfinite(v) ? FormatText("%.17g", v) : "null"; }

ReportWhite WhiteOf(double Y, double x, double y, const RunTargets& t, double targetLuminance) {
    return {Y, x, y, CheckWhite(Y, x, y, t.targetX, t.targetY, targetLuminance)};
}

// A colour between stops, as "rgb(r,g,b)".
struct Stop {
    double at;
    int r, g, b;
};
// Mixes linearly between neighbouring stops, holds the end colours outside them and gives grey for
// a value that is not finite. `stops` must not be empty, and its positions must rise strictly,
// since their gap is a divisor. On the scale for colour difference, 0.5 lies halfway between the
// first two stops and gives rgb(143,180,54).
std::string Shade(double v, const std::vector<Stop>& stops) {
    if (!std::isfinite(v)) return "rgb(200,200,200)";
    if (v <= stops.front().at) return FormatText("rgb(%d,%d,%d)", stops.front().r, stops.front().g, stops.front().b);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (v <= stops[i].at) {
            const Stop& a = stops[i - 1];
            const Stop& b = stops[i];
            const double t = (v - a.at) / (b.at - a.at);
            auto mix = [t](int p, int q) { return static_cast<int>(std::lround(p + (q - p) * t)); };
            return FormatText("rgb(%d,%d,%d)", mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
        }
    }
    return FormatText("rgb(%d,%d,%d)", stops.back().r, stops.back().g, stops.back().b);
}

// The stops are fixed and do not follow the report's tolerances, so with a wide tolerance a
// monitor can pass and still be drawn red.
const std::vector<Stop> kDeltaEScale = {{0.0, 46, 160, 67}, {1.0, 240, 200, 40}, {2.0, 200, 40, 40}};
// In percent, the unit MapDeviation returns: blue is darker than the target, red is brighter.
// Beyond 4 % either way the colour no longer changes.
const std::vector<Stop> kDeviationScale = {{-4.0, 49, 104, 200}, {0.0, 235, 235, 235}, {4.0, 200, 40, 40}};

// An H x V map of tiles, each coloured by `value` and labelled with its ID
// and the value; a legend bar under it.
std::string WallMap(const ReportData& r, const char* title, const char* unit, const std::vector<Stop>& scale,
                    double (*value)(const ReportDisplay&), const char* format) {
    const int h = r.header.hMonitors, v = r.header.vMonitors;
    // Shares 560 pixels among the columns and holds a tile between 30 and 80. Ten columns give 56,
    // three are held at 80, and twenty are raised from 28 to 30, which makes that map 600 wide.
    // The max keeps a wall of zero columns from dividing by zero.
    const int tile = std::clamp(560 / std::max(h, 1), 30, 80);
    const int width = tile * h, height = tile * v;
    std::string svg = FormatText("<figure><figcaption>%s</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" "
                                 "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\">",
                                 title, width, height + 46, width, height + 46);
    // Only the displays in the report are drawn, so a place on the wall without a stored display
    // stays blank.
    for (const ReportDisplay& d : r.displays) {
        const double val = value(d);
        const int x = d.position.column * tile, y = d.position.row * tile;
        svg += FormatText("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"#fff\" stroke-width=\"2\"/>",
                          x, y, tile, tile, Shade(val, scale).c_str());
        svg += FormatText("<text x=\"%d\" y=\"%d\" class=\"id\">%d</text>", x + 4, y + 13, d.id);
        // A missing value never reaches the number format: it shows as a dash on the grey tile
        // that Shade gives it.
        const std::string shown = std::isfinite(val) ? FormatText(format, val) : std::string("&#8212;");
        svg += FormatText("<text x=\"%d\" y=\"%d\" class=\"v\" text-anchor=\"middle\">%s</text>", x + tile / 2,
                          y + tile / 2 + 8, shown.c_str());
    }
    // Legend.
    const int steps = 40;
    const double lo = scale.front().at, hi = scale.back().at;
    for (int i = 0; i < steps; ++i) {
        // Each slice takes the colour at its middle, so the first of 40 on a scale from 0 to 2
        // stands for 0.025. The extra pixel of width below covers the gaps that integer division
        // would leave between slices.
        const double at = lo + (hi - lo) * (i + 0.5) / steps;
        svg += FormatText("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"12\" fill=\"%s\"/>", i * width / steps,
                          height + 10, width / steps + 1, Shade(at, scale).c_str());
    }
    svg += FormatText("<text x=\"0\" y=\"%d\" class=\"l\">%s</text>", height + 40, FormatText(format, lo).c_str());
    svg += FormatText("<text x=\"%d\" y=\"%d\" class=\"l\" text-anchor=\"end\">%s %s</text>", width, height + 40,
                      FormatText(format, hi).c_str(), unit);
    return svg + "</svg></figure>";
}

// The luminance of each warm-up over its minutes, one line each, with the
// drift at its end.
std::string WarmUpChart(const std::vector<std::vector<WarmUpPoint>>& warmUps) {
    constexpr int kWidth = 560, kHeight = 180, kLeft = 56, kBottom = 30;
    // All curves share one scale, so the extremes are found over every point before anything is
    // drawn. Without a single point `lo` stays infinite and the chart is left out.
    double endS = 0.0, lo = INFINITY, hi = -INFINITY;
    for (const auto& curve : warmUps) {
        for (const WarmUpPoint& p : curve) {
            endS = std::max(endS, p.seconds);
            lo = std::min(lo, p.Y);
            hi = std::max(hi, p.Y);
        }
    }
    if (!std::isfinite(lo)) return {};
    // A flat curve would leave py dividing by zero or nearly so. Half a unit on either side puts
    // the line in the middle of the plot.
    if (hi - lo < 1e-6 * std::max(1.0, hi)) {
        lo -= 0.5;
        hi += 0.5;
    }
    // The time axis spans at least one minute, which also keeps px from dividing by zero when the
    // only point is at 0 seconds.
    endS = std::max(endS, 60.0);
    const int plotW = kWidth - kLeft - 8, plotH = kHeight - kBottom - 8;
    auto px = [&](double seconds) { return kLeft + plotW * seconds / endS; };
    // SVG counts y downwards, so the highest luminance lands at 8 and the lowest at 8 + plotH,
    // which is 150 with these sizes.
    auto py = [&](double Y) { return 8 + plotH * (hi - Y) / (hi - lo); };
    std::string svg = FormatText("<figure id=\"warm-up\"><figcaption>Warm-up: luminance of full white</figcaption>"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                                 "role=\"img\">",
                                 kWidth, kHeight, kWidth, kHeight);
    svg += FormatText("<rect x=\"%d\" y=\"8\" width=\"%d\" height=\"%d\" fill=\"#fff\" stroke=\"#c8c0d4\"/>", kLeft,
                      plotW, plotH);
    for (const auto& curve : warmUps) {
        std::string points;
        for (const WarmUpPoint& p : curve) points += FormatText("%.1f,%.1f ", px(p.seconds), py(p.Y));
        svg += "<polyline fill=\"none\" stroke=\"#551f89\" stroke-width=\"2\" points=\"" + points + "\"/>";
    }
    svg += FormatText("<text x=\"%d\" y=\"16\" class=\"l\" text-anchor=\"end\">%.1f</text>", kLeft - 4, hi);
    svg += FormatText("<text x=\"%d\" y=\"%d\" class=\"l\" text-anchor=\"end\">%.1f</text>", kLeft - 4, 8 + plotH, lo);
    svg += FormatText("<text x=\"%d\" y=\"%d\" class=\"l\">0</text>", kLeft, kHeight - 10);
    svg += FormatText("<text x=\"%d\" y=\"%d\" class=\"l\" text-anchor=\"end\">%.1f min</text>", kLeft + plotW,
                      kHeight - 10, endS / 60.0);
    svg += FormatText("<text x=\"4\" y=\"%d\" class=\"l\">cd/m&#178;</text>", 8 + plotH / 2);
    svg += "</svg>";
    const WarmUpTuning tuning;
    // The closing sentence speaks of the last curve only, though the chart draws them all. Without
    // a drift figure that curve's last point is not touched.
    const std::optional<double> drift = WarmUpDrift(warmUps.back(), tuning);
    svg += drift ? FormatText("<p>At the end: %.1f cd/m&#178;, drift %+.2f %% a minute over the last %.0f minutes%s.</p>",
                              warmUps.back().back().Y, *drift, tuning.spanS / 60.0,
                              IsWarm(warmUps.back(), tuning) ? " (warm)" : "")
                 : std::string("<p>Too short to tell its drift.</p>");
    return svg + "</figure>";
}

// NAN for a display without an outcome is what makes WallMap draw a grey tile with a dash, instead
// of a perfect 0.
double MapDeltaE(const ReportDisplay& d) { return d.after ? d.after->check.deltaE : NAN; }
// The check holds the deviation as a fraction, so it is scaled here to the percent that the colour
// scale and the label use.
double MapDeviation(const ReportDisplay& d) { return d.after ? 100.0 * d.after->check.luminanceDeviation : NAN; }

std::string WhiteCells(const std::optional<ReportWhite>& w) {
    // The empty form must keep the same seven cells as the filled one, to match the colspan of 7
    // in the table head; otherwise later columns would shift.
    if (!w) return "<td>&#8212;</td><td></td><td></td><td></td><td></td><td></td><td></td>";
    return FormatText("<td>%.2f</td><td>%.4f</td><td>%.4f</td><td>%.2f</td><td>%+.2f %%</td><td>%.0f K</td><td>%+.4f</td>", w->Y,
                      w->x, w->y, w->check.deltaE, 100.0 * w->check.luminanceDeviation, w->check.cct, w->check.duv);
}

std::string WhiteJson(const std::optional<ReportWhite>& w) {
    if (!w) return "null";
    // The luminance deviation stays a fraction here, unlike on the page: 0.02 in the JSON is shown
    // as +2.00 % in the table.
    return "{\"Y\":" + Json(w->Y) + ",\"x\":" + Json(w->x) + ",\"y\":" + Json(w->y) + ",\"delta_e\":" +
           Json(w->check.deltaE) + ",\"luminance_deviation\":" + Json(w->check.luminanceDeviation) + ",\"cct\":" +
           Json(w->check.cct) + ",\"duv\":" + Json(w->check.duv) + "}";
}

// Gives the names that WallLayoutFromName accepts, so the two must change together. The row case
// leaves the switch and shares the final return, which also covers a value outside the enum.
const char* LayoutName(WallLayout layout) {
    switch (layout) {
    case WallLayout::kSerpentine: return "serpentine";
    case WallLayout::kColumn: return "column";
    case WallLayout::kRow: break;
    }
    return "row";
}

std::string LuminanceText(const ReportData& r) {
    const RunTargets& t = r.header.targets;
    // Luminance index 0 stands for the automatic choice, so the label then shows the figure
    // BuildReport settled on; with another index it shows the target stored with the run.
    return t.luminanceIndex == 0 ? FormatText("%s (%.1f cd/m&#178;)", kAutomaticLuminance, r.targetLuminance)
                                 : FormatText("%d cd/m&#178;", t.targetLuminance);
}

// Travels inside the page, which therefore needs no stylesheet beside it. The class names here are
// the ones the table cells and SVG texts use, so renaming one means changing both places.
constexpr const char* kStyle = R"css(
body { font-family: "DejaVu Sans", Arial, sans-serif; color: #222; margin: 24px; background: #f4f2f7; }
h1 { color: #551f89; font-size: 24px; margin: 0 0 4px; }
h2 { color: #551f89; font-size: 17px; border-bottom: 2px solid #b47cf0; padding-bottom: 3px; margin-top: 28px; }
table { border-collapse: collapse; background: #fff; font-size: 12px; }
th, td { border: 1px solid #c8c0d4; padding: 3px 7px; text-align: right; white-space: nowrap; }
th { background: #551f89; color: #fff; font-weight: 600; }
td.l, th.l { text-align: left; }
tr.fail td { background: #fbe3e3; }
td.pass { color: #1d7a34; font-weight: 600; }
td.fail { color: #b3261e; font-weight: 600; }
td.reach { color: #8a5a00; font-weight: 600; }
dl { display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: 2px 16px; font-size: 13px; }
dt { color: #555; } dd { margin: 0; }
h1, p, dd, td.l { overflow-wrap: anywhere; word-break: break-word; }
td.l { white-space: normal; }
.maps { display: flex; gap: 32px; flex-wrap: wrap; }
figure { margin: 0; } figcaption { font-weight: 600; margin-bottom: 6px; color: #551f89; }
svg text { font-family: "DejaVu Sans", Arial, sans-serif; fill: #111; }
svg text.id { font-size: 10px; } svg text.v { font-size: 12px; font-weight: 600; } svg text.l { font-size: 11px; }
)css";

}  // namespace

// Names must match exactly, in lower case. An unknown name gives nothing instead of a default,
// which leaves that decision to the caller.
std::optional<WallLayout> WallLayoutFromName(const std::string& name) {
    if (name == "row") return WallLayout::kRow;
    if (name == "serpentine") return WallLayout::kSerpentine;
    if (name == "column") return WallLayout::kColumn;
    return std::nullopt;
}

// IDs count from 1, while the returned column and row count from 0. On a wall 4 wide, ID 6 is k 5:
// row order puts it at column 1, row 1, and serpentine runs that row backwards, giving column 2.
// In column order with 3 rows, ID 5 lands at column 1, row 1. The max calls keep a size of zero
// from dividing by zero.
WallPosition PositionOf(int id, int hMonitors, int vMonitors, WallLayout layout) {
    const int k = id - 1;
    switch (layout) {
    case WallLayout::kColumn: return {k / std::max(vMonitors, 1), k % std::max(vMonitors, 1)};
    case WallLayout::kSerpentine: {
        const int row = k / std::max(hMonitors, 1), along = k % std::max(hMonitors, 1);
        return {row % 2 == 0 ? along : hMonitors - 1 - along, row};
    }
    case WallLayout::kRow: break;
    }
    return {k % std::max(hMonitors, 1), k / std::max(hMonitors, 1)};
}

// The target luminance has to be settled before the loop, since the check of each white is taken
// against it. A target kept from the run's visits comes first, then the one set for the run, then
// one derived from the displays.
ReportData BuildReport(const RunHeader& header, const std::vector<StoredDisplay>& displays, const ReportOptions& options,
                       std::vector<std::vector<WarmUpPoint>> warmUps) {
    ReportData r;
    r.header = header;
    r.options = options;
    r.warmUps = std::move(warmUps);
    const RunTargets& t = header.targets;
    if (header.visitTarget) {
        // Displays finished one visit each aimed at what the run chose first.
        r.targetLuminance = *header.visitTarget;
    } else if (t.luminanceIndex != 0) {
        r.targetLuminance = t.targetLuminance;
    } else if (!displays.empty()) {
        // An automatic target is the lowest reachable peak, the brightest level that all the
        // displays can give: peaks of 480, 450 and 500 make it 450.
        r.targetLuminance = displays[0].reachablePeak;
        for (const StoredDisplay& d : displays) r.targetLuminance = std::min(r.targetLuminance, d.reachablePeak);
    }
    // Holds only displays with an outcome, so the wall's figures rest on verified whites while the
    // others are still listed.
    std::vector<CheckedWhite> finals;
    for (const StoredDisplay& d : displays) {
        ReportDisplay out;
        out.id = d.id;
        out.meter = d.meter;
        out.position = PositionOf(d.id, header.hMonitors, header.vMonitors, options.layout);
        // Starts from what was last sent; stored final settings replace these values, and for a
        // run without them a matching trim round does so further down.
        out.gains = d.gainsSent;
        out.backlight = d.backlightSent;
        // What the display holds from the run, as the run kept it.
        if (d.finalSettings) {
            out.backlight = d.finalSettings->backlight;
            out.gains = d.finalSettings->gains;
        }
        if (!d.trimRounds.empty()) {
            // The first round's reading is the white before trimming, whereas the round count
            // comes from the last round. One limited round is enough to mark the whole display as
            // limited.
            const StoredTrimRound& first = d.trimRounds.front();
            out.before = WhiteOf(first.Y, first.x, first.y, t, r.targetLuminance);
            out.trimRounds = d.trimRounds.back().round;
            for (const StoredTrimRound& round : d.trimRounds) out.limited = out.limited || round.limited;
        }
        if (d.outcome) {
            const auto& o = *d.outcome;
            out.after = WhiteOf(o[0], o[1], o[2], t, r.targetLuminance);
            // With no trim round to take it from, the outcome also serves as the white before, and
            // the two halves of the table show the same figures.
            if (!out.before) out.before = out.after;
            if (!d.finalSettings) {
                // A run stored before the final settings were kept: the round
                // whose reading is the final white.
                for (const StoredTrimRound& round : d.trimRounds) {
                    // All three values must be exactly equal. If several rounds match, the last
                    // one wins; if none does, the settings sent remain.
                    if (round.Y == o[0] && round.x == o[1] && round.y == o[2]) {
                        out.backlight = round.backlight;
                        out.gains = round.gains;
                    }
                }
            }
            // Needs a target set for the run and a known peak, as a stored peak of 0 does not
            // count. The verdict below does not depend on this flag: with a target of 500, a white
            // at 490 is 2 % low and can pass although the display's peak is below the target.
            out.outOfReach = t.luminanceIndex != 0 && d.reachablePeak > 0.0 && d.reachablePeak < r.targetLuminance;
            out.pass = out.after->check.Within(options.tolerances.maxDeltaE, options.tolerances.maxLuminanceDeviation);
            finals.push_back({o[0], out.after->check});
        }
        r.displays.push_back(out);
    }
    r.figures = FiguresOf(finals, options.tolerances);
    return r;
}

// Text taken from the run, such as names, times and serials, goes through Escape before it enters
// the markup. `title` is escaped when it is made, so it must not be escaped again where it is
// used.
std::string ReportHtml(const ReportData& r) {
    const RunHeader& h = r.header;
    const RunTargets& t = h.targets;
    // A named wall's report carries its name as its title.
    const std::string title = h.wallName.empty() ? "WallTune calibration report" : Escape(h.wallName);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>" + title + "</title><style>";
    html += kStyle;
    html += "</style></head><body>\n";
    // The strings Escape returns live until the end of this statement, so their c_str pointers
    // stay valid for the whole call.
    html += FormatText("<h1>%s</h1><p>%sRun %lld, started %s%s%s</p>\n", title.c_str(),
                       h.wallName.empty() ? "" : "WallTune calibration report. ", static_cast<long long>(h.id),
                       Escape(h.started).c_str(), h.ended.empty() ? "" : ", ended ", Escape(h.ended).c_str());
    html += "<h2>Settings</h2><dl>";
    if (!h.wallName.empty()) html += "<dt>Wall name</dt><dd>" + Escape(h.wallName) + "</dd>";
    html += FormatText("<dt>Wall</dt><dd>%d &#215; %d monitors, %s order</dd>", h.hMonitors, h.vMonitors,
                       LayoutName(r.options.layout));
    // A stored group index outside the table falls back to the first entry instead of reading past
    // the table.
    const char* group = kModelGroups[h.modelGroup >= 0 && h.modelGroup < kModelGroupCount ? h.modelGroup : 0].name;
    html += "<dt>Model</dt><dd>" + Escape(group) + (h.modelName.empty() ? "" : " (" + Escape(h.modelName) + ")") + "</dd>";
    html += "<dt>Target gamma</dt><dd>" + Escape(kGammaNames[static_cast<std::size_t>(t.gammaIndex % kGammaCount)]) + "</dd>";
    html += FormatText("<dt>Target colour temperature</dt><dd>%s, (x, y) = (%.4f, %.4f)</dd>", Escape(t.colorTempName).c_str(),
                       t.targetX, t.targetY);
    html += "<dt>Target luminance</dt><dd>" + LuminanceText(r) + "</dd>";
    html += FormatText("<dt>Tolerances</dt><dd>&#916;E2000 &#8804; %.2f, luminance within &#177;%.1f %%</dd></dl>\n",
                       r.options.tolerances.maxDeltaE, 100.0 * r.options.tolerances.maxLuminanceDeviation);

    const WallFigures& f = r.figures;
    html += "<h2>Wall</h2><dl>";
    html += FormatText("<dt>Luminance</dt><dd>min %.2f, mean %.2f, max %.2f cd/m&#178;</dd>", f.luminanceMin,
                       f.luminanceMean, f.luminanceMax);
    html += FormatText("<dt>Uniformity</dt><dd>%.1f %% (min / max)</dd>", 100.0 * f.uniformity);
    html += FormatText("<dt>&#916;E2000</dt><dd>largest %.2f, mean %.2f</dd>", f.deltaEMax, f.deltaEMean);
    // The total counts every display in the report, including those without an outcome, which can
    // never be among the passing ones. An unfinished run therefore does not read as fully passed.
    html += FormatText("<dt>Passing</dt><dd id=\"passing\">%d of %d monitors</dd></dl>\n", f.passing, static_cast<int>(r.displays.size()));

    html += "<div class=\"maps\">";
    html += WallMap(r, "&#916;E2000 to the target white", "", kDeltaEScale, MapDeltaE, "%.2f");
    html += WallMap(r, "Luminance deviation", "%", kDeviationScale, MapDeviation, "%+.1f");
    html += "</div>\n";

    // The last curve must hold a point: WarmUpChart judges its drift and may quote its last
    // reading, while earlier curves may be empty.
    if (!r.warmUps.empty() && !r.warmUps.back().empty()) html += "<h2>Warm-up</h2>" + WarmUpChart(r.warmUps) + "\n";

    // Measured by several meters: the meter of each display.
    const bool meters = std::any_of(r.displays.begin(), r.displays.end(), [](const ReportDisplay& d) { return !d.meter.empty(); });
    html += "<h2>Monitors</h2><table id=\"monitors\"><thead><tr><th rowspan=\"2\">ID</th><th rowspan=\"2\">Position</th>";
    // The head and the rows below test the same flag, so the column appears in both or in neither.
    // One display with a known meter is enough to show it, and the others then get an empty cell.
    if (meters) html += "<th rowspan=\"2\">Meter</th>";
    html += "<th rowspan=\"2\">Backlight</th><th rowspan=\"2\">Gains</th>"
            "<th colspan=\"7\">Before trim</th><th colspan=\"7\">After trim</th><th rowspan=\"2\">Rounds</th>"
            "<th rowspan=\"2\">Result</th></tr><tr>";
    for (int k = 0; k < 2; ++k) html += "<th>Y</th><th>x</th><th>y</th><th>&#916;E2000</th><th>Lum. dev.</th><th>CCT</th><th>Duv</th>";
    html += "</tr></thead><tbody>\n";
    for (const ReportDisplay& d : r.displays) {
        // Out of reach, a white of the target's colour is not a fail: the
        // display cannot give the luminance.
        const bool reachOnly = d.after && JudgeWhite(d.after->check, d.outOfReach, r.options.tolerances) == WhiteResult::kOutOfReach;
        // The order decides: a display within the tolerances reads "pass" even when flagged out of
        // reach, and "out of reach" comes before "fail". Only a plain fail tints its row.
        const std::string result = !d.after ? "<td class=\"l\">not verified</td>"
                                   : d.pass ? "<td class=\"l pass\">pass</td>"
                                   : reachOnly ? "<td class=\"l reach\">out of reach</td>"
                                               : FormatText("<td class=\"l fail\">fail%s</td>", d.limited ? " (out of range)" : "");
        html += FormatText("<tr%s><td>%d</td><td class=\"l\">column %d, row %d</td>", d.after && !d.pass && !reachOnly ? " class=\"fail\"" : "",
                           d.id, d.position.column + 1, d.position.row + 1);
        if (meters) html += "<td class=\"l\">" + Escape(d.meter) + "</td>";
        // An interrupted run may never have sent a display anything.
        html += d.backlight ? FormatText("<td>%d</td>", *d.backlight) : std::string("<td>not sent</td>");
        html += d.gains ? FormatText("<td>%d %d %d</td>", (*d.gains)[0], (*d.gains)[1], (*d.gains)[2])
                        : std::string("<td>not sent</td>");
        html += WhiteCells(d.before) + WhiteCells(d.after) + FormatText("<td>%d</td>", d.trimRounds) + result + "</tr>\n";
    }
    html += "</tbody></table>\n<p>Written by WallTune. &#916;E2000 is taken against the target white at the "
            "monitor's own luminance; the luminance deviation against the luminance the backlights aimed at. "
            "CCT is the temperature of the nearest point of the Planckian locus (CIE 1960 u, v), Duv the distance "
            "from it, positive above it.</p>\n"
            "</body></html>\n";
    return html;
}

// Columns and rows count from 1, as on the page, though PositionOf counts from 0. Settings that
// were not sent and whites that were not read are null, so their keys are still present.
std::string ReportJson(const ReportData& r) {
    const WallFigures& f = r.figures;
    std::string out = "{\"run\":" + std::to_string(r.header.id) + ",\"layout\":" + JsonText(LayoutName(r.options.layout)) +
                      ",\"target_luminance\":" + Json(r.targetLuminance) + ",\"figures\":{\"luminance_min\":" +
                      Json(f.luminanceMin) + ",\"luminance_mean\":" + Json(f.luminanceMean) + ",\"luminance_max\":" +
                      Json(f.luminanceMax) + ",\"uniformity\":" + Json(f.uniformity) + ",\"delta_e_max\":" +
                      Json(f.deltaEMax) + ",\"delta_e_mean\":" + Json(f.deltaEMean) + ",\"passing\":" +
                      std::to_string(f.passing) + ",\"displays\":" + std::to_string(r.displays.size()) + "},\"displays\":[";
    for (std::size_t i = 0; i < r.displays.size(); ++i) {
        const ReportDisplay& d = r.displays[i];
        out += (i ? "," : "") + FormatText("{\"id\":%d,\"column\":%d,\"row\":%d,\"backlight\":", d.id, d.position.column + 1,
                                           d.position.row + 1);
        out += (d.backlight ? std::to_string(*d.backlight) : "null") + ",\"gains\":";
        out += (d.gains ? FormatText("[%d,%d,%d]", (*d.gains)[0], (*d.gains)[1], (*d.gains)[2]) : "null") + ",";
        // The one key that is left out when it has no value, so a reader of this JSON has to allow
        // for its absence.
        if (!d.meter.empty()) out += "\"meter\":" + JsonText(d.meter) + ",";
        out += "\"before\":" + WhiteJson(d.before) + ",\"after\":" + WhiteJson(d.after) +
               ",\"trim_rounds\":" + std::to_string(d.trimRounds) + ",\"limited\":" + (d.limited ? "true" : "false") +
               ",\"pass\":" + (d.pass ? "true" : "false") + ",\"out_of_reach\":" + (d.outOfReach ? "true" : "false") + "}";
    }
    out += "],\"warm_ups\":[";
    for (std::size_t k = 0; k < r.warmUps.size(); ++k) {
        out += k ? ",[" : "[";
        for (std::size_t i = 0; i < r.warmUps[k].size(); ++i) {
            const WarmUpPoint& p = r.warmUps[k][i];
            // Each point goes through Json before it reaches the format, so a reading that is not
            // finite becomes null and the array stays valid.
            out += (i ? "," : "") + FormatText("{\"seconds\":%s,\"Y\":%s}", Json(p.seconds).c_str(), Json(p.Y).c_str());
        }
        out += "]";
    }
    return out + "]}";
}

bool WriteRunReport(std::int64_t runId, const std::string& path, const ReportOptions& options, std::string* problem) {
    // Read only: writing a report changes nothing in the database.
    RunStore store;
    const std::string database = RunDatabasePath();
    // With an error code, a failing file system query does not throw; it counts as a missing
    // database and ends in the same message.
    std::error_code ec;
    if (!std::filesystem::exists(database, ec) || !store.OpenReadOnly(database)) {
        *problem = "the runs database cannot be read (" + database + ")";
        return false;
    }
    return WriteRunReport(store, runId, path, options, problem);
}

// The run is looked up and the page rendered in full before the file is opened, so an unknown run
// leaves an existing file at `path` as it was. `problem` is written only on failure.
bool WriteRunReport(RunStore& store, std::int64_t runId, const std::string& path, const ReportOptions& options,
                    std::string* problem) {
    const auto header = store.Run(runId);
    if (!header) {
        *problem = "run " + std::to_string(runId) + " does not exist";
        return false;
    }
    const std::string html = ReportHtml(BuildReport(*header, store.Displays(runId), options, store.WarmUps(runId)));
    // Binary mode keeps "\n" as it is where text mode would write CR LF. An existing file is
    // emptied at this point, so a failure from here on can leave it cut short.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << html;
    // Closing before the test matters: buffered text may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
        *problem = path + " cannot be written";
        return false;
    }
    return true;
}

}  // namespace walltune
