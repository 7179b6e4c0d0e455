/*
 * Finds the channel gains that bring a display's tracked white to each target chromaticity.
 * CalculateRGBGains builds a matrix from the three tracked primaries and the measured white, and
 * uses it to pick the channel that needs the most drive. That lead channel stays at full drive
 * while the search tries positions of the other two for the nearest mix. The positions found
 * become integer gains, and the luminance is then predicted from those gains.
 */
#include "gain_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine_trace.h"
#include "search_bounds.h"
#include "target_curve.h"

namespace walltune {

// The determinant must not be 0, since it divides every entry unchecked. The two arguments must be
// different matrices, because entries of the input are still read after the first outputs are
// written.
void InvertMatrix3x3(const Matrix3 m, Matrix3 out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// Solves M * s = white - black for the scale of each primary, then scales the columns of M by s.
// The scaled columns add up to white minus black, so the inverse maps that colour to (1, 1, 1).
void NormalizePrimaryMatrix(double Xk, double Yk, double Zk, double Xw, double Yw, double Zw,
                            const double primaries[9], Matrix3 invMw) {
    const double wTemp[3] = {Xw - Xk, Yw - Yk, Zw - Zk};
    Matrix3 M;
    for (int col = 0; col < 3; ++col) {
        // The flat array holds X, Y, Z per channel, so each channel becomes a column.
        for (int row = 0; row < 3; ++row) M[row][col] = primaries[3 * col + row];
    }
    Matrix3 invM;
    InvertMatrix3x3(M, invM);
    double s[3];
    for (int j = 0; j < 3; ++j) s[j] = invM[j][0] * wTemp[0] + invM[j][1] * wTemp[1] + invM[j][2] * wTemp[2];
    Matrix3 Mw;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) Mw[row][col] = M[row][col] * s[col];
    }
    InvertMatrix3x3(Mw, invMw);
}

// Expands (x, y) to X, Y, Z at Y = 1, so y must not be 0: (0.3127, 0.3290) becomes about (0.950,
// 1, 1.089). At unit luminance the results are meaningful relative to each other, which is all
// that the choice of lead channel needs.
void DeriveRGBGains(const double targetXy[2], double exponent, const Matrix3 invMw, double* r, double* g, double* b) {
    const double x = targetXy[0], y = targetXy[1];
    const double white[3] = {x / y, 1.0, (1.0 - x - y) / y};
    double amount[3];
    for (int j = 0; j < 3; ++j) {
        amount[j] = invMw[j][0] * white[0] + invMw[j][1] * white[1] + invMw[j][2] * white[2];
    }
    *r = std::pow(amount[0], 1.0 / exponent);
    *g = std::pow(amount[1], 1.0 / exponent);
    *b = std::pow(amount[2], 1.0 / exponent);
}

// A modelIndex other than 1 takes the second formula. With curveBits 10 and gainScale 255, that
// formula turns position 1023 into floor(255.5) = 255 and position 0 into floor(-0.5) = -1;
// CalculateRGBGains raises negatives to 0.
void IndexToGain(const EngineParams& params, int* gain, int d) {
    const double e = std::pow(2.0, params.curveBits) - 1.0;
    const int f = params.gainScale;
    if (params.modelIndex == 1) {
        *gain = static_cast<int>(std::floor(d / e * f + 0.5));
    } else {
        *gain = static_cast<int>(std::floor(d / e * 256.0 - (256 - f) + 0.5));
    }
}

// The clamp keeps the result a valid index into an n-entry table; in the second formula the raw
// position can pass n - 1 once gain + gainScale exceeds 256.
int GainToPosition(const EngineParams& params, int gain) {
    const int n = static_cast<int>(std::pow(2.0, params.curveBits));
    const int f = params.gainScale;
    const double position = params.modelIndex == 1 ? std::floor(static_cast<double>(gain) / f * (n - 1))
                                                   : std::floor((gain + f) / 256.0 * (n - 1));
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(n - 1)));
}

