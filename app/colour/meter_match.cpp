/*
 * Works out the correction that makes one meter read like the reference, and decides whether to
 * accept it. MatchMeter takes the averaged readings of both, gets the matrix from the three
 * primaries through MatchMatrix, and tests it on the white, which had no part in making it. Apply
 * then corrects readings with the matrix. The rest tells when a match is due again and words the
 * lines for the operator.
 */
#include "meter_match.h"

#include <cmath>
#include <cstdio>

#include "app/colour/matrix3.h"
#include "platform/number_text.h"

namespace walltune {

Tristimulus3 Apply(const MeterMatrix& m, const Tristimulus3& xyz) {
    Tristimulus3 out{};
    for (std::size_t row = 0; row < 3; ++row) {
        out[row] = m[3 * row] * xyz[0] + m[3 * row + 1] * xyz[1] + m[3 * row + 2] * xyz[2];
    }
    return out;
}

// No readings give zeros and not a division by 0; as a primary, such a mean makes MatchMatrix
// refuse.
Tristimulus3 MeanOf(const std::vector<Tristimulus3>& readings) {
    Tristimulus3 sum{};
    for (const Tristimulus3& r : readings) {
        for (std::size_t k = 0; k < 3; ++k) sum[k] += r[k];
    }
    if (!readings.empty()) {
        for (double& v : sum) v /= static_cast<double>(readings.size());
    }
    return sum;
}

std::optional<MeterMatrix> MatchMatrix(const MatchReadings& meter, const MatchReadings& reference) {
    const Matrix3x3 p = PrimaryMatrix({meter.red, meter.green, meter.blue});
    const Matrix3x3 q = PrimaryMatrix({reference.red, reference.green, reference.blue});
    // Relative to the size of its columns, the meter's matrix must be far
    // from singular: three primaries that each light the sensor on their own.
    double scale = 1.0;
    // The determinant is at most the product of the column lengths, and near 0 when the primaries
    // lie in one plane. Twice the light multiplies both by 8, so the test does not depend on
    // brightness.
    for (std::size_t col = 0; col < 3; ++col) {
        scale *= std::sqrt(p[0][col] * p[0][col] + p[1][col] * p[1][col] + p[2][col] * p[2][col]);
    }
    const double det = Determinant(p);
    Matrix3x3 inverse;
    // A primary that read all zeros makes scale 0, and the negated comparison catches NaN as well.
    if (!std::isfinite(det) || !(scale > 0.0) || std::fabs(det) < 1e-6 * scale || !Invert(p, &inverse)) return std::nullopt;
    // The inverse turns the meter's XYZ into amounts of the three primaries, and q turns those
    // amounts into the reference's XYZ. If the meter reads 2 on each axis and the reference 3, the
    // diagonal is 1.5.
    const Matrix3x3 product = Times(q, inverse);
    MeterMatrix m{};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t col = 0; col < 3; ++col) {
            if (!std::isfinite(product[row][col])) return std::nullopt;
            m[3 * row + col] = product[row][col];
        }
    }
    return m;
}

double MatchWhiteDeltaE(const MeterMatrix& m, const MatchReadings& meter, const MatchReadings& reference) {
    const Tristimulus3 corrected = Apply(m, meter.white);
    // Both use the reference's white as the Lab white, so a difference in brightness counts as
    // well as one in colour.
    return DeltaE2000(XYZToLab(reference.white, reference.white), XYZToLab(corrected, reference.white));
}

MatchOutcome MatchMeter(const std::string& meter, const std::string& reference, int display,
                        const MatchReadings& meterReadings, const MatchReadings& referenceReadings,
                        const std::string& now) {
    MatchOutcome outcome;
    const std::optional<MeterMatrix> m = MatchMatrix(meterReadings, referenceReadings);
    // The reference's white is what Lab divides by, so its Y must be above 0.
    if (!m || !(referenceReadings.white[1] > 0.0)) {
        outcome.whiteDeltaE = std::nan("");
        outcome.refusal = "Meter " + meter +
                          " could not be matched: it did not see the red, green and blue of monitor ID " +
                          std::to_string(display) + ". Put it on the spot the reference read and click Match Meters again.";
        return outcome;
    }
    outcome.whiteDeltaE = MatchWhiteDeltaE(*m, meterReadings, referenceReadings);
    // Written as a negation so that NaN is refused too; exactly 0.5 is accepted.
    if (!(outcome.whiteDeltaE <= kMatchWhiteLimit)) {
        // The literal is split after \x94 because a hex escape would take in the E and the digits
        // that follow.
        outcome.refusal = FormatText(
            "The match of meter %s is refused: its white is %.2f \xCE\x94" "E2000 from the reference's (at most %.1f). "
            "A meter may have moved: put it on the spot the reference read and click Match Meters again.",
            meter.c_str(), outcome.whiteDeltaE, kMatchWhiteLimit);
        return outcome;
    }
    outcome.match = MeterMatch{meter, reference, *m, outcome.whiteDeltaE, now, display};
    return outcome;
}

bool MatchIsOld(const std::string& matched, std::time_t now) {
    std::tm t{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six numbers are needed, so a date without a time counts as old; text after the seconds
    // is ignored.
    if (std::sscanf(matched.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6) {
        return true;
    }
    // std::tm counts years from 1900 and months from 0: 2000 becomes 100 and March 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const std::time_t then = timegm(&t);
    if (then == static_cast<std::time_t>(-1)) return true;
    // Exactly 30 days, 2,592,000 seconds, is not yet old, nor is a match dated after now.
    return std::difftime(now, then) > kMatchRenewalDays * 86400.0;
}

std::string UnmatchedMeterText(const std::string& meter) {
    return "Meter " + meter + " is not matched to the reference. Click Match Meters first.";
}

std::string MetersLine(const std::vector<std::string>& serials, std::size_t reference) {
    if (serials.empty()) return {};
    std::string line = serials.size() == 1 ? std::string("1 meter: ") : std::to_string(serials.size()) + " meters: ";
    for (std::size_t k = 0; k < serials.size(); ++k) {
        if (k > 0) line += ", ";
        line += serials[k];
        // An index past the end of the list marks no meter.
        if (k == reference) line += " (reference)";
    }
    return line;
}

}  // namespace walltune
