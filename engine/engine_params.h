#pragma once
// The parameter block handed by value to the calibration engine for every
// display. Field order is fixed: fourteen fields, pointers at the platform's
// pointer width.

namespace walltune {

struct EngineParams {
    int curveCount;                   // number of tone targets
    const double* targetGammas;       // curveCount tone target values
    int whitePointCount;              // number of white targets
    const double* targetWhitePoints;  // whitePointCount pairs of CIE x, y
    int lutSize;                      // entries per correction table
    int curveBits;                    // 2^curveBits grid positions
    int grayLevelCount;               // levels per measured ramp
    int gainScale;                    // gain value of full drive
    int offsetDefault;                // value written to the offset outputs
    const double* grayLevels;         // grayLevelCount input levels of the ramps
    int matchWindow;
    int balanceWindow;
    int blackRampLevel;
    int modelIndex;                   // gain conversion mode, 0 or 1
};

}  // namespace walltune
