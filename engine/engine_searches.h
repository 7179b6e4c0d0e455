#pragma once
// The two searches an engine run uses. Production runs the engine's own;
// the straightforward loops kept with the tests plug in here to show that
// both give the same answers.

#include "gain_solver.h"
#include "gray_tracking.h"

namespace walltune {

struct EngineSearches {
    GrayTrack track = TrackGrayChromaticity;
    GainSearch gains = SearchGainPositions;
};

}  // namespace walltune