namespace {

// Errors of one row: the lead plus the first channel fixed (their sum given),
// the second channel at positions 0 .. count-1 of its list.
__attribute__((target_clones("avx512f", "avx2", "default")))
void GainRowErrors(double AX, double AY, double AZ, const double* X, const double* Y, const double* Z,
                   const int* index, int count, double Xk, double Yk, double Zk, double x, double y, double* out) {
    for (int j = 0; j < count; ++j) {
        const int at = index[j];
        // The sums are grouped as in the box limits of SearchGainPositions. Rounding keeps order,
        // so limits formed the same way still enclose these rounded mixes; regrouping one side
        // alone could break that.
        const double mixX = Xk + (AX + X[at]);
        const double mixY = Yk + (AY + Y[at]);
        const double mixZ = Zk + (AZ + Z[at]);
        const double S = mixX + mixY + mixZ;
        const double dx = mixX / S - x;
        const double dy = mixY / S - y;
        out[j] = dx * dx + dy * dy;
    }
}

// Positions per box side: the gain search covers the whole N x N square,
// so larger boxes keep its list of boxes small.
constexpr int kGainBlock = 64;

}  // namespace

// Gives the result of a full double loop without visiting every pair. The square of positions is
// cut into boxes, each with a lower bound on its error, and boxes are tried from the smallest
// bound up until none left can match the best error.
void SearchGainPositions(const double lead[3], const ColourList& first, const ColourList& second, int n, double Xk,
                         double Yk, double Zk, double x, double y, int* recommend1, int* recommend2) {
    // Rounds up so that a partial last block is kept: n = 100 gives two blocks, 0 to 63 and 64 to
    // 99.
    const int blocks = (n + kGainBlock - 1) / kGainBlock;
    std::vector<search::Range> ranges1, ranges2;
    for (int blk = 0; blk < blocks; ++blk) {
        const int lo = blk * kGainBlock, hi = std::min(n - 1, lo + kGainBlock - 1);
        ranges1.push_back(search::BlockRange(first.X, first.Y, first.Z, [&](int p) { return first.index[p]; }, lo, hi));
        ranges2.push_back(search::BlockRange(second.X, second.Y, second.Z, [&](int q) { return second.index[q]; }, lo, hi));
    }
    struct Box {
        double bound;
        int pBlock, qBlock;
    };
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(blocks));
    const double K[3] = {Xk, Yk, Zk};
    for (int pb = 0; pb < blocks; ++pb) {
        for (int qb = 0; qb < blocks; ++qb) {
            const search::Range& F = ranges1[static_cast<std::size_t>(pb)];
            const search::Range& G = ranges2[static_cast<std::size_t>(qb)];
            // A box without usable ranges keeps minus infinity, so it sorts to the front and is
            // always searched.
            double bound = -std::numeric_limits<double>::infinity();
            if (F.bounded && G.bounded) {
                double lo[3], hi[3];
                for (int k = 0; k < 3; ++k) {
                    lo[k] = K[k] + (lead[k] + F.lo[k] + G.lo[k]);
                    hi[k] = K[k] + (lead[k] + F.hi[k] + G.hi[k]);
                }
                bound = search::ErrorLowerBound(lo, hi, x, y);
            }
            boxes.push_back({bound, pb, qb});
        }
    }
    // Boxes with equal bounds may come out in any order; the tie rule below makes the result
    // independent of it.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.bound < b.bound; });

    // The last smallest error in loop order (p, then q) wins.
    double best = std::numeric_limits<double>::infinity();
    int r1 = 0, r2 = 0;
    bool found = false;
    double row[kGainBlock];
    for (const Box& box : boxes) {
        // Strictly greater, because a box whose bound equals the best error may still hold a later
        // pair with that same error. Once one bound is greater, the sorted rest are too.
        if (box.bound > best) break;
        const int p0 = box.pBlock * kGainBlock, p1 = std::min(n - 1, p0 + kGainBlock - 1);
        const int q0 = box.qBlock * kGainBlock, q1 = std::min(n - 1, q0 + kGainBlock - 1);
        for (int p = p0; p <= p1; ++p) {
            const int at = first.index[p];
            GainRowErrors(lead[0] + first.X[at], lead[1] + first.Y[at], lead[2] + first.Z[at], second.X, second.Y,
                          second.Z, second.index + q0, q1 - q0 + 1, Xk, Yk, Zk, x, y, row);
            for (int q = q0; q <= q1; ++q) {
                const double e = row[q - q0];
                // Boxes are not visited in loop order, so ties compare positions: of equal errors
                // at (3, 70) and (70, 2), the second wins whichever comes first. A NaN error fails
                // both comparisons and is not chosen.
                if (e < best || (e == best && (!found || p > r1 || (p == r1 && q > r2)))) {
                    best = e;
                    r1 = p;
                    r2 = q;
                    found = true;
                }
            }
        }
    }
    *recommend1 = r1;
    *recommend2 = r2;
}

