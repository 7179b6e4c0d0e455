/*
 * Turns the stored readings of a run into a tab-separated measurement text. The chosen displays
 * are walked first to gather rows, notes, instrument names and the latest measuring time; the
 * header and the table are written afterwards, because the header states counts and instruments
 * known only once all of those displays have been seen. Small helpers keep free text inside its
 * quotes, write numbers independently of the locale and convert an outcome white to XYZ.
 */
#include "cgats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "app/state/measure_sequence.h"
#include "platform/number_text.h"
#include "platform/version.h"

namespace walltune {
namespace {

// A text as a quoted value or a comment can hold it: no double quote (it
// would end the string), no line break or other control character.
std::string Clean(const std::string& text) {
    // Each byte is replaced by exactly one, and bytes from 0x80 up pass unchanged, which keeps
    // UTF-8 text whole. Without the unsigned cast those bytes would be negative where char is
    // signed, and would be blanked as control characters.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') out += '\'';
        else if (u < 0x20 || u == 0x7f) out += ' ';
        else out += c;
    }
    return out;
}

std::string Quoted(const std::string& text) { return "\"" + Clean(text) + "\""; }

// The shortest plain decimal that reads back to the same float: no
// exponent, which some readers of the format take for a name, and no
// locale.
std::string Number(float value) {
    // Fixed notation can get long: the largest float takes 39 digits and the tiniest ones around
    // 50 characters. The buffer holds either, so the error code of to_chars is not looked at.
    char text[96];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

struct Row {
    int display = 0;
    std::string name;
    std::uint32_t colour = 0;  // 0x00BBGGRR
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

// The outcome white as X, Y, Z from its Y, x, y; none for a chromaticity
// that gives none.
std::optional<std::array<float, 3>> OutcomeXyz(const std::array<float, 3>& Yxy) {
    const double Y = Yxy[0], x = Yxy[1], y = Yxy[2];
    // The conversion divides by y, so a y of zero or below gives nothing; written as a negation,
    // the test catches NaN too. For scale, Y 100, x 0.25, y 0.5 stands for X 50, Y 100, Z 50.
    if (!(y > 0.0) || !std::isfinite(Y) || !std::isfinite(x)) return std::nullopt;
    const Tristimulus3 xyz = XYZFromYxy(Y, x, y);
    return std::array<float, 3>{static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2])};
}

// "wall 3x2", or with its name "wall Lobby (3x2)".
std::string WallText(const RunHeader& run) {
    if (run.wallName.empty()) return FormatText("wall %dx%d", run.hMonitors, run.vMonitors);
    return "wall " + run.wallName + FormatText(" (%dx%d)", run.hMonitors, run.vMonitors);
}

}  // namespace

std::string CgatsInstrument(const std::string& serial) {
    return serial.empty() ? std::string("X-Rite i1Display3") : "X-Rite i1Display3 " + serial;
}

