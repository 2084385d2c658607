// Interleaved rounds, medians and paired ratios: see rounds.h.
#include "bench/rounds.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace tandrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
    double timed = 0;
    if (!c.prepare) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < operations; ++i)
            if (!c.run()) return -1;
        timed = std::chrono::duration<double>(Clock::now() - start).count();
    } else {
        for (int i = 0; i < operations; ++i) {
            if (!c.prepare()) return -1;
            const Clock::time_point start = Clock::now();
            if (!c.run()) return -1;
            timed += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    return timed / operations;
}

} // namespace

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
        if (c.bytes > 0)
            snprintf(rate, sizeof rate, "%.2f",
                     static_cast<double>(c.bytes) / seconds / (1024.0 * 1024 * 1024));
        std::string ratio;
        for (size_t j = 0; j < count && !c.beside.empty(); ++j) {
            if (table.cases[j].name != c.beside) continue;
            std::vector<double> paired;
            for (size_t r = 0; r < times[i].size(); ++r)
                paired.push_back(times[i][r] / times[j][r]);
            char text[32];
            snprintf(text, sizeof text, "%.2f × ", median(paired));
            ratio = text + c.beside;
        }
        fprintf(out, "| %s | %s | %s | %s |\n", c.name.c_str(), duration_text(seconds).c_str(),
                rate, ratio.c_str());
    }
    fflush(out);
    return true;
}

} // namespace tandrel::bench