void CalculateRGBGains(const EngineParams& params, double toneTarget, double Xk, double Yk, double Zk, double Xw,
                       double Yw, double Zw, const ChannelCurves& curves, const int* outR, const int* outG,
                       const int* outB, int* gains, int* offsets, double* predictedY, GainSearch search) {
    const int n = static_cast<int>(std::pow(2.0, params.curveBits));
    const int nW = params.whitePointCount;
    const int f = params.gainScale;
    const int* out[3] = {outR, outG, outB};

    double primaries[9];
    for (int c = 0; c < 3; ++c) {
        // The primaries are read where tracking put the top grid position, which need not be the
        // top of the channel's curve.
        const int top = out[c][n - 1];
        primaries[3 * c + 0] = curves.X[c][top];
        primaries[3 * c + 1] = curves.Y[c][top];
        primaries[3 * c + 2] = curves.Z[c][top];
    }
    Matrix3 invMw;
    // Independent of the white target, so one inversion serves the whole loop.
    NormalizePrimaryMatrix(Xk, Yk, Zk, Xw, Yw, Zw, primaries, invMw);

    // A free channel's colour at tracked position i is its curve at out[i].
    auto list = [&](int c) { return ColourList{curves.X[c], curves.Y[c], curves.Z[c], out[c]}; };

    for (int w = 0; w < nW; ++w) {
        const double* target = params.targetWhitePoints + 2 * w;
        const double x = target[0], y = target[1];
        // The DICOM and S-curve values are markers, not exponents, so 2.2 stands in for them.
        const double exponent = (toneTarget == kDicomTargetValue || toneTarget == kSCurveTargetValue)
                                    ? 2.2
                                    : toneTarget;
        double derived[3];
        DeriveRGBGains(target, exponent, invMw, &derived[0], &derived[1], &derived[2]);
        EngineTrace("Calculate RGB gains for target (x, y) = (%f,%f)\n", x, y);

        int lead;
        // The largest derived gain leads, and ties go to the earlier channel: (1.0, 0.9, 1.0)
        // picks red and (0.9, 1.0, 1.0) picks green. The derived values serve only this choice;
        // the final gains come from the search.
        if (derived[1] <= derived[0] && derived[2] <= derived[0]) lead = 0;
        else if (derived[0] <= derived[1] && derived[2] <= derived[1]) lead = 1;
        else lead = 2;
        // The two free channels keep R, G, B order: a green lead leaves red first and blue second.
        const int firstChannel = lead == 0 ? 1 : 0;
        const int secondChannel = lead == 2 ? 1 : 2;

        const int top = out[lead][n - 1];
        const double leadColour[3] = {curves.X[lead][top], curves.Y[lead][top], curves.Z[lead][top]};
        int recommend1 = 0, recommend2 = 0;
        search(leadColour, list(firstChannel), list(secondChannel), n, Xk, Yk, Zk, x, y, &recommend1,
                            &recommend2);

        int gain[3];
        gain[lead] = f;
        IndexToGain(params, &gain[firstChannel], recommend1);
        IndexToGain(params, &gain[secondChannel], recommend2);
        EngineTrace("Recommend RGB gains : (%d, %d, %d)\n\n", gain[0], gain[1], gain[2]);
        // The trace line above shows the gains before this clamp.
        for (int& g : gain) {
            if (g < 0) g = 0;
        }

        double predicted = 0.0;
        // Uses the rounded, clamped gains instead of the search positions, so the luminance
        // belongs to the gains actually returned.
        for (int c = 0; c < 3; ++c) predicted += curves.Y[c][out[c][GainToPosition(params, gain[c])]];

        for (int c = 0; c < 3; ++c) {
            // With three white targets, green of target 1 lands at 1 * 3 + 1 = 4.
            gains[c * nW + w] = gain[c];
            offsets[c * nW + w] = params.offsetDefault;
        }
        predictedY[w] = predicted;
    }
}

}  // namespace walltune
