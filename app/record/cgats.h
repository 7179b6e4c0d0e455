#pragma once
// A stored run's readings as a CGATS.17 text file (ANSI CGATS.17, ISO 28178),
// the measurement exchange format colour tools read, so that integrators can
// check and archive what the meter gave in a tool of their own.
//
// The file: the identifier line "CGATS.17"; ORIGINATOR (WallTune and its
// version), DESCRIPTOR (the wall, the run and the monitor), CREATED (when
// the readings were in, UTC, ISO 8601) and INSTRUMENTATION (the meter and
// its serial number); comments that say what the rows and units are; then
// one table, its fields
//
//   SAMPLE_ID [DISPLAY_ID] SAMPLE_NAME RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z
//
// SAMPLE_ID counts the rows from 1; DISPLAY_ID (the monitor ID, declared as
// a KEYWORD since it is no standard field) only in a file of the whole
// wall, whose rows go monitor by monitor; SAMPLE_NAME "STEP_0" ... "STEP_100"
// for the pattern steps in measuring order (the red, green and blue ramps at
// 33 gray levels, then white at backlight 100 and white at backlight 1), and
// "OUTCOME" for the outcome white after the trim, one row after a monitor's
// 101 when it has one; RGB_* the pattern's drive levels 0 to 255; XYZ_* in
// cd/m², in the reference meter's terms. Numbers are written in the C
// locale, as the shortest text that reads back to the same float.

#include <optional>
#include <string>
#include <vector>

#include "app/store/run_store.h"

namespace walltune {

struct CgatsOptions {
    // One monitor (no DISPLAY_ID field); none: every display given.
    std::optional<int> display;
    // Also each monitor's outcome white after the trim, from its Y, x, y.
    bool outcome = false;
};

// The file's text, "\n" line ends. Writes the displays of `displays` that
// `options` names, in the order given.
std::string CgatsText(const RunHeader& run, const std::vector<StoredDisplay>& displays, const CgatsOptions& options);

// The instrument as INSTRUMENTATION names it: "X-Rite i1Display3" and the
// serial number when it is known.
std::string CgatsInstrument(const std::string& serial);

}  // namespace walltune
