#pragma once
// The calibration run without a window, against the virtual wall: a "page"
// that carries out the run's steps as the Calibration page would and keeps
// what it showed.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/run/calibration_run.h"
#include "engine/engine_trace.h"
#include "platform/timing.h"
#include "run_transcript.h"
#include "wall_fixture.h"

namespace testsupport {

using namespace walltune;

// The run says it is complete: "Calibration Completed", after an outcome
// pass with how many displays came within the tolerances (and a note on
// lines of its own below).
inline bool Completed(const std::string& status) {
    static const std::regex kCompleted("Calibration Completed(: [0-9]+ of [0-9]+ monitors within tolerance)?(\\n[^]*)?");
    return std::regex_match(status, kCompleted);
}

// What a page would have done with the run's steps, kept for the test.
struct PageRecord {
    std::string status;
    std::vector<std::string> statuses;  // every status shown, in order
    std::vector<std::string> messages;  // shown by the page from the steps
    bool patternUp = false;
    bool executeEnabled = false;
    int listRefreshes = 0;
    std::vector<int> timerWaits;  // production ms of kTimer waits, in order
    std::vector<int> busyWaits;   // production ms of waits under the wait cursor
    std::vector<int> pauseWaits;  // production ms of input-free waits not busy
};

// What a display holds from a run.
struct Held {
    int tablesUploaded = 0;
    int backlight = 0;
    std::array<int, 3> gains{};
    bool operator==(const Held&) const = default;
};

class WallRunTest : public WallFixture {
protected:
    WallRunTest(int columns = 2, int rows = 2, int meters = 1) : WallFixture(columns, rows, 5, meters) {}

    Held HeldBy(int id) {
        const auto d = wall.Chain().Snapshot(id);
        return {d.tablesUploaded, d.backlight, d.gains};
    }

    void SetUp() override {
        WallFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ConnectMeter(*s, messages), 1);
        SetWallSize(*s, wall.Columns(), wall.Rows());
        SelectGamma(*s, 1);      // 2.4
        SelectColorTemp(*s, 2);  // WARM
        s->handsFreeEnabled = 0;  // the operator clicks Execute for each display
        run = std::make_unique<CalibrationRun>(*s, messages);
        SetEngineTraceSink([](const std::string&) {});
    }
    void TearDown() override { SetEngineTraceSink({}); }

    // Carries out `step` and every step after it until the run waits for
    // the operator; `beforeAdvance` may change the wall between steps.
    // With `waitsPass`, each wait moves the clock on by its time (scaled by
    // the timing profile); without, the run goes on at once, and only the
    // meter's readings take time: only a wall whose displays take time to
    // respond needs the waits.
    void Apply(RunStep step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not come to rest; status: " << page.status;
                run->Stop();
                return;
            }
            if (transcript) transcript->Step(step);
            if (step.pattern == RunStep::Pattern::kShow) {
                page.patternUp = true;
                wall.SetScreenColour({static_cast<int>(step.colour & 0xFF), static_cast<int>(step.colour >> 8 & 0xFF),
                                      static_cast<int>(step.colour >> 16 & 0xFF)});
            } else if (step.pattern == RunStep::Pattern::kClose) {
                page.patternUp = false;
                wall.SetScreenColour({0, 0, 0});
            }
            if (step.status) {
                page.status = *step.status;
                if (page.statuses.empty() || page.statuses.back() != page.status) page.statuses.push_back(page.status);
            }
            if (step.message) page.messages.push_back(*step.message);
            if (step.refreshList) ++page.listRefreshes;
            if (step.executeEnabled) page.executeEnabled = *step.executeEnabled;
            if (step.next == RunStep::Next::kOperator) return;
            if (stopWhen && stopWhen()) {
                stopWhen = {};
                return;  // the run is left where it is, as a crash would leave it
            }
            if (step.next == RunStep::Next::kExecute) {
                if (transcript) transcript->Operator("Execute (the page)");
                step = run->Execute();
                continue;
            }
            if (step.busy) page.busyWaits.push_back(step.waitMs);
            else if (step.next == RunStep::Next::kTimer) page.timerWaits.push_back(step.waitMs);
            else page.pauseWaits.push_back(step.waitMs);
            clock.Advance(std::chrono::milliseconds(waitsPass && step.waitMs > 0 ? ScaledMs(step.waitMs) : 0));
            if (beforeAdvance) beforeAdvance();
            if (escapeWhen && escapeWhen()) {
                escapeWhen = {};
                if (transcript) transcript->Operator("Escape");
                step = run->Escape();
                continue;
            }
            if (step.next == RunStep::Next::kTimer && executeWhen && executeWhen()) {
                // The operator clicks Execute while the run waits on its timer.
                executeWhen = {};
                if (transcript) transcript->Operator("Execute");
                step = run->Execute();
                continue;
            }
            step = run->Advance();
        }
    }

    void Begin() {
        if (transcript) transcript->Operator("Begin (the page opens)");
        Apply(run->Begin());
    }

    // The program stopped and is started again: a fresh run and page, and
    // the operator says yes to going on with the interrupted run.
    void StartAgain() {
        if (transcript) transcript->Note("the program stops and is started again");
        run.reset();
        messages.answer = true;
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
    }

    // The operator clicks Execute; the sensor follows the display measured.
    void Execute() {
        if (transcript) transcript->Operator("Execute");
        Apply(run->Execute());
    }

    std::unique_ptr<CalibrationRun> run;
    PageRecord page;
    std::function<void()> beforeAdvance;
    std::function<bool()> escapeWhen;  // the operator presses Esc instead of the next Advance()
    std::function<bool()> executeWhen;  // the operator clicks Execute instead of the next timer's Advance()
    std::function<bool()> stopWhen;     // the program stops before the next step
    bool waitsPass = false;
    RunTranscript* transcript = nullptr;  // when set, sees every step and what the operator did
};

}  // namespace testsupport
