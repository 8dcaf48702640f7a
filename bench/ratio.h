// The benchmarks' ratio reporter: our code and its peer timed interleaved in one process, medians with their spread, and a table of goals.
//
// Every figure is computed per repetition from sides timed back to back in
// that repetition (ours, peer, ours, peer, ...), so that a machine busy with
// other work moves both sides alike; the table shows the median over the
// repetitions with its interquartile range and its extremes. A share of a
// whole times the whole and its parts inside the same repetition, never as a
// difference of two separate runs.
//
//   zel::bench::Report report("video", argc, argv);
//   report.Ratio("H.264 encode / x264", {"ours", [&] { Encode(); }}, {"x264", [&] { Peer(); }},
//                zel::bench::AtMost(1.2));
//   report.Share("our share of EncodeData", {"EncodeData", [&] { Whole(); }},
//                {{"zlib", [&] { Zlib(); }}, {"JPEG", [&] { Jpeg(); }}}, zel::bench::AtMost(0.10));
//   return report.Finish();
//
// Options: --reps=N (repetitions, default 21), --min-ms=X (shortest timed
// batch of one side, default 20 ms), --filter=TEXT (only figures whose name
// holds TEXT), --list. With ZEL_BENCH_GOALS naming a file, every figure is
// also appended to it as a tab-separated line (scripts/bench reads them).
#ifndef ZEL_BENCH_RATIO_H
#define ZEL_BENCH_RATIO_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel::bench {

// One timed side. `prepare`, when given, runs untimed before every call (to
// evict the caches, say); the side is then timed call by call.
struct Side {
    std::string name;
    std::function<void()> call;
    std::function<void()> prepare = nullptr;
};

// A goal on a figure's median; kNone reports the figure alone.
struct Goal {
    enum Kind { kNone, kAtMost, kAtLeast } kind = kNone;
    double value = 0;
};
inline Goal AtMost(double v) { return {Goal::kAtMost, v}; }
inline Goal AtLeast(double v) { return {Goal::kAtLeast, v}; }
inline Goal NoGoal() { return {}; }

// How a figure prints: "1.85x", "4.2%" (a fraction), or "1.34 copies" (a count of a unit).
enum class Unit { kTimes, kPercent, kCount };

class Report {
public:
    Report(std::string binary, int argc, char** argv) : m_binary(std::move(binary)) {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a.rfind("--reps=", 0) == 0) m_reps = std::max(3, std::atoi(a.c_str() + 7));
            else if (a.rfind("--min-ms=", 0) == 0) m_minSeconds = std::max(0.1, std::atof(a.c_str() + 9)) / 1000;
            else if (a.rfind("--filter=", 0) == 0) m_filter = a.substr(9);
            else if (a == "--list") m_list = true;
            else {
                std::fprintf(stderr, "%s: unknown option %s (--reps=N --min-ms=X --filter=TEXT --list)\n", m_binary.c_str(),
                             a.c_str());
                m_bad = true;
            }
        }
        if (const char* path = std::getenv("ZEL_BENCH_GOALS")) m_goalsFile = path;
    }

    // ours / peer.
    void Ratio(const std::string& what, Side ours, Side peer, Goal goal) {
        Measure(what, {std::move(ours)}, {}, std::move(peer), Unit::kTimes, "", goal, false);
    }
    // ours / peer - 1, as a percentage over the peer.
    void Over(const std::string& what, Side ours, Side peer, Goal goal) {
        Measure(what, {std::move(ours)}, {}, std::move(peer), Unit::kPercent, "", goal, true);
    }
    // What the whole spends outside its parts, as a share of the whole; all timed in each repetition.
    void Share(const std::string& what, Side whole, std::vector<Side> parts, Goal goal) {
        Measure(what, {std::move(whole)}, std::move(parts), Side{}, Unit::kPercent, "", goal, false);
    }
    // What the whole spends outside its parts, counted in calls of `unit` (frame copies, say).
    void InUnits(const std::string& what, Side whole, std::vector<Side> parts, Side unit, const std::string& unitName,
                 Goal goal) {
        Measure(what, {std::move(whole)}, std::move(parts), std::move(unit), Unit::kCount, unitName, goal, false);
    }

    // Prints the table; 0, or 2 for a command line it did not understand.
    int Finish() {
        if (m_bad) return 2;
        if (m_list) return 0;
        std::printf("\n%s: %d repetitions, sides interleaved within each; median (IQR; min-max)\n", m_binary.c_str(), m_reps);
        int name = 6, figure = 6, spread = 12;
        std::vector<std::string> figures, spreads;
        for (const Row& r : m_rows) {
            figures.push_back(Format(r.median, r.unit, true, r.unitName));
            spreads.push_back(Format(r.p25, r.unit, false) + "-" + Format(r.p75, r.unit, true) + "; " +
                              Format(r.min, r.unit, false) + "-" + Format(r.max, r.unit, true));
            name = std::max(name, static_cast<int>(r.what.size()));
            figure = std::max(figure, static_cast<int>(figures.back().size()));
            spread = std::max(spread, static_cast<int>(spreads.back().size()));
        }
        std::printf("%-*s  %*s  %-*s  %-10s %s\n", name, "figure", figure, "median", spread, "IQR; min-max", "goal", "holds");
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const Row& r = m_rows[i];
            std::printf("%-*s  %*s  %-*s  %-10s %s\n", name, r.what.c_str(), figure, figures[i].c_str(), spread,
                        spreads[i].c_str(), GoalText(r.goal, r.unit).c_str(), Holds(r));
            std::printf("    %s\n", r.sides.c_str());
        }
        return 0;
    }

