// void_and_cluster.h -- void-and-cluster ranking of a square torus (after
// Ulichney 1993): the threshold generator's and the quality bench's masks.
//
// The energy of a cell is the sum over all dots of a toroidal Gaussian of
// their distance. It is kept in integers (the kernel scaled to 2^24 and
// rounded), so it is exact whatever order dots come and go in and every
// build of the generator writes the same tile. A dot toggles the kernel's
// 2R + 1 rows only, and each row keeps its tightest cluster and emptiest
// void: a search reads one entry per row, not every cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace inkband::gen {

class VoidAndCluster {
public:
    // A size x size torus (size a power of two). Paired: the cell half a
    // torus on along both axes is a cell's partner; a cell whose partner
    // holds a dot takes no dot.
    VoidAndCluster(int size, double sigma, bool paired)
        : size_(size), paired_(paired), radius_(static_cast<int>(std::ceil(4 * sigma))), dots_(cells()),
          energy_(cells()), rowCluster_(size), rowVoid_(size) {
        radius_ = std::min(radius_, size / 2 - 1);
        const int span = 2 * radius_ + 1;
        kernel_.resize(static_cast<std::size_t>(span) * span);
        for (int dy = -radius_; dy <= radius_; ++dy)
            for (int dx = -radius_; dx <= radius_; ++dx)
                kernel_[static_cast<std::size_t>((dy + radius_) * span + dx + radius_)] =
                    std::llround(std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)) * (1 << 24));
        for (int y = 0; y < size_; ++y) rescan(y);
    }

    int cells() const { return size_ * size_; }
    int partner(int cell) const {
        const int half = size_ / 2, mask = size_ - 1;
        return ((cell / size_ + half) & mask) * size_ + ((cell % size_ + half) & mask);
    }
    bool dot(int cell) const { return dots_[static_cast<std::size_t>(cell)] != 0; }
    bool taken(int cell) const { return dot(cell) || (paired_ && dot(partner(cell))); }
    int64_t energy(int cell) const { return energy_[static_cast<std::size_t>(cell)]; }
    int64_t selfEnergy() const { return kernel_[kernel_.size() / 2]; }

    // Puts a dot on cell (on) or takes it off.
    void toggle(int cell, bool on) {
        dots_[static_cast<std::size_t>(cell)] = on;
        const int cx = cell % size_, cy = cell / size_, mask = size_ - 1, span = 2 * radius_ + 1;
        const int64_t sign = on ? 1 : -1;
        for (int dy = -radius_; dy <= radius_; ++dy) {
            int64_t *row = &energy_[static_cast<std::size_t>(((cy + dy) & mask) * size_)];
            const int64_t *k = &kernel_[static_cast<std::size_t>((dy + radius_) * span)];
            for (int dx = -radius_; dx <= radius_; ++dx) row[(cx + dx) & mask] += sign * k[dx + radius_];
        }
        for (int dy = -radius_; dy <= radius_; ++dy) rescan((cy + dy) & mask);
        if (paired_) rescan(partner(cell) / size_);  // half a torus away: beyond the kernel's rows
    }

    // The dot with the highest energy, or -1; ties go to the lowest cell.
    int tightestCluster() const { return best(rowCluster_, true); }
    // The free cell with the lowest energy, or -1; ties go to the lowest cell.
    int emptiestVoid() const { return best(rowVoid_, false); }

private:
    void rescan(int y) {
        int cluster = -1, hole = -1;
        for (int i = y * size_, end = i + size_; i < end; ++i) {
            const int64_t e = energy_[static_cast<std::size_t>(i)];
            if (dot(i)) {
                if (cluster < 0 || e > energy_[static_cast<std::size_t>(cluster)]) cluster = i;
            } else if (!taken(i)) {
                if (hole < 0 || e < energy_[static_cast<std::size_t>(hole)]) hole = i;
            }
        }
        rowCluster_[static_cast<std::size_t>(y)] = cluster;
        rowVoid_[static_cast<std::size_t>(y)] = hole;
    }
    int best(const std::vector<int> &rows, bool highest) const {
        int found = -1;
        for (int cell : rows) {
            if (cell < 0) continue;
            const int64_t e = energy_[static_cast<std::size_t>(cell)];
            if (found < 0) {
                found = cell;
                continue;
            }
            const int64_t f = energy_[static_cast<std::size_t>(found)];
            if (highest ? e > f : e < f) found = cell;
        }
        return found;
    }

    int size_;                     // torus edge
    bool paired_;                  // whether partners exclude each other
    int radius_;                   // kernel reach in cells
    std::vector<int64_t> kernel_;  // (2 radius + 1)^2 Gaussian taps, scaled to 2^24
    std::vector<uint8_t> dots_;    // 1 where a dot is
    std::vector<int64_t> energy_;  // sum of the dots' kernels at each cell
    std::vector<int> rowCluster_;  // per row: its tightest cluster, or -1
    std::vector<int> rowVoid_;     // per row: its emptiest free cell, or -1
};