// If no display is chosen, the result is still a complete file with zero rows: CREATED falls back
// to the start of the run and INSTRUMENTATION to the name without a serial.
std::string CgatsText(const RunHeader& run, const std::vector<StoredDisplay>& displays, const CgatsOptions& options) {
    std::vector<const StoredDisplay*> chosen;
    for (const StoredDisplay& d : displays) {
        if (!options.display || d.id == *options.display) chosen.push_back(&d);
    }
    const bool wall = !options.display;

    std::vector<Row> rows;
    std::vector<std::string> notes;
    std::vector<std::string> instruments;
    // Names each instrument once, in the order first met, so a wall read by one meter lists it
    // once.
    auto addInstrument = [&](const std::string& serial) {
        const std::string name = CgatsInstrument(serial);
        if (std::find(instruments.begin(), instruments.end(), name) == instruments.end()) instruments.push_back(name);
    };
    std::string created;
    for (const StoredDisplay* d : chosen) {
        addInstrument(d->meter);
        // Compares as text, which finds the latest time because ISO 8601 stamps of one form sort
        // in time order.
        created = std::max(created, d->measured);
        for (int step = 0; step < kStoredReadings; ++step) {
            const StoredReading& r = d->readings[static_cast<std::size_t>(step)];
            rows.push_back({d->id, FormatText("STEP_%d", step), PatternColour(step), r.X, r.Y, r.Z});
        }
        // What the header says of this monitor beyond INSTRUMENTATION.
        std::string note;
        auto add = [&note](const std::string& more) { note += (note.empty() ? "" : ", ") + more; };
        if (wall) add(d->meter.empty() ? std::string("meter not known") : "meter " + d->meter);
        if (options.outcome) {
            const auto xyz = d->outcome ? OutcomeXyz(*d->outcome) : std::nullopt;
            // Tells two absences apart: no outcome was read, or one was read that gives no XYZ.
            // Either way the row is left out and the note says why.
            if (!d->outcome) {
                add("no outcome reading");
            } else if (!xyz) {
                add("an outcome reading without a chromaticity, left out");
            } else {
                rows.push_back({d->id, "OUTCOME", PatternColour(kWhitePatternStep), (*xyz)[0], (*xyz)[1], (*xyz)[2]});
                if (!d->outcomeBy.meter.empty() && d->outcomeBy.meter != d->meter) {
                    add("outcome read by meter " + d->outcomeBy.meter);
                    addInstrument(d->outcomeBy.meter);
                }
            }
        }
        if (!note.empty()) notes.push_back(FormatText("Monitor %d: ", d->id) + note + ".");
    }
    if (created.empty()) created = run.started;
    std::string instrumentation;
    for (const std::string& name : instruments) instrumentation += (instrumentation.empty() ? "" : ", ") + name;
    if (instrumentation.empty()) instrumentation = CgatsInstrument("");

    std::string descriptor = "WallTune readings of " + WallText(run) + FormatText(", run %lld", static_cast<long long>(run.id));
    if (wall) {
        // Sets the displays given against the full size of the wall, so 5 stored displays of a 3x2
        // wall read "5 of 6".
        descriptor += FormatText(", the monitors measured (%zu of %d)", chosen.size(), run.hMonitors * run.vMonitors);
    } else {
        descriptor += FormatText(", monitor %d", *options.display);
    }

    std::string out = "CGATS.17\n";
    out += "ORIGINATOR\t" + Quoted(std::string("WallTune ") + kWallTuneVersion) + "\n";
    out += "DESCRIPTOR\t" + Quoted(descriptor) + "\n";
    out += "CREATED\t" + Quoted(created) + "\n";
    out += "INSTRUMENTATION\t" + Quoted(instrumentation) + "\n";
    out += "# RGB_R, RGB_G, RGB_B: the pattern's drive levels, 0 to 255.\n";
    out += "# XYZ_X, XYZ_Y, XYZ_Z: absolute, in cd/m2, in the reference meter's terms.\n";
    out += "# STEP_0 to STEP_98: the red, green and blue ramps at 33 gray levels.\n";
    out += "# STEP_99 and STEP_100 are both white: STEP_99 at backlight 100, STEP_100 at backlight 1.\n";
    if (options.outcome) {
        out += "# OUTCOME: the white after the outcome pass's trim (X, Z from its Y, x, y),\n";
        out += "# at the backlight and gains the monitor keeps.\n";
    }
    if (wall) out += "# DISPLAY_ID: the monitor ID; the rows go monitor by monitor.\n";
    // Notes carry meter serials; with line breaks taken out, a note cannot run on past its comment
    // line into the file's own keywords.
    for (const std::string& note : notes) out += "# " + Clean(note) + "\n";
    if (wall) out += "KEYWORD\t\"DISPLAY_ID\"\n";

    // The field names, their count and the row loop must agree. DISPLAY_ID depends on `wall` in
    // each of them, which gives 9 fields for a wall and 8 for one monitor.
    const std::vector<const char*> fields = wall
        ? std::vector<const char*>{"SAMPLE_ID", "DISPLAY_ID", "SAMPLE_NAME", "RGB_R", "RGB_G", "RGB_B", "XYZ_X", "XYZ_Y", "XYZ_Z"}
        : std::vector<const char*>{"SAMPLE_ID", "SAMPLE_NAME", "RGB_R", "RGB_G", "RGB_B", "XYZ_X", "XYZ_Y", "XYZ_Z"};
    out += FormatText("NUMBER_OF_FIELDS\t%zu\n", fields.size());
    out += "BEGIN_DATA_FORMAT\n";
    for (std::size_t i = 0; i < fields.size(); ++i) out += std::string(i ? "\t" : "") + fields[i];
    out += "\nEND_DATA_FORMAT\n";
    out += FormatText("NUMBER_OF_SETS\t%zu\n", rows.size());
    out += "BEGIN_DATA\n";
    int sample = 0;
    for (const Row& r : rows) {
        out += FormatText("%d\t", ++sample);
        if (wall) out += FormatText("%d\t", r.display);
        out += "\"" + r.name + "\"";
        // Red is the lowest byte and blue the third, so 0x00FF8040 is written as 64, 128, 255.
        out += FormatText("\t%u\t%u\t%u", r.colour & 0xffu, (r.colour >> 8) & 0xffu, (r.colour >> 16) & 0xffu);
        out += "\t" + Number(r.X) + "\t" + Number(r.Y) + "\t" + Number(r.Z) + "\n";
    }
    out += "END_DATA\n";
    return out;
}

}  // namespace walltune
