// Interleaved rounds, medians and paired ratios: see rounds.h.
#include "bench/rounds.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace tandrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Takes its values by copy because it sorts them: the callers' vectors must stay in round order
// for pairing. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5; an empty list
// gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Picks the largest unit that keeps the number at 1 or more, down to microseconds: 0.0005 becomes
// "500.00 µs".
std::string duration_text(double seconds) {
    char text[32];
    if (seconds >= 1)
        snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds >= 1e-3)
        snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        snprintf(text, sizeof text, "%.2f µs", seconds * 1e6);
    return text;
}

// Seconds per operation of one case in one round; a negative value when an operation failed.
double one_round(const Case& c, int operations) {
    // A case that times itself bypasses both loops below. Its result is used unchanged, so it must
    // already be seconds per operation, or negative on failure.
    if (c.timed) return c.timed(operations);
    double timed = 0;
    // With nothing to prepare, one pair of clock reads spans the whole loop, which spreads their
    // cost over all the operations.
    if (!c.prepare) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < operations; ++i)
            if (!c.run()) return -1;
        timed = std::chrono::duration<double>(Clock::now() - start).count();
    } else {
        for (int i = 0; i < operations; ++i) {
            if (!c.prepare()) return -1;
            // The clock starts after prepare() so that the setup isn't counted. Each operation
            // then carries the cost of its own clock reads.
            const Clock::time_point start = Clock::now();
            if (!c.run()) return -1;
            timed += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    // operations is the divisor and must be above zero.
    return timed / operations;
}

} // namespace

// Measures all rounds before printing any of the table, so a failing case leaves just one line
// naming it and a false result, never a partial table.
bool run_table(const Table& table, FILE* out) {
    const size_t count = table.cases.size();
    std::vector<std::vector<double>> times(count);
    // A new order each round, the same in every run: turning one order round would keep each
    // case behind the same other, which leaves it the other's unfinished work (the journal, a
    // backlog of folder events) in every round.
    std::vector<size_t> order(count);
    for (size_t k = 0; k < count; ++k)
        order[k] = k;
    std::mt19937 shuffler(1);
    for (int round = 0; round < table.rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const size_t i : order) {
            const double seconds = one_round(table.cases[i], table.operations);
            if (seconds < 0) {
                fprintf(out, "\n%s: \"%s\" failed\n", table.title.c_str(),
                        table.cases[i].name.c_str());
                return false;
            }
            // Stored under the case's own index, not its place in the shuffled order, so
            // times[i][r] and times[j][r] come from the same round. The ratios below depend on
            // that.
            times[i].push_back(seconds);
        }
    }
    fprintf(out, "\n#### %s\n\n", table.title.c_str());
    fprintf(out, "%d interleaved rounds of %d operations per case; medians.\n\n", table.rounds,
            table.operations);
    fprintf(out, "| case | per operation | GiB/s | paired ratio |\n|---|---:|---:|---|\n");
    for (size_t i = 0; i < count; ++i) {
        const Case& c = table.cases[i];
        const double seconds = median(times[i]);
        char rate[32] = "";
        // Without a byte count the column stays blank. With one, 1073741824 bytes in 0.5 s prints
        // 2.00.
        if (c.bytes > 0)
            snprintf(rate, sizeof rate, "%.2f",
                     static_cast<double>(c.bytes) / seconds / (1024.0 * 1024 * 1024));
        std::string ratio;
        std::vector<std::string> besides;
        if (!c.beside.empty()) besides.push_back(c.beside);
        besides.insert(besides.end(), c.also.begin(), c.also.end());
        // Comparison cases are found by name within this table; a name that matches none adds
        // nothing to the column.
        for (const std::string& beside : besides)
            for (size_t j = 0; j < count; ++j) {
                if (table.cases[j].name != beside) continue;
                std::vector<double> paired;
                // Divides round by round and then takes the median, so a slowdown that hits a
                // whole round largely cancels out. Times of 2, 9, 4 against 1, 3, 4 give ratios 2,
                // 3, 1 and so 2.00, where dividing the medians would give 1.33.
                for (size_t r = 0; r < times[i].size(); ++r)
                    paired.push_back(times[i][r] / times[j][r]);
                char text[32];
                snprintf(text, sizeof text, "%.2f × ", median(paired));
                ratio += (ratio.empty() ? "" : "; ") + (text + beside);
            }
        fprintf(out, "| %s | %s | %s | %s |\n", c.name.c_str(), duration_text(seconds).c_str(),
                rate, ratio.c_str());
    }
    if (!table.notes.empty()) fprintf(out, "\n");
    for (const std::string& note : table.notes)
        fprintf(out, "- %s\n", note.c_str());
    fflush(out);
    return true;
}

