#pragma once
// One display's engine run: its 101 readings in, three correction tables,
// the recommended gains and the predicted white luminance out.

#include "engine_params.h"

namespace walltune {

inline constexpr int kEngineDone = 0;
inline constexpr int kEngineNoMemory = 1;
inline constexpr int kEngineUnusableReadings = 2;

// The nine ramp arrays R X, R Y, R Z, G X, G Y, G Z, B X, B Y, B Z, each
// grayLevelCount long.
struct RampReadings {
    const double* channel[3][3];  // [R, G, B][X, Y, Z]
};

// The white read at backlight 1 (it scales the backlights): finite, and a
// luminance not below 0.
bool LowWhiteUsable(double X, double Y, double Z);

// Runs the whole engine. Outputs: lut (curveCount x 3 x lutSize grid
// indices, red, green, blue per tone target), gains and offsets (3 x
// whitePointCount), peakY (whitePointCount). Returns kEngineDone,
// kEngineNoMemory (nothing written) or kEngineUnusableReadings (a reading is
// not finite, a ramp never rises above its black, the white has no
// luminance, or a result is out of range; nothing written).
int CalculateCorrection(EngineParams params, double Xw, double Yw, double Zw, const RampReadings& ramps, int* lut,
                        int* gains, int* offsets, double* peakY);

// The two searches a run uses; the engine's own unless told otherwise.
struct EngineSearches;
int CalculateCorrectionWith(const EngineSearches& searches, EngineParams params, double Xw, double Yw, double Zw,
                            const RampReadings& ramps, int* lut, int* gains, int* offsets, double* peakY);

// A grid index as the 8-bit drive level a display takes:
// floor(g * 255 / (N - 1) + 0.5).
int ReduceTableEntry(int gridIndex, int n);

}  // namespace walltune
