/*
 * Chooses red, green and blue grid drives for gray positions so that the mix stays near a target
 * chromaticity, then samples them into correction tables. The index arrays have the form
 * MatchTargetLevels writes. Both public trackers go through one internal Track, which summarises
 * red and blue in blocks and shares the positions among threads; each pick comes from a
 * GrayTracker method, pruned or exhaustive, with the same result. Only after the threads have
 * joined does a single downward pass fill positions without a pick and fade the dark end, because
 * both steps build on neighbouring results. ResampleTables reads the finished arrays.
 */
#include "gray_tracking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "search_bounds.h"

namespace walltune {

void MatchTargetLevels(const double* target, const double* relativeY, int n, int* idx, int window) {
    // Integer division makes the window grow in whole steps of 256 positions: n = 1024 and window
    // = 10 give w = 40, while n below 256 gives w = 0, so only j = i is tried.
    const int w = (n / 256) * window;
    // Lives outside the loop so that a position whose distances are all NaN inherits the pick of
    // the position above it; at the very top that is index 0.
    int pick = 0;
    for (int i = n - 1; i >= 0; --i) {
        double best = std::numeric_limits<double>::infinity();
        const int last = std::min(n - 1, i + w);
        for (int j = std::max(0, i - w); j <= last; ++j) {
            const double distance = std::fabs(relativeY[j] - target[i]);
            if (distance <= best) {
                best = distance;
                pick = j;
            }
        }
        idx[i] = pick;
    }
}

void FadeToBlack(int* out, int start) {
    // Needs start > 0, and out[start] must already be final because the whole ramp hangs from it.
    // With out[start] = 10 and start = 4 the step is 2.5, so the entries from 3 down to 0 become
    // 8, 5, 3 and 0, halves rounding up.
    const double step = static_cast<double>(out[start]) / start;
    double accumulator = out[start];
    for (int i = start - 1; i >= 0; --i) {
        accumulator -= step;
        out[i] = static_cast<int>(std::floor(accumulator + 0.5));
    }
}

namespace {

// Errors of one row of candidates: red and green fixed (their sum given),
// blue at idxB[0 .. count-1]. The same expression as the plain loops, lane
// by lane.
__attribute__((target_clones("avx512f", "avx2", "default")))
void GrayRowErrors(double AX, double AY, double AZ, const double* XB, const double* YB, const double* ZB,
                   const int* idxB, int count, double Xk, double Yk, double Zk, double xt, double yt, double* out) {
    for (int j = 0; j < count; ++j) {
        const int u = idxB[j];
        const double X = AX + XB[u] + Xk;
        const double Y = AY + YB[u] + Yk;
        const double Z = AZ + ZB[u] + Zk;
        // S = 0 needs no test here: the error then comes out infinite or NaN, and neither can win
        // the comparisons in Scan and Track.
        const double S = X + Y + Z;
        const double dx = X / S - xt;
        const double dy = Y / S - yt;
        out[j] = dx * dx + dy * dy;
    }
}

// Inputs and block summaries shared by all workers. It borrows the index arrays and curves, so
// they must outlive it. Both search methods are const and write only to scratch passed in by the
// caller, which lets threads use one tracker without locking.
struct GrayTracker {
    int n, v, start;
    double xt, yt, Xk, Yk, Zk;
    const int* idxR;
    const int* idxG;
    const int* idxB;
    const ChannelCurves& c;
    std::vector<search::Range> red, blue;  // per block of positions

    struct Box {
        double bound;
        int kBlock, bBlock;
    };

