// walltune-e2e-check: judges a calibration of the virtual wall from outside.
//
//   walltune-e2e-check --report SIM_REPORT --log RESULT_LOG --csv GRAY_CSV
//                      --target X,Y --luminance CD_M2 --gamma G --displays N
//                      [--color-temp NAME] [--out-of-reach IDS]
//                      [--trim] [--run-json RUN_JSON] [--calibration-reads N] [--measured-once]
//                      [--engine-dir DIR] [--runs RUNS_LIST] [--report-dom DOM] [--report-json JSON]
//
// Reads the sim's report of every display's light (through everything the
// application sent), the result log and the grayscale file, prints every
// figure, and exits 1 naming each one that misses. With --trim, every white
// must lie within 0.5 dE2000 and 0.5 % of the target, give or take what the
// meter's noise hides from the trim. --out-of-reach names the displays
// (1,3) whose reachable peak lies below the fixed target luminance (none
// unless given): the run's stored peaks must name the same ones, and each
// must run at backlight 100, below the target, its colour within the trim's
// tolerance; the luminance spread is taken over the others. --color-temp is the preset the
// result log names (WARM unless given). RUN_JSON is what
// `walltune-ctl runs show --json` prints for the run: with --calibration-reads
// the meter must have taken exactly that many readings plus the outcome
// pass's (one per display, or eight per trim round); with --measured-once
// each display was measured once, the sensor on it for every reading (the
// sim's record of each measurement); with --engine-dir each
// display must hold the tables of DIR/engine-<id>.json (what walltune-ctl
// engine computed from the stored readings) and have been sent its gains;
// with --runs the runs list must show one completed run of all displays; with
// --report-dom the report's table, as the browser rendered it, must show the
// stored outcome of every display, figures (Y, x, y, dE2000, luminance
// deviation, CCT) that agree with the sim's light, "out of reach" for the
// displays named and "pass" for the others; with --report-json the report's
// JSON (walltune-ctl report --json) must mark them the same.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_ints.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// What the virtual meter's noise may hide from the trim (three standard
// deviations of its mean white).
constexpr double kTrimNoiseDeltaE = 0.1;
constexpr double kTrimNoiseShare = 0.0015;

struct Lab {
    double L, a, b;
};

Lab ToLab(const double xyz[3], const double white[3]) {
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// CIEDE2000 colour difference (kL = kC = kH = 1).
double DeltaE2000(const Lab& p, const Lab& q) {
    const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
    const double cBar = (c1 + c2) / 2.0;
    const double c7 = std::pow(cBar, 7.0);
    const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
    const double a1 = (1.0 + g) * p.a, a2 = (1.0 + g) * q.a;
    const double cp1 = std::hypot(a1, p.b), cp2 = std::hypot(a2, q.b);
    auto hue = [](double b, double a) {
        if (a == 0.0 && b == 0.0) return 0.0;
        double h = std::atan2(b, a) * 180.0 / kPi;
        return h < 0 ? h + 360.0 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    const double dL = q.L - p.L, dC = cp2 - cp1;
    double dh = 0.0;
    if (cp1 * cp2 != 0.0) {
        dh = h2 - h1;
        if (dh > 180.0) dh -= 360.0;
        else if (dh < -180.0) dh += 360.0;
    }
    const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(dh / 2.0 * kPi / 180.0);
    const double lBar = (p.L + q.L) / 2.0, cpBar = (cp1 + cp2) / 2.0;
    double hBar = h1 + h2;
    if (cp1 * cp2 != 0.0) {
        if (std::fabs(h1 - h2) <= 180.0) hBar /= 2.0;
        else hBar = (h1 + h2 < 360.0) ? (h1 + h2 + 360.0) / 2.0 : (h1 + h2 - 360.0) / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos((hBar - 30.0) * kPi / 180.0) + 0.24 * std::cos(2.0 * hBar * kPi / 180.0) +
                     0.32 * std::cos((3.0 * hBar + 6.0) * kPi / 180.0) - 0.20 * std::cos((4.0 * hBar - 63.0) * kPi / 180.0);
    const double dTheta = 30.0 * std::exp(-std::pow((hBar - 275.0) / 25.0, 2.0));
    const double cp7 = std::pow(cpBar, 7.0);
    const double rc = 2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0)));
    const double sl = 1.0 + 0.015 * std::pow(lBar - 50.0, 2.0) / std::sqrt(20.0 + std::pow(lBar - 50.0, 2.0));
    const double sc = 1.0 + 0.045 * cpBar, sh = 1.0 + 0.015 * cpBar * t;
    const double rt = -std::sin(2.0 * dTheta * kPi / 180.0) * rc;
    return std::sqrt(std::pow(dL / sl, 2.0) + std::pow(dC / sc, 2.0) + std::pow(dH / sh, 2.0) +
                     rt * (dC / sc) * (dH / sh));
}