// How a mask's ranks relate to their partners'.
enum class Pairing {
    None,      // every rank placed freely
    Greedy,    // each rank r placed puts size^2 - 1 - r on the partner; the half filled void by void
    Balanced,  // the same half pattern, then settled and ranked again (below)
};

// Void-and-cluster ranks 0 .. size^2 - 1 of a size x size torus, row by
// row: a tenth of the cells from a fixed pseudo-random sequence, spread
// until stable, then ranks below it by removing the tightest cluster and
// above it by filling the emptiest void. Paired, ranks go up to half only.
// Filled that way, the last free cells of the half are wherever partners
// left room, and the half-coverage pattern clumps; Balanced moves dots onto
// their partners while that lowers the pattern's energy, then ranks the
// half from the settled pattern down by removing the tightest cluster.
inline std::vector<int> voidAndClusterRanks(int size, double sigma, Pairing pairing, uint32_t seed) {
    const bool paired = pairing != Pairing::None;
    VoidAndCluster initial(size, sigma, paired);
    const int cells = initial.cells(), last = paired ? cells / 2 : cells;
    int ones = 0;
    while (ones < cells / 10) {
        seed = seed * 1664525u + 1013904223u;
        const int cell = static_cast<int>((seed >> 8) % static_cast<uint32_t>(cells));
        if (initial.taken(cell)) continue;
        initial.toggle(cell, true);
        ++ones;
    }
    // Move the tightest cluster's dot into the emptiest void until it stays;
    // a bounded number of moves, as a tie can cycle.
    for (int move = 0; move < cells; ++move) {
        const int cluster = initial.tightestCluster();
        initial.toggle(cluster, false);
        const int hole = initial.emptiestVoid();
        initial.toggle(hole, true);
        if (hole == cluster) break;
    }
    std::vector<int> rank(static_cast<std::size_t>(cells), 0);
    auto place = [&](int cell, int r) {
        rank[static_cast<std::size_t>(cell)] = r;
        if (paired) rank[static_cast<std::size_t>(initial.partner(cell))] = cells - 1 - r;
    };
    VoidAndCluster f = initial;
    for (int r = ones - 1; r >= 0 && pairing != Pairing::Balanced; --r) {  // Balanced ranks these again
        const int cell = f.tightestCluster();
        f.toggle(cell, false);
        place(cell, r);
    }
    f = initial;
    for (int r = ones; r < last; ++r) {
        const int cell = f.emptiestVoid();
        f.toggle(cell, true);
        place(cell, r);
    }
    if (pairing != Pairing::Balanced) return rank;
    // A dot moved from c to its partner p changes the pattern's energy by
    // 2 (energy(p) - energy(c) + self energy): take the best such move
    // while one gains, a bounded number of times.
    for (int move = 0; move < cells; ++move) {
        int best = -1;
        int64_t gain = f.selfEnergy();
        for (int c = 0; c < cells; ++c)
            if (f.dot(c) && f.energy(c) - f.energy(f.partner(c)) > gain) {
                gain = f.energy(c) - f.energy(f.partner(c));
                best = c;
            }
        if (best < 0) break;
        f.toggle(best, false);
        f.toggle(f.partner(best), true);
    }
    for (int r = last - 1; r >= 0; --r) {
        const int cell = f.tightestCluster();
        f.toggle(cell, false);
        place(cell, r);
    }
    return rank;
}

// A rank's threshold, 0 .. 254: rank centres scaled to 255 steps and
// rounded down, so that mirrored ranks (r and cells - 1 - r) sum to 254.
inline int rankThreshold(int rank, int cells) {
    return static_cast<int>((2 * static_cast<int64_t>(rank) + 1) * 255 / (2 * static_cast<int64_t>(cells)));
}

}  // namespace inkband::gen
