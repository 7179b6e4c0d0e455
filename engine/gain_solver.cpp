#include "gain_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine_trace.h"
#include "target_curve.h"

namespace walltune {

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

void NormalizePrimaryMatrix(double Xk, double Yk, double Zk, double Xw, double Yw, double Zw,
                            const double primaries[9], Matrix3 invMw) {
    const double wTemp[3] = {Xw - Xk, Yw - Yk, Zw - Zk};
    Matrix3 M;
    for (int col = 0; col < 3; ++col) {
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

void IndexToGain(const EngineParams& params, int* gain, int d) {
    const double e = std::pow(2.0, params.curveBits) - 1.0;
    const int f = params.gainScale;
    if (params.modelIndex == 1) {
        *gain = static_cast<int>(std::floor(d / e * f + 0.5));
    } else {
        *gain = static_cast<int>(std::floor(d / e * 256.0 - (256 - f) + 0.5));
    }
}

int GainToPosition(const EngineParams& params, int gain) {
    const int n = static_cast<int>(std::pow(2.0, params.curveBits));
    const int f = params.gainScale;
    const double position = params.modelIndex == 1 ? std::floor(static_cast<double>(gain) / f * (n - 1))
                                                   : std::floor((gain + f) / 256.0 * (n - 1));
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(n - 1)));
}

void SearchGainPositions(const double lead[3], const ColourList& first, const ColourList& second, int n, double Xk,
                         double Yk, double Zk, double x, double y, int* recommend1, int* recommend2) {
    double best = std::numeric_limits<double>::infinity();
    int r1 = 0, r2 = 0;
    for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) {
            const double X = Xk + (lead[0] + first.X[p] + second.X[q]);
            const double Y = Yk + (lead[1] + first.Y[p] + second.Y[q]);
            const double Z = Zk + (lead[2] + first.Z[p] + second.Z[q]);
            const double S = X + Y + Z;
            const double dx = X / S - x;
            const double dy = Y / S - y;
            const double error = dx * dx + dy * dy;
            if (error <= best) {
                best = error;
                r1 = p;
                r2 = q;
            }
        }
    }
    *recommend1 = r1;
    *recommend2 = r2;
}

void CalculateRGBGains(const EngineParams& params, double toneTarget, double Xk, double Yk, double Zk, double Xw,
                       double Yw, double Zw, const ChannelCurves& curves, const int* outR, const int* outG,
                       const int* outB, int* gains, int* offsets, double* predictedY) {
    const int n = static_cast<int>(std::pow(2.0, params.curveBits));
    const int nW = params.whitePointCount;
    const int f = params.gainScale;
    const int* out[3] = {outR, outG, outB};

    double primaries[9];
    for (int c = 0; c < 3; ++c) {
        const int top = out[c][n - 1];
        primaries[3 * c + 0] = curves.X[c][top];
        primaries[3 * c + 1] = curves.Y[c][top];
        primaries[3 * c + 2] = curves.Z[c][top];
    }
    Matrix3 invMw;
    NormalizePrimaryMatrix(Xk, Yk, Zk, Xw, Yw, Zw, primaries, invMw);

    // The tracked colour of each channel at every position.
    std::vector<double> colours[3][3];
    auto list = [&](int c) {
        for (int k = 0; k < 3; ++k) colours[c][k].resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int at = out[c][i];
            colours[c][0][static_cast<std::size_t>(i)] = curves.X[c][at];
            colours[c][1][static_cast<std::size_t>(i)] = curves.Y[c][at];
            colours[c][2][static_cast<std::size_t>(i)] = curves.Z[c][at];
        }
        return ColourList{colours[c][0].data(), colours[c][1].data(), colours[c][2].data()};
    };

    for (int w = 0; w < nW; ++w) {
        const double* target = params.targetWhitePoints + 2 * w;
        const double x = target[0], y = target[1];
        const double exponent = (toneTarget == kDicomTargetValue || toneTarget == kSCurveTargetValue)
                                    ? 2.2
                                    : toneTarget;
        double derived[3];
        DeriveRGBGains(target, exponent, invMw, &derived[0], &derived[1], &derived[2]);
        EngineTrace("Calculate RGB gains for target (x, y) = (%f,%f)\n", x, y);

        int lead;
        if (derived[1] <= derived[0] && derived[2] <= derived[0]) lead = 0;
        else if (derived[0] <= derived[1] && derived[2] <= derived[1]) lead = 1;
        else lead = 2;
        const int firstChannel = lead == 0 ? 1 : 0;
        const int secondChannel = lead == 2 ? 1 : 2;

        const int top = out[lead][n - 1];
        const double leadColour[3] = {curves.X[lead][top], curves.Y[lead][top], curves.Z[lead][top]};
        int recommend1 = 0, recommend2 = 0;
        SearchGainPositions(leadColour, list(firstChannel), list(secondChannel), n, Xk, Yk, Zk, x, y, &recommend1,
                            &recommend2);

        int gain[3];
        gain[lead] = f;
        IndexToGain(params, &gain[firstChannel], recommend1);
        IndexToGain(params, &gain[secondChannel], recommend2);
        EngineTrace("Recommend RGB gains : (%d, %d, %d)\n\n", gain[0], gain[1], gain[2]);
        for (int& g : gain) {
            if (g < 0) g = 0;
        }

        double predicted = 0.0;
        for (int c = 0; c < 3; ++c) predicted += curves.Y[c][out[c][GainToPosition(params, gain[c])]];

        for (int c = 0; c < 3; ++c) {
            gains[c * nW + w] = gain[c];
            offsets[c * nW + w] = params.offsetDefault;
        }
        predictedY[w] = predicted;
    }
}

}  // namespace walltune
