// walltune-ctl doctor: one report an integrator can send to support: this
// WallTune, the system and libraries, the serial ports and who may open
// them, the meters, the udev rule, the runs database, and with --port the
// line and monitor ID 1 (with --wall the whole wall's survey).

#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>

#include "app/state/app_state.h"
#include "app/store/run_store.h"
#include "app/run/wall_survey.h"
#include "cli_common.h"
#include "ctl_commands.h"
#include "display_link/display_commands.h"
#include "display_link/display_link.h"
#include "display_link/port_names.h"
#include "display_link/serial_ports.h"
#include "meter/hid_device.h"
#include "meter/meter_commands.h"
#include "meter/meter_link.h"
#include "meter/meter_protocol.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"
#include "platform/version.h"

#ifndef WALLTUNE_QT_VERSION
#define WALLTUNE_QT_VERSION "unknown"
#endif

namespace walltune::cli {
namespace {

struct DoctorRequest {
    std::string port;
    std::string wall;
    bool json = false;
};

// Where the package puts its rule, and where an administrator may.
constexpr const char* kRulePlaces[] = {"/usr/lib/udev/rules.d/70-walltune-i1d3.rules", "/lib/udev/rules.d/70-walltune-i1d3.rules",
                                       "/etc/udev/rules.d/70-walltune-i1d3.rules"};

std::string GroupName(gid_t gid) {
    const struct group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

std::vector<std::string> UserGroups() {
    std::vector<gid_t> ids(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int n = ::getgroups(static_cast<int>(ids.size()), ids.data());
    std::vector<std::string> names;
    names.push_back(GroupName(::getegid()));
    for (int k = 0; k < n; ++k) {
        const std::string name = GroupName(ids[static_cast<std::size_t>(k)]);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

struct PortCheck {
    PortEntry port;
    bool exists = false;
    std::string group;
    std::string mode;  // "crw-rw----"
    bool mayOpen = false;
};

PortCheck CheckPort(const PortEntry& port) {
    PortCheck c;
    c.port = port;
    struct stat st {};
    if (::stat(port.openPath.c_str(), &st) != 0) return c;
    c.exists = true;
    c.group = GroupName(st.st_gid);
    const char kinds[] = "rwxrwxrwx";
    c.mode = S_ISCHR(st.st_mode) ? "c" : "-";
    for (int k = 0; k < 9; ++k) c.mode += (st.st_mode & (0400 >> k)) ? kinds[k] : '-';
    c.mayOpen = ::access(port.openPath.c_str(), R_OK | W_OK) == 0;
    return c;
}

struct MeterCheck {
    std::string path;
    std::string serial;  // USB serial number; empty when it has none
    bool opens = false;
    bool unlocked = false;
    std::optional<std::array<float, 3>> reading;  // Y, x, y
    std::string problem;
};

// Every meter discovery finds; with none, *nothingFound says why when the
// backend can tell (a virtual meter's socket that is missing).
std::vector<MeterCheck> CheckMeters(const GlobalOptions& options, std::string* nothingFound) {
    std::vector<MeterCheck> meters;
    std::unique_ptr<HidBackend> backend = MakeDefaultBackend();
    std::vector<HidCandidate> candidates;
    if (!backend->Enumerate(&candidates)) return meters;
    *nothingFound = backend->NothingFound();
    for (const HidCandidate& c : candidates) {
        if (c.vendorId != kMeterVendorId || c.productId != kMeterProductId) continue;
        MeterCheck m;
        m.path = c.path;
        m.serial = c.serial;
        MeterLink link;
        if (options.trace) link.meterTrace = PrintTrace;
        std::shared_ptr<HidDevice> device = backend->Open(c);
        if (!device) {
            m.problem = backend->OpenDenied() ? kMeterNotPermitted : "it cannot be opened";
            meters.push_back(m);
            continue;
        }
        m.opens = true;
        link.meterReadHandle = link.meterWriteHandle = device;
        link.meterReportLength = std::min(c.inputReportLength, kMeterReportSize);
        class Quiet : public OperatorMessages {
            void ShowMessage(const std::string&) override {}
        } quiet;
        m.unlocked = UnlockColorMeter(link, quiet) == 1;
        float Y = 0, x = 0, y = 0;
        if (m.unlocked && ReadMeterYxy(link, quiet, &Y, &x, &y) == 1) m.reading = std::array<float, 3>{Y, x, y};
        if (!m.reading) m.problem = DescribeMeterFailure(link);
        ReleaseColorMeter(link);
        meters.push_back(m);
    }
    return meters;
}

// The runs database as the report's line tells it after "runs database:
// PATH ": what it is in brackets, then what to do about it.
std::string DatabaseText(const DatabaseCheck& c) {
    const std::string writable = c.notWritable.empty() ? "writable" : "NOT writable";
    const std::string why = c.notWritable.empty() ? "" : " - " + c.notWritable;
    const std::string schema = ", schema " + std::to_string(c.schema);
    const char* moveAside = " - move it aside; WallTune starts a new one";
    switch (c.state) {
    case DatabaseState::kMissing:
        return "(" + writable + ") - none yet" +
               (c.notWritable.empty() ? ": WallTune makes it with its first run" : ", and " + c.notWritable);
    case DatabaseState::kUnreadable: return "(cannot be read: " + Printable(c.problem) + ")";
    case DatabaseState::kNotADatabase:
        return "(not a database" + (c.problem.empty() ? "" : ": " + Printable(c.problem)) + ")" + moveAside;
    case DatabaseState::kDamaged: return "(damaged: " + Printable(c.problem) + ")" + moveAside;
    case DatabaseState::kNewer:
        return FormatText("(from a newer WallTune: schema %d, this one knows %d) - use that WallTune, or move it aside",
                          c.schema, kRunSchemaVersion);
    case DatabaseState::kEmpty:
        return "(" + writable + ", empty)" + (c.notWritable.empty() ? " - WallTune sets it up with its first run" : why);
    case DatabaseState::kOlder:
        return "(" + writable + schema + ")" +
               (c.notWritable.empty() ? " - older: brought up to date when WallTune next writes to it"
                                      : why + "; older, it is brought up to date only when it can be written");
    case DatabaseState::kSound: break;
    }
    return "(" + writable + schema + ")" + why;
}

// What keeps a surveyed wall from being ready, for the report's last line:
// "the wall check found 1 silent, 1 garbled, 1 other model (see above)".
std::string WallFindings(const WallSurvey& survey) {
    std::vector<std::string> found;
    for (const SurveyStatus status : {SurveyStatus::kSilent, SurveyStatus::kGarbled, SurveyStatus::kOtherModel}) {
        const auto count = std::count_if(survey.displays.begin(), survey.displays.end(),
                                         [&](const DisplaySurvey& row) { return row.status == status; });
        if (count > 0) found.push_back(std::to_string(count) + " " + SurveyStatusText(status));
    }
    const auto beyond = std::count_if(survey.beyond.begin(), survey.beyond.end(),
                                      [](const DisplaySurvey& row) { return row.status != SurveyStatus::kSilent; });
    if (beyond > 0) found.push_back(std::to_string(beyond) + (beyond == 1 ? " ID" : " IDs") + " answering past the wall");
    if (!survey.lineProblem.empty()) found.push_back("the serial line failing");
    std::string text;
    for (std::size_t k = 0; k < found.size(); ++k) text += (k ? ", " : "") + found[k];
    return "the wall check found " + (text.empty() ? std::string("the wall not ready") : text) + " (see above)";
}

int Doctor(const DoctorRequest& request, const GlobalOptions& options) {
    std::optional<long> h, v;
    if (!request.wall.empty()) {
        const std::size_t cross = request.wall.find_first_of("xX");
        h = cross == std::string::npos ? std::nullopt : ParseInt(request.wall.substr(0, cross));
        v = cross == std::string::npos ? std::nullopt : ParseInt(request.wall.substr(cross + 1));
        if (!h || !v || *h < 1 || *h > kMaxWallSide || *v < 1 || *v > kMaxWallSide) {
            return Fail(kExitUsage, "doctor: --wall takes HxV, 1-" + std::to_string(kMaxWallSide) + " each, not " + Quoted(request.wall));
        }
    }
    struct utsname system {};
    ::uname(&system);
    const struct passwd* userEntry = ::getpwuid(::geteuid());
    const std::string userName = userEntry && userEntry->pw_name ? userEntry->pw_name : "";
    const std::vector<std::string> groups = UserGroups();
    std::vector<PortCheck> ports;
    for (const PortEntry& p : PortList(MakeUdevTtySource()->Records())) ports.push_back(CheckPort(p));
    std::string meterNothingFound;
    const std::vector<MeterCheck> meters = CheckMeters(options, &meterNothingFound);
    std::string rule;
    for (const char* place : kRulePlaces) {
        if (rule.empty() && ::access(place, R_OK) == 0) rule = place;
    }
    // Looked at, never changed: the doctor makes no database and converts none.
    const std::string database = RunDatabasePath();
    const DatabaseCheck databaseCheck = CheckDatabase(database);

    // The line and monitor ID 1, and with a wall size the survey.
    std::optional<bool> portOpens;
    std::string portProblem, modelName, surveySummary;
    std::optional<WallSurvey> survey;  // with --wall, once the port opens
    if (!request.port.empty()) {
        DisplayLinkState link;
        if (options.trace) link.commTrace = PrintTrace;
        class Quiet : public OperatorMessages {
            void ShowMessage(const std::string&) override {}
        } quiet;
        std::string reason;
        portOpens = ConnectPath(link, ResolvePortArgument(request.port), quiet, &reason) == 1;
        if (!*portOpens) portProblem = reason;
        if (*portOpens) {
            int n = 0;
            char name[64] = {};
            modelName = GetModelName(link, 1, &n, name) == 1 ? std::string(name, static_cast<std::size_t>(std::clamp(n, 0, 63)))
                                                             : std::string();
            if (h && v) {
                MeterLink meter;
                WallSurveyRun run(link, meter, static_cast<int>(*h * *v), 0);
                while (run.Step()) {
                }
                survey = run.Survey();
                surveySummary = SurveySummary(*survey);
                ReleaseColorMeter(meter);
            }
            Disconnect(link);
        }
    }
    const bool meterUsable = std::any_of(meters.begin(), meters.end(), [](const MeterCheck& m) { return m.reading.has_value(); });
    // Without --port: a port of the machine's own, or a COM name set for it
    // (COM names that fall back to /dev/ttySn tell nothing of a line).
    const std::size_t machinePorts = ports.size() - std::min(ports.size(), static_cast<std::size_t>(kComPortNames));
    bool anyPortUsable = false;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const bool considered = k < machinePorts || std::getenv(("WALLTUNE_COM" + std::to_string(k - machinePorts + 1)).c_str());
        anyPortUsable = anyPortUsable || (considered && ports[k].exists && ports[k].mayOpen);
    }
    const bool portUsable = portOpens ? *portOpens : anyPortUsable;
    const bool wallReady = !survey || WallReady(*survey);
    const bool healthy = meterUsable && portUsable && databaseCheck.Usable() && wallReady;

    if (request.json) {
        FloatJson out{{"walltune", kWallTuneVersion},
                      {"system", std::string(system.sysname) + " " + system.release + " " + system.machine},
                      {"qt", WALLTUNE_QT_VERSION},
                      {"hidapi", HID_API_VERSION_STR},
                      {"sqlite", sqlite3_libversion()},
                      {"user", userName},
                      {"groups", groups},
                      {"ports", FloatJson::array()},
                      {"meters", FloatJson::array()},
                      {"udev_rule", rule.empty() ? FloatJson() : FloatJson(rule)},
                      {"runs_database",
                       {{"path", database},
                        {"state", DatabaseStateName(databaseCheck.state)},
                        {"schema", databaseCheck.schema ? FloatJson(databaseCheck.schema) : FloatJson()},
                        {"known_schema", kRunSchemaVersion},
                        {"problem", databaseCheck.problem.empty() ? FloatJson() : FloatJson(databaseCheck.problem)},
                        {"writable", databaseCheck.notWritable.empty()},
                        {"not_writable", databaseCheck.notWritable.empty() ? FloatJson() : FloatJson(databaseCheck.notWritable)},
                        {"free_bytes", databaseCheck.freeBytes}}}};
        for (const PortCheck& p : ports) {
            out["ports"].push_back({{"name", p.port.label}, {"device", p.port.device}, {"open", p.port.openPath}, {"present", p.exists},
                                    {"group", p.group}, {"mode", p.mode}, {"may_open", p.mayOpen}});
        }
        for (const MeterCheck& m : meters) {
            FloatJson j{{"path", m.path}, {"opens", m.opens}, {"unlocked", m.unlocked}};
            j["serial"] = m.serial.empty() ? FloatJson() : FloatJson(m.serial);
            j["reading"] = m.reading ? FloatJson{{"Y", (*m.reading)[0]}, {"x", (*m.reading)[1]}, {"y", (*m.reading)[2]}} : FloatJson();
            j["problem"] = m.problem.empty() ? FloatJson() : FloatJson(m.problem);
            out["meters"].push_back(j);
        }
        if (portOpens) {
            out["line"] = {{"port", request.port}, {"opens", *portOpens}};
            out["line"]["problem"] = portProblem.empty() ? FloatJson() : FloatJson(portProblem);
            out["line"]["monitor_1"] = modelName.empty() ? FloatJson() : FloatJson(modelName);
            if (!surveySummary.empty()) out["line"]["survey"] = surveySummary;
            if (survey) out["line"]["wall_ready"] = wallReady;
        }
        out["usable"] = healthy;
        std::printf("%s\n", out.dump(-1, ' ', false, FloatJson::error_handler_t::replace).c_str());
        return healthy ? kExitOk : kExitFailed;
    }
    std::printf("WallTune %s on %s %s %s\n", kWallTuneVersion, system.sysname, system.release, system.machine);
    std::printf("Qt %s, hidapi %s, SQLite %s\n", WALLTUNE_QT_VERSION, HID_API_VERSION_STR, sqlite3_libversion());
    std::string groupText;
    for (const std::string& g : groups) groupText += (groupText.empty() ? "" : " ") + g;
    std::printf("user %s, groups: %s\n", userName.empty() ? "?" : userName.c_str(), groupText.c_str());
    std::printf("serial ports:\n");
    for (const PortCheck& p : ports) {
        if (!p.exists) continue;  // COM names with no device behind them (all of them in the JSON)
        std::printf("  %-28s %s %s %s, %s\n", p.port.label.c_str(), p.port.openPath.c_str(), p.mode.c_str(), p.group.c_str(),
                    p.mayOpen ? "this user may open it" : "this user may NOT open it");
    }
    if (meters.empty()) std::printf("meters: none found%s\n", meterNothingFound.empty() ? "" : (": " + meterNothingFound).c_str());
    else std::printf("meters:\n");
    for (const MeterCheck& m : meters) {
        const std::string name = m.path + (m.serial.empty() ? std::string(", no serial number") : ", serial " + m.serial);
        if (m.reading) {
            std::fputs(FormatText("  %s: unlocked, Y %.2f cd/m2, x %.4f, y %.4f\n", name.c_str(), (*m.reading)[0], (*m.reading)[1],
                                  (*m.reading)[2])
                           .c_str(),
                       stdout);
        } else {
            std::printf("  %s: %s\n", name.c_str(), m.problem.c_str());
        }
    }
    std::printf("udev rule: %s\n", rule.empty() ? "not installed" : rule.c_str());
    std::printf("runs database: %s %s\n", database.c_str(), DatabaseText(databaseCheck).c_str());
    if (portOpens) {
        if (!*portOpens) std::printf("port %s: %s\n", request.port.c_str(), portProblem.c_str());
        else std::printf("port %s: open; monitor ID 1 is %s\n", request.port.c_str(), modelName.empty() ? "silent" : Quoted(modelName).c_str());
        if (!surveySummary.empty()) std::printf("wall: %s\n", surveySummary.c_str());
    }
    // The last line: ready, or every reason it is not.
    std::vector<std::string> reasons;
    if (!meterUsable) reasons.push_back("no meter can be used");
    if (!portUsable) reasons.push_back("no port can be used");
    if (!databaseCheck.Usable()) reasons.push_back("the runs database cannot be used");
    if (!wallReady) reasons.push_back(WallFindings(*survey));
    std::string verdict = "ready: a port and a meter are usable";
    if (survey && healthy) {
        verdict += survey->monitorCount == 1 ? std::string(", and the wall's monitor is ready")
                                             : FormatText(", and the wall's %d monitors are ready", survey->monitorCount);
    }
    for (std::size_t k = 0; k < reasons.size(); ++k) verdict = (k ? verdict + "; " : "not ready: ") + reasons[k];
    std::printf("%s\n", verdict.c_str());
    return healthy ? kExitOk : kExitFailed;
}

}  // namespace

void AddDoctorCommand(CLI::App& app, Context& context) {
    auto request = std::make_shared<DoctorRequest>();
    CLI::App* sub = app.add_subcommand(
        "doctor", "one report for support: versions, serial ports and who may open them, meters, the udev rule, the runs "
                  "database; with --port the line and monitor ID 1, with --wall too the wall's survey. Exit 0 when a "
                  "port and a meter are usable, the runs database can be used (it may be missing) and, with --wall, the "
                  "wall is ready; else 1");
    sub->footer("Exit codes: 0 ready, 1 not ready (the last line says why), 2 usage error (nothing was sent).");
    sub->add_option("--port", request->port, "the serial port: a device path, COMk, or a serial device server as tcp://HOST:PORT or rfc2217://HOST:PORT");
    sub->add_option("--wall", request->wall, "the wall's size HxV, 1-15 each (with --port)")->needs("--port");
    sub->add_flag("--json", request->json, "one JSON object on standard output");
    sub->callback([request, &context] { context.exitCode = Doctor(*request, context.options); });
}

}  // namespace walltune::cli
