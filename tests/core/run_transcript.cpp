#include "run_transcript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/state/app_state.h"

namespace testsupport {

using namespace walltune;

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

// The bytes in hex; a report's trailing zeros as a count.
std::string Hex(const std::uint8_t* bytes, std::size_t count, bool trimZeros) {
    std::size_t shown = count;
    if (trimZeros) {
        while (shown > 0 && bytes[shown - 1] == 0) --shown;
    }
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < shown; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    if (shown < count) out += (shown ? " " : "") + std::string("00*") + std::to_string(count - shown);
    return out;
}

std::string StepText(const RunStep& step) {
    std::string out = "step";
    if (step.pattern == RunStep::Pattern::kShow) {
        char c[16];
        std::snprintf(c, sizeof c, "%06X", static_cast<unsigned>(step.colour));
        out += std::string(" show=") + c;
    } else if (step.pattern == RunStep::Pattern::kClose) {
        out += " close";
    }
    if (step.executeEnabled) out += *step.executeEnabled ? " execute=on" : " execute=off";
    if (step.refreshList) out += " refresh";
    if (step.message) out += std::string(step.messageFirst ? " message-first=" : " message=") + Quoted(*step.message);
    if (step.status) out += " status=" + Quoted(*step.status);
    switch (step.next) {
    case RunStep::Next::kOperator: out += " next=operator"; break;
    case RunStep::Next::kTimer: out += " next=timer " + std::to_string(step.waitMs); break;
    case RunStep::Next::kPause: out += " next=pause " + std::to_string(step.waitMs); break;
    case RunStep::Next::kExecute: out += " next=execute"; break;
    }
    if (step.busy) out += " busy";
    return out;
}

}  // namespace

RunTranscript::RunTranscript(const Clock& clock, std::vector<std::pair<std::string, std::string>> masks)
    : clock_(clock), start_(clock.Now()), masks_(std::move(masks)), owner_(std::this_thread::get_id()) {}

void RunTranscript::Attach(AppState& s) {
    s.commTrace = [this](bool outgoing, const std::uint8_t* bytes, std::size_t count) {
        Add(outgoing ? "line>" : "line<", Hex(bytes, count, false));
    };
    // The reference is "meter" whichever it is, and keeps its watcher when
    // the meters are connected again; the others go by their place.
    s.referenceTrace = [this](bool outgoing, const std::uint8_t* bytes, std::size_t count) {
        Report("meter", outgoing, bytes, count);
    };
    for (std::size_t k = 0; k < s.meters.size(); ++k) {
        if (static_cast<int>(k) == s.referenceMeter) {
            s.meters[k].link.meterTrace = s.referenceTrace;
            continue;
        }
        const std::string who = "meter" + std::to_string(k);
        s.meters[k].link.meterTrace = [this, who](bool outgoing, const std::uint8_t* bytes, std::size_t count) {
            Report(who, outgoing, bytes, count);
        };
    }
}

void RunTranscript::Detach(AppState& s) {
    s.commTrace = nullptr;
    s.referenceTrace = nullptr;
    for (ConnectedMeter& m : s.meters) m.link.meterTrace = nullptr;
    s.unlistedMeter.meterTrace = nullptr;
}

void RunTranscript::Operator(const std::string& action) { Add("operator", action); }
void RunTranscript::Step(const RunStep& step) { Add("run", StepText(step)); }
void RunTranscript::Message(const std::string& kind, const std::string& text) { Add(kind, Quoted(text)); }
void RunTranscript::Note(const std::string& text) { Add("test", text); }

void RunTranscript::Report(const std::string& who, bool outgoing, const std::uint8_t* bytes, std::size_t count) {
    const std::string line = who + (outgoing ? ">" : "<") + " " + Hex(bytes, count, true);
    if (std::this_thread::get_id() == owner_) {
        std::lock_guard lock(mutex_);
        FlushOthers();
        // A request takes the time of the line before it: the meter may
        // have moved the clock on before the report is seen written.
        if (!outgoing || lastStamp_.empty()) lastStamp_ = Stamp();
        lines_.push_back(lastStamp_ + " " + line);
        return;
    }
    std::lock_guard lock(mutex_);
    others_[who].push_back(line);
}

void RunTranscript::Add(const std::string& kind, const std::string& text) {
    std::lock_guard lock(mutex_);
    FlushOthers();
    lastStamp_ = Stamp();
    lines_.push_back(lastStamp_ + " " + kind + " " + Masked(text));
}

void RunTranscript::FlushOthers() {
    // Stamped when the run's thread has them all: the time is the same
    // however the threads took turns.
    if (others_.empty()) return;
    const std::string stamp = lastStamp_ = Stamp();
    for (auto& [who, lines] : others_) {
        for (const std::string& line : lines) lines_.push_back(stamp + " " + line);
    }
    others_.clear();
}

std::string RunTranscript::Stamp() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now() - start_).count();
    char b[32];
    if (us % 1000 == 0) std::snprintf(b, sizeof b, "%9lld", static_cast<long long>(us / 1000));
    else std::snprintf(b, sizeof b, "%13.3f", static_cast<double>(us) / 1000.0);
    return b;
}

std::string RunTranscript::Masked(std::string text) const {
    for (const auto& [from, to] : masks_) {
        if (from.empty()) continue;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

std::string RunTranscript::Text() {
    std::lock_guard lock(mutex_);
    FlushOthers();
    std::string out;
    for (const std::string& line : lines_) out += line + "\n";
    return out;
}

std::string FirstDifference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return {};
    std::vector<std::string> a, e;
    for (auto [text, into] : {std::pair{&actual, &a}, std::pair{&expected, &e}}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) into->push_back(line);
    }
    std::size_t at = 0;
    while (at < a.size() && at < e.size() && a[at] == e[at]) ++at;
    std::ostringstream out;
    out << "the transcript parts from the golden one at line " << at + 1 << " (of " << a.size() << " against "
        << e.size() << "):\n";
    for (std::size_t k = at >= 3 ? at - 3 : 0; k < at; ++k) out << "    " << e[k] << "\n";
    out << "  golden: " << (at < e.size() ? e[at] : "(the end)") << "\n";
    out << "  now:    " << (at < a.size() ? a[at] : "(the end)") << "\n";
    return out.str();
}

std::string CheckGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(WALLTUNE_TRANSCRIPT_DIR) + "/" + name + ".txt";
    const char* regenerate = std::getenv("WALLTUNE_REGENERATE_GOLDEN");
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        return out ? std::string() : "could not write " + path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "no golden transcript " + path + " (scripts/regenerate-golden writes it)";
    std::ostringstream expected;
    expected << in.rdbuf();
    std::string difference = FirstDifference(actual, expected.str());
    if (!difference.empty()) difference = name + ": " + difference + "(scripts/regenerate-golden writes every transcript again)";
    return difference;
}

}  // namespace testsupport