    // Every candidate in loop order, whole rows at a time: what the boxes
    // save when they prune, without their cost when they do not. The same
    // answer as Track.
    std::pair<int, int> Scan(int i, double* row) const {
        const int g = idxG[i];
        // Red may move v positions around i + 1 and blue twice as far, both clipped to the grid.
        // With n = 1024, v = 16 and i = 500, k runs over 485..517 and b over 469..533, or 33 rows
        // of 65 candidates.
        const int kFirst = std::max(0, i + 1 - v), kLast = std::min(n - 1, i + 1 + v);
        const int bFirst = std::max(0, i + 1 - 2 * v), bLast = std::min(n - 1, i + 1 + 2 * v);
        double best = std::numeric_limits<double>::infinity();
        int bestK = -1, bestB = -1;
        for (int k = kFirst; k <= kLast; ++k) {
            const int r = idxR[k];
            GrayRowErrors(c.X[0][r] + c.X[1][g], c.Y[0][r] + c.Y[1][g], c.Z[0][r] + c.Z[1][g], c.X[2], c.Y[2], c.Z[2],
                          idxB + bFirst, bLast - bFirst + 1, Xk, Yk, Zk, xt, yt, row);
            for (int b = bFirst; b <= bLast; ++b) {
                if (row[b - bFirst] < best) {  // loop order: the first smallest stays
                    best = row[b - bFirst];
                    bestK = k;
                    bestB = b;
                }
            }
        }
        if (bestK < 0) return {-1, -1};
        return {idxR[bestK], idxB[bestB]};
    }

    // The first smallest error in loop order (k, then b); {-1, -1} when no
    // candidate is comparable. *evaluated: the share of candidates the
    // boxes left to evaluate.
    std::pair<int, int> Track(int i, std::vector<Box>& boxes, double* row, double* evaluated) const {
        const int g = idxG[i];
        const double G[3] = {c.X[1][g], c.Y[1][g], c.Z[1][g]};
        const double K[3] = {Xk, Yk, Zk};
        const int kFirst = std::max(0, i + 1 - v), kLast = std::min(n - 1, i + 1 + v);
        const int bFirst = std::max(0, i + 1 - 2 * v), bLast = std::min(n - 1, i + 1 + 2 * v);
        boxes.clear();
        // Blocks are aligned to the grid, not to the window, so edge blocks may reach outside it.
        // Their bounds are then looser but still valid. For k in 485..517 and b in 469..533 this
        // visits red blocks 15..16 and blue blocks 14..16, six boxes.
        for (int kb = kFirst / search::kBlock; kb <= kLast / search::kBlock; ++kb) {
            for (int bb = bFirst / search::kBlock; bb <= bLast / search::kBlock; ++bb) {
                const search::Range& R = red[static_cast<std::size_t>(kb)];
                const search::Range& B = blue[static_cast<std::size_t>(bb)];
                // Minus infinity means no bound is known; such a box sorts to the front and is
                // always evaluated.
                double bound = -std::numeric_limits<double>::infinity();
                if (R.bounded && B.bounded) {
                    double lo[3], hi[3];
                    for (int k = 0; k < 3; ++k) {
                        // The terms are added in the same order as in GrayRowErrors, red + green +
                        // blue + black. Rounded sums keep their order only if both sides round
                        // alike, so changing one order without the other could prune a valid
                        // candidate.
                        lo[k] = R.lo[k] + G[k] + B.lo[k] + K[k];
                        hi[k] = R.hi[k] + G[k] + B.hi[k] + K[k];
                    }
                    bound = search::ErrorLowerBound(lo, hi, xt, yt);
                }
                boxes.push_back({bound, kb, bb});
            }
        }
        // The most promising boxes come first, so best shrinks early and one failed test ends the
        // search. The order among equal bounds is irrelevant because ties are settled by position
        // below.
        std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.bound < b.bound; });