private:
    struct Row {
        std::string what, unitName, sides;
        Unit unit;
        Goal goal;
        double median, p25, p75, min, max;
    };

    // Seconds per call of a side: batches of `calls` calls, or one call at a time around `prepare`.
    static double Time(const Side& s, int calls) {
        using Clock = std::chrono::steady_clock;
        if (s.prepare) {
            double total = 0;
            for (int i = 0; i < calls; ++i) {
                s.prepare();
                benchmark::ClobberMemory();
                const auto t0 = Clock::now();
                s.call();
                benchmark::ClobberMemory();
                total += std::chrono::duration<double>(Clock::now() - t0).count();
            }
            return total / calls;
        }
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) s.call();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - t0).count() / calls;
    }

    // Calls per batch so that one batch lasts at least the minimum time; the first calls also warm up.
    int Calibrate(const Side& s) const {
        int calls = 1;
        for (;;) {
            const double per = Time(s, calls);
            if (per * calls >= m_minSeconds || calls >= (1 << 24)) return calls;
            calls = static_cast<int>(std::min<double>(1 << 24, std::max(calls * 2.0, 1.2 * m_minSeconds / std::max(per, 1e-9))));
        }
    }

    void Measure(const std::string& what, std::vector<Side> subject, std::vector<Side> parts, Side ref, Unit unit,
                 const std::string& unitName, Goal goal, bool minusOne) {
        if (!m_filter.empty() && what.find(m_filter) == std::string::npos) return;
        if (m_list) {
            std::printf("%s\n", what.c_str());
            return;
        }
        std::vector<const Side*> sides;
        for (const Side& s : subject) sides.push_back(&s);
        for (const Side& s : parts) sides.push_back(&s);
        if (ref.call) sides.push_back(&ref);
        std::vector<int> calls;
        for (const Side* s : sides) calls.push_back(Calibrate(*s));
        std::vector<double> figures;
        std::vector<std::vector<double>> times(sides.size());
        for (int rep = 0; rep < m_reps; ++rep) {
            std::vector<double> t(sides.size());
            for (size_t i = 0; i < sides.size(); ++i) t[i] = Time(*sides[i], calls[i]);
            for (size_t i = 0; i < sides.size(); ++i) times[i].push_back(t[i]);
            double own = t[0];
            for (size_t i = 0; i < parts.size(); ++i) own -= t[1 + i];
            const double base = ref.call ? t.back() : t[0];
            figures.push_back(own / base - (minusOne ? 1.0 : 0.0));
        }
        Row row;
        row.what = what;
        row.unit = unit;
        row.unitName = unitName;
        row.goal = goal;
        Quartiles(figures, &row);
        for (size_t i = 0; i < sides.size(); ++i) {
            std::vector<double> v = times[i];
            std::sort(v.begin(), v.end());
            row.sides += (i ? ", " : "") + sides[i]->name + " " + Duration(v[v.size() / 2]);
        }
        m_rows.push_back(row);
        if (!m_goalsFile.empty()) {
            if (std::FILE* f = std::fopen(m_goalsFile.c_str(), "a")) {
                std::fprintf(f, "%s\t%s\t%s\t%s-%s\t%s\t%s\t%s\n", m_binary.c_str(), what.c_str(),
                             Format(row.median, unit, true, unitName).c_str(), Format(row.p25, unit, false).c_str(),
                             Format(row.p75, unit, true).c_str(), GoalText(goal, unit).c_str(), Holds(row), row.sides.c_str());
                std::fclose(f);
            }
        }
        if (isatty(STDERR_FILENO)) std::fprintf(stderr, "%s: %s done\n", m_binary.c_str(), what.c_str());
    }

    static void Quartiles(std::vector<double> v, Row* r) {
        std::sort(v.begin(), v.end());
        auto at = [&v](double q) {
            const double pos = q * static_cast<double>(v.size() - 1);
            const size_t lo = static_cast<size_t>(std::floor(pos));
            const size_t hi = std::min(lo + 1, v.size() - 1);
            return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
        };
        r->median = at(0.5), r->p25 = at(0.25), r->p75 = at(0.75), r->min = v.front(), r->max = v.back();
    }

    static std::string Format(double v, Unit unit, bool withUnit, const std::string& unitName = "") {
        char b[64];
        switch (unit) {
        case Unit::kTimes: std::snprintf(b, sizeof b, withUnit ? "%.2fx" : "%.2f", v); break;
        case Unit::kPercent: std::snprintf(b, sizeof b, withUnit ? "%.1f%%" : "%.1f", 100 * v); break;
        case Unit::kCount:
            std::snprintf(b, sizeof b, "%.2f%s%s", v, withUnit && !unitName.empty() ? " " : "", withUnit ? unitName.c_str() : "");
            break;
        }
        return b;
    }

    static std::string GoalText(const Goal& g, Unit unit) {
        if (g.kind == Goal::kNone) return "-";
        return std::string(g.kind == Goal::kAtMost ? "<= " : ">= ") + Format(g.value, unit, true);
    }

    static const char* Holds(const Row& r) {
        if (r.goal.kind == Goal::kNone) return "-";
        const bool ok = r.goal.kind == Goal::kAtMost ? r.median <= r.goal.value : r.median >= r.goal.value;
        return ok ? "yes" : "NO";
    }

    static std::string Duration(double seconds) {
        char b[32];
        if (seconds >= 1e-3) std::snprintf(b, sizeof b, "%.3f ms", seconds * 1e3);
        else std::snprintf(b, sizeof b, "%.2f us", seconds * 1e6);
        return b;
    }

    std::string m_binary;
    int m_reps = 21;
    double m_minSeconds = 0.020;
    std::string m_filter;
    bool m_list = false;
    bool m_bad = false;
    std::string m_goalsFile;
    std::vector<Row> m_rows;
};

} // namespace zel::bench

#endif // ZEL_BENCH_RATIO_H
