#pragma once
// The two searches of the engine written out straightforwardly, loop by
// loop, as the yardstick of their results: whatever the engine does to
// be fast must give exactly these answers.

#include "engine/gain_solver.h"
#include "engine/gray_tracking.h"

namespace testsupport {

void ReferenceTrackGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                                    const walltune::ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR,
                                    int* outG, int* outB, int balanceWindow, int blackRampLevel);

void ReferenceSearchGainPositions(const double lead[3], const walltune::ColourList& first,
                                  const walltune::ColourList& second, int n, double Xk, double Yk, double Zk, double x,
                                  double y, int* recommend1, int* recommend2);

}  // namespace testsupport