        double best = std::numeric_limits<double>::infinity();
        int bestK = -1, bestB = -1;
        long long count = 0;
        for (const Box& box : boxes) {
            // Strictly greater: a box whose bound equals best may still hold an equal error that
            // comes earlier in loop order.
            if (box.bound > best) break;
            // Cuts the box back to the window, so positions that only widened the bound are never
            // chosen.
            const int k0 = std::max(kFirst, box.kBlock * search::kBlock);
            const int k1 = std::min(kLast, box.kBlock * search::kBlock + search::kBlock - 1);
            const int b0 = std::max(bFirst, box.bBlock * search::kBlock);
            const int b1 = std::min(bLast, box.bBlock * search::kBlock + search::kBlock - 1);
            count += static_cast<long long>(k1 - k0 + 1) * (b1 - b0 + 1);
            for (int k = k0; k <= k1; ++k) {
                const int r = idxR[k];
                GrayRowErrors(c.X[0][r] + c.X[1][g], c.Y[0][r] + c.Y[1][g], c.Z[0][r] + c.Z[1][g], c.X[2], c.Y[2],
                              c.Z[2], idxB + b0, b1 - b0 + 1, Xk, Yk, Zk, xt, yt, row);
                for (int b = b0; b <= b1; ++b) {
                    const double e = row[b - b0];
                    // Boxes are not visited in loop order, so ties must be settled explicitly to
                    // match Scan: equal errors at (490, 500) and (488, 510) yield the latter, with
                    // the smaller k. An infinite error equals the initial best but loses here, as
                    // no k or b is below -1.
                    if (e < best || (e == best && (k < bestK || (k == bestK && b < bestB)))) {
                        best = e;
                        bestK = k;
                        bestB = b;
                    }
                }
            }
        }
        *evaluated = static_cast<double>(count) / (static_cast<double>(kLast - kFirst + 1) * (bLast - bFirst + 1));
        if (bestK < 0) return {-1, -1};
        return {idxR[bestK], idxB[bestB]};
    }
};

// When the boxes leave more than this share of the candidates to evaluate,
// the next positions are scanned whole; every kRetryBoxes positions the
// boxes are tried again.
constexpr double kScanWhenEvaluated = 0.9;
constexpr int kRetryBoxes = 32;

// Small jobs stay on the calling thread. hardware_concurrency may return 0 when the count is
// unknown, which the clamp turns into 1.
int WorkerCount(int positions) {
    if (positions < 256) return 1;
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

}  // namespace

namespace {

void Track(bool boxes, const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
           const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG, int* outB,
           int balanceWindow, int blackRampLevel);

}  // namespace

void TrackGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                           const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG,
                           int* outB, int balanceWindow, int blackRampLevel) {
    Track(true, targetXy, n, idxR, idxG, idxB, curves, Xk, Yk, Zk, outR, outG, outB, balanceWindow, blackRampLevel);
}

void ScanGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                          const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG,
                          int* outB, int balanceWindow, int blackRampLevel) {
    Track(false, targetXy, n, idxR, idxG, idxB, curves, Xk, Yk, Zk, outR, outG, outB, balanceWindow, blackRampLevel);
}