// The correlated colour temperature by Robertson's method: the isotemperature
// lines of the Planckian locus in CIE 1960 (u, v) at 0 to 600 mired
// (Wyszecki & Stiles, with the corrected u at 325 mired), interpolated
// between the two the point lies between; 0 outside them.
double RobertsonCct(double x, double y) {
    static const double kLines[31][4] = {
        {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
        {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
        {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
        {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
        {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
        {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
        {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
        {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
        {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
        {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
        {600, 0.33724, 0.36051, -116.45}};
    const double d = -2.0 * x + 12.0 * y + 3.0;
    const double u = 4.0 * x / d, v = 6.0 * y / d;
    double previous = 0.0;
    for (int i = 0; i < 31; ++i) {
        const double* line = kLines[i];
        const double distance = ((v - line[2]) - line[3] * (u - line[1])) / std::sqrt(1.0 + line[3] * line[3]);
        if (i > 0 && (distance <= 0.0) != (previous <= 0.0)) {
            const double mired = kLines[i - 1][0] + (line[0] - kLines[i - 1][0]) * previous / (previous - distance);
            return mired > 0.0 ? 1e6 / mired : 0.0;
        }
        previous = distance;
    }
    return 0.0;
}

struct Display {
    int id = 0;
    std::map<std::string, std::string> fields;
    double white[3] = {}, grey[3] = {};
    int backlight = 0;
    int gains[3] = {};
};

bool Triple(const std::string& text, double out[3]) {
    return std::sscanf(text.c_str(), "%lf,%lf,%lf", &out[0], &out[1], &out[2]) == 3;
}

std::vector<std::string> ReadLines(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

int failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "MISS", what.c_str());
    if (!ok) ++failures;
}

std::vector<int> Ints(const std::string& text) {
    std::vector<int> values;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) values.push_back(std::atoi(item.c_str()));
    return values;
}

// The part of a JSON list of displays that belongs to display `id`, the
// object that opens {"id":<id>,"<first>" (the run's, or the report's).
std::string DisplayJson(const std::string& json, int id, const std::string& first = "measured") {
    const std::size_t at = json.find("{\"id\":" + std::to_string(id) + ",\"" + first + "\"");
    if (at == std::string::npos) return {};
    const std::size_t next = json.find(",{\"id\":", at + 1);
    return json.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// The first number after `key` in `json`.
double NumberAfter(const std::string& json, const std::string& key) {
    const std::size_t at = json.find(key);
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size(), nullptr);
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Fmt(const char* format, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--trim" || std::string(argv[i]) == "--measured-once") {
            opt[argv[i]] = "1";
        } else if (i + 1 < argc) {
            opt[argv[i]] = argv[i + 1];
            ++i;
        }
    }
    for (const char* key : {"--report", "--log", "--csv", "--target", "--luminance", "--gamma", "--displays"}) {
        if (!opt.count(key)) {
            std::fprintf(stderr, "walltune-e2e-check: %s is required\n", key);
            return 2;
        }
    }
    double tx = 0, ty = 0;
    std::sscanf(opt["--target"].c_str(), "%lf,%lf", &tx, &ty);
    const double luminance = std::atof(opt["--luminance"].c_str());
    const double gamma = std::atof(opt["--gamma"].c_str());
    const int count = std::atoi(opt["--displays"].c_str());

    // The sim's report.
    std::vector<Display> displays;
    {
        std::ifstream in(opt["--report"]);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("display=", 0) != 0) continue;
            Display d;
            std::istringstream words(line);
            std::string word;
            while (words >> word) {
                const auto eq = word.find('=');
                if (eq != std::string::npos) d.fields[word.substr(0, eq)] = word.substr(eq + 1);
            }
            d.id = std::atoi(d.fields["display"].c_str());
            Triple(d.fields["white"], d.white);
            Triple(d.fields["grey"], d.grey);
            d.backlight = std::atoi(d.fields["backlight"].c_str());
            std::sscanf(d.fields["gains"].c_str(), "%d,%d,%d", &d.gains[0], &d.gains[1], &d.gains[2]);
            if (d.id >= 1 && d.id <= count) displays.push_back(d);
        }
    }
    Check(static_cast<int>(displays.size()) == count, Fmt("the sim reports %zu of %d displays", displays.size(), count));
    if (static_cast<int>(displays.size()) != count) return 1;

    // The displays a fixed target is out of reach of, as the run's stored
    // peaks (the engine's prediction at backlight 100) have them.
    const std::string run = opt.count("--run-json") ? Slurp(opt["--run-json"]) : std::string();
    const std::vector<int> beyond = opt.count("--out-of-reach") ? Ints(opt["--out-of-reach"]) : std::vector<int>();
    auto outOfReach = [&beyond](int id) { return std::find(beyond.begin(), beyond.end(), id) != beyond.end(); };
    if (opt.count("--run-json")) {
        std::string peaks, below, named;
        for (const Display& d : displays) {
            const double peak = NumberAfter(DisplayJson(run, d.id), "\"reachable_luminance\":");
            peaks += Fmt("%s%.1f", peaks.empty() ? "" : ", ", peak);
            if (peak < luminance) below += Fmt("%s%d", below.empty() ? "" : ",", d.id);
            if (outOfReach(d.id)) named += Fmt("%s%d", named.empty() ? "" : ",", d.id);
        }
        Check(below == named, Fmt("the run's reachable peaks %s cd/m2: %.0f cd/m2 is out of reach of display(s) %s (%s named)",
                                  peaks.c_str(), luminance, below.empty() ? "none" : below.c_str(),
                                  named.empty() ? "none" : named.c_str()));
    }

    // Whites against the target at the chosen luminance, their spread, mid-grey.
    // A display the target is out of reach of runs at full backlight, below it.
    const double reference[3] = {tx / ty * luminance, luminance, (1.0 - tx - ty) / ty * luminance};
    const Lab target = ToLab(reference, reference);
    double lo = 1e300, hi = 0;
    for (const Display& d : displays) {
        const double sum = d.white[0] + d.white[1] + d.white[2];
        if (outOfReach(d.id)) {
            Check(d.backlight == 100 && d.white[1] < luminance * (1.0 - 0.005 - kTrimNoiseShare),
                  Fmt("display %d out of reach: backlight %d (100 wanted), %.1f cd/m2 (%+.2f %% of the target)", d.id,
                      d.backlight, d.white[1], 100.0 * (d.white[1] / luminance - 1.0)));
        } else {
            const double de = DeltaE2000(ToLab(d.white, reference), target);
            Check(de <= 1.5, Fmt("display %d white: dE2000 %.2f from the target (x %.4f y %.4f, %.1f cd/m2; limit 1.5)", d.id,
                                 de, d.white[0] / sum, d.white[1] / sum, d.white[1]));
            lo = std::min(lo, d.white[1]);
            hi = std::max(hi, d.white[1]);
        }
        const double ratio = d.grey[1] / d.white[1], expected = std::pow(128.0 / 255.0, gamma);
        const double off = ratio / expected - 1.0;
        Check(std::fabs(off) < 0.05, Fmt("display %d mid-grey: %.4f of white, gamma %.1f wants %.4f (%+.1f %%; limit 5 %%)", d.id,
                                         ratio, gamma, expected, 100.0 * off));
    }
    Check(hi / lo - 1.0 < 0.04, Fmt("white luminances %.1f to %.1f cd/m2%s differ by %.2f %% (limit 4 %%)", lo, hi,
                                    beyond.empty() ? "" : " (the displays that reach the target)", 100.0 * (hi / lo - 1.0)));

    // The result log: one report, exact lines, rows matching the wall.
    bool readable = false;
    const auto log = ReadLines(opt["--log"], &readable);
    Check(readable, "the result log can be read: " + opt["--log"]);
    const std::string equals(128, '='), dashes(128, '-');
    const std::size_t expectedLines = 13 + static_cast<std::size_t>(count) + 1;
    Check(log.size() == expectedLines, Fmt("the result log holds %zu lines, one report wants %zu", log.size(), expectedLines));
    if (log.size() == expectedLines) {
        Check(log[0] == equals && log[2] == equals, "the report opens with its '=' separators");
        Check(std::regex_match(log[1], std::regex(R"(\d{4}/\d\d/\d\d  \d\d:\d\d:\d\d  WALL TUNING RESULT)")), "date line: " + log[1]);
        Check(log[3] == "Model Name\t\t: KX410/420/430", "model line");
        Check(log[4] == Fmt("Monitors\t\t: %d", count), "monitors line");
        Check(log[5] == "Target Gamma\t\t: 2. Gamma 2.4", "gamma line");
        const std::string preset = opt.count("--color-temp") ? opt["--color-temp"] : "WARM";
        Check(log[6] == "Target Color Temp.\t: " + preset, "colour temperature line");
        Check(log[7] == Fmt("Target CIE xy\t\t: (x, y) = (%.4f, %.4f)", tx, ty), "white point line");
        Check(log[8] == Fmt("Target Luminance\t: %d nit", static_cast<int>(luminance)), "luminance line");
        Check(log[9] == dashes && log[11] == dashes, "heading separators");
        Check(log[10] == "    ID    |    Backlight   |     R Gain     |     G Gain     |     B Gain     |    Luminance      |      x       |      y     ",
              "long heading");
        const std::regex row(R"(   (\d{3})    \|      (\d{3})       \|      (\d{3})       \|      (\d{3})       \|      (\d{3})       \|     (\d{4}\.\d\d)       \|    (\d\.\d{4})    \|    (\d\.\d{4})    )");
        for (int i = 0; i < count; ++i) {
            std::smatch m;
            const std::string& text = log[12 + static_cast<std::size_t>(i)];
            if (!std::regex_match(text, m, row)) {
                Check(false, Fmt("row %d in the exact format: \"%s\"", i + 1, text.c_str()));
                continue;
            }
            const Display& d = displays[static_cast<std::size_t>(i)];
            const double Y = std::stod(m[6]), x = std::stod(m[7]), y = std::stod(m[8]);
            const double sum = d.white[0] + d.white[1] + d.white[2];
            Check(std::stoi(m[1]) == i + 1 && std::stoi(m[2]) == d.backlight && std::stoi(m[3]) == d.gains[0] &&
                      std::stoi(m[4]) == d.gains[1] && std::stoi(m[5]) == d.gains[2],
                  Fmt("row %d: backlight and gains as the display holds them (%d; %d %d %d)", i + 1, d.backlight, d.gains[0],
                      d.gains[1], d.gains[2]));
            Check(std::fabs(Y / d.white[1] - 1.0) < 0.01 && std::fabs(x - d.white[0] / sum) < 0.002 &&
                      std::fabs(y - d.white[1] / sum) < 0.002,
                  Fmt("row %d outcome %.2f cd/m2 x %.4f y %.4f against the light %.2f x %.4f y %.4f", i + 1, Y, x, y, d.white[1],
                      d.white[0] / sum, d.white[1] / sum));
        }
        Check(log[12 + static_cast<std::size_t>(count)] == dashes && log.back().empty(), "the report closes with '-' and an empty line");
    }

    // The grayscale file: one complete block.
    const auto csv = ReadLines(opt["--csv"], &readable);
    Check(readable, "the grayscale file can be read: " + opt["--csv"]);
    Check(csv.size() == 7 + 256 + 1, Fmt("the grayscale file holds %zu lines, a block wants 264", csv.size()));
    if (csv.size() == 264) {
        Check(std::regex_match(csv[0], std::regex(R"(\d{4}/\d\d/\d\d,  \d\d:\d\d:\d\d)")), "grayscale date line: " + csv[0]);
        Check(csv[6] == "Gray,x, y, Y " && csv[5].empty(), "grayscale heading");
        bool rows = true;
        for (int level = 0; level < 256; ++level) {
            rows = rows && std::regex_match(csv[7 + static_cast<std::size_t>(level)],
                                            std::regex(std::to_string(level) + R"(,\d\.\d{4},\d\.\d{4},\d+\.\d\d)"));
        }
        Check(rows, "256 rows, levels 0 to 255, \"%d,%.4f,%.4f,%.2f\"");
        Check(csv.back().empty(), "the block ends with its empty line");
    }

    // The run kept in the database: nothing measured twice, and the tables
    // on the wall are what the stored readings give.
    int meterReads = -1;
    {
        std::ifstream in(opt["--report"]);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("meter_reads=", 0) == 0) meterReads = std::atoi(line.c_str() + 12);
        }
    }
    if (opt.count("--calibration-reads")) {
        int expected = std::atoi(opt["--calibration-reads"].c_str());
        for (const Display& d : displays) {
            const int rounds = Count(DisplayJson(run, d.id), "\"round\":");
            expected += rounds > 0 ? 8 * rounds : 1;
        }
        Check(meterReads == expected, Fmt("the meter took %d readings, %d wanted (nothing measured twice)", meterReads, expected));
    }
    if (opt.count("--measured-once")) {
        // Each display measured once, with the sensor on it for every reading:
        // nothing filed from another display, nothing measured twice.
        std::string measured;
        int measureReads = -1;
        std::ifstream in(opt["--report"]);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("measurements=", 0) == 0) measured = line.substr(13);
            if (line.rfind("measure_reads=", 0) == 0) measureReads = std::atoi(line.c_str() + 14);
        }
        std::string wanted;
        for (const Display& d : displays) wanted += Fmt("%s%d:101@%d", wanted.empty() ? "" : ",", d.id, d.id);
        Check(measured == wanted, Fmt("each display measured once with the sensor on it (%s; %s wanted)", measured.c_str(), wanted.c_str()));
        Check(measureReads == 101 * static_cast<int>(displays.size()),
              Fmt("the meter took %d readings while displays were measured, %d wanted", measureReads, 101 * static_cast<int>(displays.size())));
    }
    if (opt.count("--engine-dir")) {
        for (const Display& d : displays) {
            const std::string json = Slurp(opt["--engine-dir"] + "/engine-" + std::to_string(d.id) + ".json");
            bool same = !json.empty();
            int held = 0;
            for (const auto& [key, value] : d.fields) {
                if (key.size() < 7 || key.rfind("table", 0) != 0 || key == "tables") continue;
                const char channel = key.back();
                ++held;
                same = same && Ints(value) == testsupport::JsonInts(json, std::string(1, static_cast<char>(channel - 'A' + 'a')));
            }
            // The gains went out with the tables; the trim may have moved them since.
            const auto gains = testsupport::JsonInts(json, "gains");
            same = same && held == 3 && gains == testsupport::JsonInts(DisplayJson(run, d.id), "gains_sent");
            Check(same, Fmt("display %d holds the tables and was sent the gains its stored readings give (%d tables)", d.id, held));
        }
    }
    if (opt.count("--runs")) {
        std::ifstream in(opt["--runs"]);
        std::string first, line;
        int lines = 0;
        while (std::getline(in, line)) {
            if (lines++ == 0) first = line;
        }
        Check(lines == 1 && first.find(Fmt("  %d of %d measured  completed", count, count)) != std::string::npos,
              "one run kept, completed with every display: " + first);
    }

    if (opt.count("--trim")) {
        for (const Display& d : displays) {
            const double sum = d.white[0] + d.white[1] + d.white[2];
            const double x = d.white[0] / sum, y = d.white[1] / sum;
            const double atOwn[3] = {tx / ty * d.white[1], d.white[1], (1.0 - tx - ty) / ty * d.white[1]};
            const double de = DeltaE2000(ToLab(d.white, atOwn), ToLab(atOwn, atOwn));
            const double dev = d.white[1] / luminance - 1.0;
            // The trim judges the white by the meter: the display's own light
            // may lie beyond its limits by what the meter's noise allows
            // (the mean of eight readings, each of two looks at 0.2 % a
            // component: 0.05 % in luminance, three times that here). Out of
            // reach, only the colour is trimmed.
            if (outOfReach(d.id)) {
                Check(de <= 0.5 + kTrimNoiseDeltaE,
                      Fmt("display %d trimmed for colour only: dE2000 %.2f at its own luminance, %.2f cd/m2, x %.4f y %.4f "
                          "(limit 0.5, and the meter's noise)", d.id, de, d.white[1], x, y));
                continue;
            }
            Check(de <= 0.5 + kTrimNoiseDeltaE && std::fabs(dev) <= 0.005 + kTrimNoiseShare,
                  Fmt("display %d trimmed: dE2000 %.2f at its own luminance, %.2f cd/m2 (%+.2f %%), x %.4f y %.4f "
                      "(limits 0.5 and 0.5 %%, and the meter's noise)", d.id, de, d.white[1], 100.0 * dev, x, y));
        }
    }
    if (opt.count("--report-dom")) {
        // Each row of the rendered table: ID, position, (meter,) backlight,
        // gains, seven cells before the trim and seven after it (Y, x, y,
        // dE2000, luminance deviation, CCT, Duv), rounds, result.
        const std::string dom = Slurp(opt["--report-dom"]);
        const std::regex row(R"(<tr(?: class="fail")?><td>(\d+)</td>((?:<td[^>]*>[^<]*</td>)+)</tr>)");
        const std::regex cell(R"(<td[^>]*>([^<]*)</td>)");
        int rows = 0;
        for (auto m = std::sregex_iterator(dom.begin(), dom.end(), row); m != std::sregex_iterator(); ++m) {
            const int id = std::stoi((*m)[1]);
            const std::string cells = (*m)[2];
            std::vector<std::string> texts;
            for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c) texts.push_back((*c)[1]);
            ++rows;
            if (texts.size() < 19) {
                Check(false, Fmt("report row %d has %zu cells, 19 wanted", id, texts.size()));
                continue;
            }
            const std::size_t after = texts.size() - 9;
            auto number = [&](std::size_t k) { return std::strtod(texts[after + k].c_str(), nullptr); };
            const std::string stored = DisplayJson(run, id);
            const std::string outcome = stored.substr(std::min(stored.find("\"outcome\":"), stored.size()));
            const std::string expected = Fmt("%.2f %.4f %.4f", NumberAfter(outcome, "\"Y\":"), NumberAfter(outcome, "\"x\":"),
                                             NumberAfter(outcome, "\"y\":"));
            const std::string shown = texts[after] + " " + texts[after + 1] + " " + texts[after + 2];
            Check(shown == expected, Fmt("report row %d shows the stored outcome: %s (stored %s)", id, shown.c_str(), expected.c_str()));

            // Its figures against the display's own light: Y, x and y within
            // the result log's limits; dE2000, the luminance deviation and
            // the CCT within what that difference in Y, x, y makes (each
            // figure as the report's own Y, x, y give it), the report's
            // rounding, and for the CCT 0.2 % between the two ways of finding
            // the locus point (the report's and Robertson's).
            const auto d = std::find_if(displays.begin(), displays.end(), [id](const Display& e) { return e.id == id; });
            if (d == displays.end()) continue;
            auto deltaE = [&](double Y, double x, double y) {
                const double white[3] = {x / y * Y, Y, (1.0 - x - y) / y * Y};
                const double atOwn[3] = {tx / ty * Y, Y, (1.0 - tx - ty) / ty * Y};
                return DeltaE2000(ToLab(white, atOwn), ToLab(atOwn, atOwn));
            };
            const double sum = d->white[0] + d->white[1] + d->white[2];
            const double Y = d->white[1], x = d->white[0] / sum, y = d->white[1] / sum;
            const double de = deltaE(Y, x, y), dev = 100.0 * (Y / luminance - 1.0), cct = RobertsonCct(x, y);
            const double shownY = number(0), shownX = number(1), shownLittleY = number(2);
            const double deLimit = std::fabs(deltaE(shownY, shownX, shownLittleY) - de) + 0.02;
            const double devLimit = 100.0 * std::fabs(shownY - Y) / luminance + 0.01;
            const double cctLimit = std::fabs(RobertsonCct(shownX, shownLittleY) - cct) + 0.002 * cct + 0.5;
            const bool agree = std::fabs(shownY / Y - 1.0) < 0.01 && std::fabs(shownX - x) < 0.002 &&
                               std::fabs(shownLittleY - y) < 0.002 && std::fabs(number(3) - de) <= deLimit &&
                               std::fabs(number(4) - dev) <= devLimit && std::fabs(number(5) - cct) <= cctLimit;
            Check(agree, Fmt("report row %d: %s cd/m2 x %s y %s, dE2000 %s, %s, %s against the light %.2f x %.4f y %.4f, "
                             "dE2000 %.2f, %+.2f %%, %.0f K (limits 1 %%, 0.002, %.2f, %.2f %%, %.0f K)", id,
                             texts[after].c_str(), texts[after + 1].c_str(), texts[after + 2].c_str(), texts[after + 3].c_str(),
                             texts[after + 4].c_str(), texts[after + 5].c_str(), Y, x, y, de, dev, cct, deLimit, devLimit,
                             cctLimit));
            const std::string result = texts.back(), wanted = outOfReach(id) ? "out of reach" : "pass";
            Check(result == wanted, Fmt("report row %d result \"%s\" (\"%s\" wanted)", id, result.c_str(), wanted.c_str()));
        }
        Check(rows == count, Fmt("the rendered report has %d monitor rows of %d", rows, count));
        std::smatch passing;
        const std::string passingWanted = Fmt("%d of %d monitors", count - static_cast<int>(beyond.size()), count);
        const bool found = std::regex_search(dom, passing, std::regex(R"(<dd id="passing">([^<]*)</dd>)"));
        Check(found && passing[1] == passingWanted,
              Fmt("the report's wall passes %s (%s wanted)", found ? passing[1].str().c_str() : "?", passingWanted.c_str()));
    }
    if (opt.count("--report-json")) {
        const std::string json = Slurp(opt["--report-json"]);
        Check(NumberAfter(json, "\"target_luminance\":") == luminance,
              Fmt("the report's JSON aims at %g cd/m2", NumberAfter(json, "\"target_luminance\":")));
        for (const Display& d : displays) {
            const std::string mine = DisplayJson(json, d.id, "column");
            const bool beyondTarget = outOfReach(d.id);
            const std::string wanted = Fmt("\"pass\":%s,\"out_of_reach\":%s", beyondTarget ? "false" : "true",
                                           beyondTarget ? "true" : "false");
            Check(mine.find(wanted) != std::string::npos, Fmt("the report's JSON marks display %d %s", d.id, wanted.c_str()));
        }
    }

    std::printf("%s\n", failures ? "the end-to-end run MISSED" : "the end-to-end run passed every check");
    return failures ? 1 : 0;
}