// Measures throughput for each pairing of case and worker count, once per round, and prints only
// after the last round. table.workers needs at least one entry, since the first one is the
// baseline for scaling.
bool run_scaling(const ScalingTable& table, FILE* out) {
    const size_t cases = table.cases.size(), widths = table.workers.size();
    // rate[case][width][round]: cycles per second of the whole burst.
    std::vector<std::vector<std::vector<double>>> rate(cases,
                                                       std::vector<std::vector<double>>(widths));
    // Cases and widths are shuffled together as pairs, so each round holds every combination once
    // and any two can be compared within it.
    std::vector<std::pair<size_t, size_t>> order;
    for (size_t c = 0; c < cases; ++c)
        for (size_t w = 0; w < widths; ++w)
            order.emplace_back(c, w);
    std::mt19937 shuffler(1);
    for (int round = 0; round < table.rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const auto& [c, w] : order) {
            const int workers = table.workers[w];
            const Clock::time_point start = Clock::now();
            if (!table.cases[c].burst(workers, table.cycles)) {
                fprintf(out, "\n%s: \"%s\" with %d failed\n", table.title.c_str(),
                        table.cases[c].name.c_str(), workers);
                return false;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // Total work over wall time: 4 workers doing 1000 cycles each in 0.5 s make 8000
            // cycles/s. The clock covers the whole burst call, including whatever it does besides
            // the cycles. The cast comes before the multiplication, which keeps the product out of
            // int range limits.
            rate[c][w].push_back(workers * static_cast<double>(table.cycles) / seconds);
        }
    }
    // The baseline is the same case at the first width in the same round, so the first row's
    // scaling is 1.00.
    const auto scaling = [&](size_t c, size_t w, size_t r) {
        return rate[c][w][r] / rate[c][0][r];
    };
    fprintf(out, "\n#### %s\n\n", table.title.c_str());
    fprintf(out,
            "%d interleaved rounds; each worker does %d cycles per burst, on files of its own. "
            "Scaling: total throughput over the same case's with %d worker in the same round.\n\n",
            table.rounds, table.cycles, table.workers[0]);
    fprintf(out, "| workers |");
    for (size_t c = 0; c < cases; ++c)
        fprintf(out, " %s: cycles/s | scaling |", table.cases[c].name.c_str());
    // Header, alignment row and data rows must keep the same column order: two columns per case,
    // then one for each case after the first.
    for (size_t c = 1; c < cases; ++c)
        fprintf(out, " %s's scaling / %s's |", table.cases[c].name.c_str(),
                table.cases[0].name.c_str());
    fprintf(out, "\n|---:|");
    for (size_t c = 0; c < cases; ++c)
        fprintf(out, "---:|---:|");
    for (size_t c = 1; c < cases; ++c)
        fprintf(out, "---:|");
    fprintf(out, "\n");
    for (size_t w = 0; w < widths; ++w) {
        fprintf(out, "| %d |", table.workers[w]);
        for (size_t c = 0; c < cases; ++c) {
            std::vector<double> own;
            for (size_t r = 0; r < rate[c][w].size(); ++r)
                own.push_back(scaling(c, w, r));
            fprintf(out, " %.0f | %.2f × |", median(rate[c][w]), median(own));
        }
        // Compares each later case's scaling with the first case's, round by round: 3.0 against
        // 2.0 gives 1.50, and a value above 1 means it gains more from added workers than the
        // first case does.
        for (size_t c = 1; c < cases; ++c) {
            std::vector<double> paired;
            for (size_t r = 0; r < rate[c][w].size(); ++r)
                paired.push_back(scaling(c, w, r) / scaling(0, w, r));
            fprintf(out, " %.2f |", median(paired));
        }
        fprintf(out, "\n");
    }
    fflush(out);
    return true;
}

} // namespace tandrel::bench