namespace {

void Track(bool useBoxes, const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
           const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG, int* outB,
           int balanceWindow, int blackRampLevel) {
    // Whole steps of 256 positions again: n = 1024 and balanceWindow = 4 give v = 16.
    const int v = (n / 256) * balanceWindow;
    const int start = (n / 256) * blackRampLevel;
    // The top position is pinned to full drive on all channels and is not searched; tracking
    // starts at n - 2.
    outR[n - 1] = outG[n - 1] = outB[n - 1] = n - 1;

    GrayTracker tracker{n, v, start, targetXy[0], targetXy[1], Xk, Yk, Zk, idxR, idxG, idxB, curves, {}, {}};
    const int blocks = (n + search::kBlock - 1) / search::kBlock;
    for (int blk = 0; blk < blocks; ++blk) {
        const int first = blk * search::kBlock, last = std::min(n - 1, first + search::kBlock - 1);
        // Ranges are taken over the curve values reached through idxR, as the search reads them,
        // so the index arrays need not be monotone. All blocks must be in place before any worker
        // starts.
        tracker.red.push_back(search::BlockRange(curves.X[0], curves.Y[0], curves.Z[0],
                                                 [&](int k) { return idxR[k]; }, first, last));
        tracker.blue.push_back(search::BlockRange(curves.X[2], curves.Y[2], curves.Z[2],
                                                  [&](int b) { return idxB[b]; }, first, last));
    }

    // Every position is independent: share them out in interleaved chunks.
    const int top = n - 2;
    const int positions = top - start + 1;
    if (positions > 0) {
        // Each worker's scratch is made here, so the workers never allocate.
        const int workers = WorkerCount(positions);
        // Upper limit on the blocks the two windows can touch, wherever they fall on the block
        // grid. For v = 16 that is 3 * 4 = 12 boxes, so push_back never outgrows the reserve.
        const std::size_t maxBoxes = static_cast<std::size_t>((2 * v + 1) / search::kBlock + 2) *
                                     static_cast<std::size_t>((4 * v + 1) / search::kBlock + 2);
        std::vector<std::vector<GrayTracker::Box>> boxes(static_cast<std::size_t>(workers));
        for (auto& b : boxes) b.reserve(maxBoxes);
        // A row must hold either one box side, for Track, or the full blue window of 4v + 1, for
        // Scan.
        const std::size_t rowSize = static_cast<std::size_t>(std::max(search::kBlock, 4 * v + 1));
        std::vector<double> rows(static_cast<std::size_t>(workers) * rowSize);
        // Worker w takes chunks w, w + count, w + 2 * count and so on; with four workers, worker 1
        // gets j = 16..31, then 80..95. Each position belongs to one worker, so the writes to outR
        // and outB never overlap.
        auto work = [&](int worker, int count) {
            auto& myBoxes = boxes[static_cast<std::size_t>(worker)];
            double* row = rows.data() + static_cast<std::size_t>(worker) * rowSize;
            constexpr int kChunk = 16;
            int scanned = -1;  // positions scanned whole since the boxes last failed; -1: boxes
            for (int chunk = worker; chunk * kChunk < positions; chunk += count) {
                for (int j = chunk * kChunk; j < std::min(positions, (chunk + 1) * kChunk); ++j) {
                    const int i = top - j;
                    std::pair<int, int> pick;
                    if (!useBoxes || (scanned >= 0 && scanned < kRetryBoxes)) {
                        pick = tracker.Scan(i, row);
                        ++scanned;
                    } else {
                        double evaluated = 0.0;
                        pick = tracker.Track(i, myBoxes, row, &evaluated);
                        // Zero starts a run of kRetryBoxes whole scans; -1 keeps the boxes in use.
                        // The choice affects only the cost, since both methods return the same
                        // pick.
                        scanned = evaluated > kScanWhenEvaluated ? 0 : -1;
                    }
                    outR[i] = pick.first;
                    outB[i] = pick.second;
                }
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        try {
            for (int w = 1; w < workers; ++w) threads.emplace_back(work, w, workers);
            work(0, workers);
        } catch (const std::system_error&) {
            // No more threads to be had: finish alone what is left.
            for (auto& t : threads) t.join();
            // Joined threads must be dropped, or the join after the try block would join them a
            // second time and throw.
            threads.clear();
            // With a count of 1 this walks every chunk, including those already done. Repeating
            // them is harmless, as the picks depend only on inputs that have not changed.
            work(0, 1);
        }
        for (auto& t : threads) t.join();
    }

    // A position whose every mix is incomparable keeps the previous choice.
    int bestR = n - 1, bestB = n - 1;
    // Runs from the top down, so a position marked -1 takes the pick of the nearest usable one
    // above it, or n - 1 if there is none.
    for (int i = top; i >= start; --i) {
        if (outR[i] >= 0) {
            bestR = outR[i];
            bestB = outB[i];
        }
        outR[i] = bestR;
        outG[i] = idxG[i];
        outB[i] = bestB;
    }
    // Comes last because each fade starts from the final value at start; the guard also keeps
    // FadeToBlack from dividing by zero.
    if (start > 0 && start < n) {
        FadeToBlack(outR, start);
        FadeToBlack(outG, start);
        FadeToBlack(outB, start);
    }
}

}  // namespace

void ResampleTables(int tableSize, int n, const int* outR, const int* outG, const int* outB, int* tabR, int* tabG,
                    int* tabB) {
    const double ratio = static_cast<double>(n - 1) / (tableSize - 1);
    for (int t = 0; t < tableSize; ++t) {
        // With n = 1024 and tableSize = 257 the ratio is about 3.996, so t = 1 reads position 4, t
        // = 128 reads 512 and t = 256 reads 1023. tableSize must be at least 2.
        const int source = static_cast<int>(std::floor(t * ratio + 0.5));
        tabR[t] = outR[source];
        tabG[t] = outG[source];
        tabB[t] = outB[source];
    }
}

}  // namespace walltune
