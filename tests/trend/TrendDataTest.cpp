// The trend's data: units into mega-ohms, which line each value goes to,
// values a log scale cannot show, axis ranges and thinning for display.
#include "trend/TrendData.h"

#include "core/Texts.h"
#include "trend/AxisTicks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace t5170;
using namespace t5170::trend;

namespace {

// Base time of every result built below; each point's x is its milliseconds since the epoch.
const QDateTime Start(QDate(2026, 12, 8), QTime(9, 0, 0));

// Builds a valid result at Start plus whole minutes, with r in unit and r2 in unit2 (mega-ohms by
// default). koef is in thousandths, as the K lines show: 1875 becomes 1.875.
TIzmResult result(TIzmType kind, double r, std::uint8_t unit, double r2 = 0,
                  std::uint8_t unit2 = unitMOm, int koef = 0, int minutes = 0) {
    TIzmResult x;
    x.Kind = kind;
    x.U = 1000;
    x.R = r;
    x.RUnit = unit;
    x.R2 = r2;
    x.R2Unit = unit2;
    x.Koef = koef;
    x.Time = Start.addSecs(60 * minutes);
    x.Valid = true;
    return x;
}

} // namespace

TEST(TrendUnits, EachUnitIntoMegaOhms) {
    struct Case {
        double value;
        std::uint8_t unit;
        double mOm;
    };
    // Kilo-ohms are divided by a thousand and giga-ohms multiplied by a thousand. The sign passes
    // through, so -1 kilo-ohm becomes -0.001 and an instrument's "no value" stays negative.
    const Case cases[] = {
        {999, unitKOm, 0.999}, {1, unitKOm, 0.001}, {-1, unitKOm, -0.001},
        {1.23, unitMOm, 1.23}, {999, unitMOm, 999}, {1, unitGOm, 1000},
        {2.34, unitGOm, 2340}, {0, unitGOm, 0},     {150, unitGOm, 150000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(toMOm(c.value, c.unit), c.mOm)
            << c.value << " " << text::unitName(c.unit).toStdString();
}

TEST(TrendLines, EachKindAndQuantityHasItsLineAndLegend) {
    TrendData d;
    // A voltage result is not stored, so the indices of later results start from the resistance
    // result.
    d.append(result(izmU, 0, unitKOm));
    EXPECT_TRUE(d.results().empty()) << "voltage has no line";
    d.append(result(izmR, 5, unitGOm, 0, unitMOm, 0, 1));
    d.append(result(izmAbs, 800, unitKOm, 1.5, unitMOm, 1875, 2));
    d.append(result(izmPol, 3, unitMOm, 2, unitGOm, 667, 3));
    // Returns NAN for an empty line, so a missing point fails its size check instead of reading
    // past the end.
    const auto y = [&](Line l) {
        EXPECT_EQ(d.points(l).size(), 1u) << lineName(l).toStdString();
        return d.points(l).empty() ? NAN : d.points(l)[0].y;
    };
    // 5 giga-ohms is 5000 MOm; absorption R1 of 800 kilo-ohms is 0.8 MOm; polarisation R2 of 2
    // giga-ohms is 2000 MOm.
    EXPECT_DOUBLE_EQ(y(Line::R), 5000);
    EXPECT_DOUBLE_EQ(y(Line::AbsR1), 0.8);
    EXPECT_DOUBLE_EQ(y(Line::AbsR2), 1.5);
    EXPECT_DOUBLE_EQ(y(Line::AbsK), 1.875);
    EXPECT_DOUBLE_EQ(y(Line::PolR1), 3);
    EXPECT_DOUBLE_EQ(y(Line::PolR2), 2000);
    EXPECT_DOUBLE_EQ(y(Line::PolK), 0.667);
    // The voltage result was not kept, so polarisation, the fourth append, is result 2.
    EXPECT_EQ(d.points(Line::PolK)[0].result, 2) << "points lead back to their result";
    // x is the time of the result appended at minute 3, in milliseconds since the epoch.
    EXPECT_EQ(d.points(Line::PolK)[0].x, double(Start.addSecs(180).toMSecsSinceEpoch()));

    QStringList names;
    for (Line l : AllLines)
        names << lineName(l);
    EXPECT_EQ(names, (QStringList{"R, сопротивление", "R1 абсорбции", "R2 абсорбции", "K абсорбции",
                                  "R1 поляризации", "R2 поляризации", "K поляризации"}));
}

TEST(TrendLines, BreakdownsAreKeptApartAndNoValuesCounted) {
    TrendData d;
    // "No value" of the instrument, a breakdown, an absorption broken down
    // at R1 with no R2 and a coefficient of zero (drawn: its axis is
    // linear), then an ordinary result.
    Added a = d.append(result(izmR, -1, unitKOm));
    // A negative resistance draws nothing and is counted only as a no value.
    EXPECT_TRUE(a.lines.empty());
    EXPECT_EQ(a.noValues, 1);
    EXPECT_EQ(a.breakdowns, 0);
    // Zero resistance is a breakdown: it gets no line point but is kept apart, with its time and
    // its result.
    a = d.append(result(izmR, 0, unitKOm, 0, unitMOm, 0, 1));
    EXPECT_TRUE(a.lines.empty());
    EXPECT_EQ(a.breakdowns, 1);
    EXPECT_EQ(a.noValues, 0);
    // One result can add to both counts: R1 of zero is a breakdown and R2 of -1 is a no value.
    // Only K, on its linear axis, gets a point.
    a = d.append(result(izmAbs, 0, unitMOm, -1, unitKOm, 0, 2));
    EXPECT_EQ(a.breakdowns, 1);
    EXPECT_EQ(a.noValues, 1);
    EXPECT_EQ(a.lines, std::vector<Line>{Line::AbsK});
    d.append(result(izmR, 10, unitMOm, 0, unitMOm, 0, 3));
    EXPECT_EQ(d.noValues(), 2);
    ASSERT_EQ(d.breakdowns().size(), 2u);
    // The no-value result is stored too, at index 0, so the first breakdown leads back to result
    // 1.
    EXPECT_EQ(d.breakdowns()[0].result, 1) << "a breakdown leads back to its result";
    EXPECT_EQ(d.breakdowns()[1].result, 2);
    EXPECT_EQ(d.breakdowns()[0].x, double(Start.addSecs(60).toMSecsSinceEpoch()));
    EXPECT_EQ(d.points(Line::R).size(), 1u);
    EXPECT_TRUE(d.points(Line::AbsR1).empty());
    ASSERT_TRUE(d.resistanceRange());
    // Of the resistances, only the 10 MOm reading reaches the range, so its lower end is 10.
    EXPECT_DOUBLE_EQ(d.resistanceRange()->min, 10) << "zero and no value do not stretch the axis";
    ASSERT_TRUE(d.timeRange());
    EXPECT_EQ(d.timeRange()->min, double(Start.addSecs(60).toMSecsSinceEpoch()))
        << "a breakdown is drawn: the time axis holds it, a no value is not";
}

TEST(TrendRanges, AxesCoverTheSmallestAndLargestValue) {
    // Exponents of ten: the axis' ends.
    struct Case {
        double min, max, lo, hi;
    };
    // The expected ends are exponents of ten. A value already 3 % of the height clear of a whole
    // decade gets that decade, so 20..3400 gives 1..4. An end on or too near a decade is pushed
    // out by a share of the span. For 0.001..150000 the span is decades -3..6, so the bottom goes
    // 0.03/0.94 × 9 below -3, while 150000 (5.18) already leaves room under 6.
    const Case logCases[] = {
        {0.001, 150000, -3 - 0.03 / 0.94 * 9, 6}, // kilo-ohms up to beyond the giga-ohms
        {0.5, 0.5, -1, 0},                        // one value: at least a decade
        {1, 1, -0.03 / 0.94, 1},                  // on a power of ten: just below it
        {10, 1000, 1 - 0.03 / 0.94 * 2, 3 + 0.03 / 0.94 * 2}, // both ends on the frame
        {12, 3400, std::log10(12) - 0.03 / 0.94 * 3, 4},
        {20, 3400, 1, 4},
        {999, 1001, 2, 4},
    };
    for (const Case& c : logCases) {
        const Range r = logAxisRange({c.min, c.max});
        EXPECT_NEAR(std::log10(r.min), c.lo, 1e-9) << c.min << ".." << c.max;
        EXPECT_NEAR(std::log10(r.max), c.hi, 1e-9) << c.min << ".." << c.max;
        // No value on the frame: 3 % of the height at least.
        const double height = std::log10(r.max / r.min);
        // Room below the smallest value and above the largest, both in decades, must each be at
        // least 3 % of the height.
        EXPECT_GE(std::log10(c.min / r.min), 0.03 * height - 1e-9) << c.min;
        EXPECT_GE(std::log10(r.max / c.max), 0.03 * height - 1e-9) << c.max;
    }
    // K axes widen strictly on both sides, even for a single value, zero, or a range that crosses
    // zero.
    for (const Range k : {Range{1.1, 1.9}, Range{1.5, 1.5}, Range{0, 0}, Range{-2, 3}}) {
        const LinearAxis a = linearAxis(k, 6);
        EXPECT_LT(a.min, k.min);
        EXPECT_GT(a.max, k.max);
    }
    // Time ranges in milliseconds: one instant, an hour, and 0.7 s. Each comes out at least a
    // minute wide.
    for (const Range t : {Range{1000, 1000}, Range{0, 3600e3}, Range{5000, 5700}}) {
        const Range r = timeAxisRange(t);
        EXPECT_GE(r.max - r.min, 60e3) << "a minute at least: round seconds to label";
        // The 0.9 factor accepts margins a little under 3 % of the widened range.
        EXPECT_GE(t.min - r.min, 0.03 * (r.max - r.min) * 0.9) << t.max;
        EXPECT_GE(r.max - t.max, 0.03 * (r.max - r.min) * 0.9) << t.max;
    }

    TrendData d;
    // 0.2 kilo-ohms and 40 giga-ohms give the extremes 0.0002 and 40000 MOm; K of 1300 and 2600
    // gives 1.3 and 2.6.
    d.append(result(izmAbs, 0.2, unitKOm, 40, unitGOm, 1300, 0));
    d.append(result(izmAbs, 7, unitMOm, 900, unitKOm, 2600, 30));
    ASSERT_TRUE(d.resistanceRange() && d.coefficientRange() && d.timeRange());
    EXPECT_DOUBLE_EQ(d.resistanceRange()->min, 0.0002);
    EXPECT_DOUBLE_EQ(d.resistanceRange()->max, 40000);
    EXPECT_DOUBLE_EQ(d.coefficientRange()->min, 1.3);
    EXPECT_DOUBLE_EQ(d.coefficientRange()->max, 2.6);
    // Results 30 minutes apart span 1 800 000 ms.
    EXPECT_EQ(d.timeRange()->max - d.timeRange()->min, 30 * 60e3);
}

TEST(TrendHover, TheNearestResultAsTheMainWindowWritesIt) {
    TrendData d;
    // The kilo-ohm fields are set next to R and R2, and the expected labels below are built from
    // both.
    TIzmResult a = result(izmAbs, 1.5, unitMOm, 2.34, unitGOm, 1563, 0);
    a.RkOm = 1500;
    a.R2kOm = 2340000;
    TIzmResult b = result(izmAbs, 999, unitKOm, 5, unitMOm, 1200, 10);
    b.RkOm = 999;
    b.R2kOm = 5000;
    d.append(a);
    d.append(b);
    const double t0 = double(Start.toMSecsSinceEpoch());
    // At 4 minutes, result 0 (minute 0) is nearer than result 1 (minute 10); at 6 minutes, result
    // 1 is nearer. Times beyond either end take the result at that end.
    ASSERT_TRUE(d.nearest(Line::AbsK, t0 + 4 * 60e3));
    EXPECT_EQ(d.nearest(Line::AbsK, t0 + 4 * 60e3)->result, 0);
    EXPECT_EQ(d.nearest(Line::AbsK, t0 + 6 * 60e3)->result, 1);
    EXPECT_EQ(d.nearest(Line::AbsK, t0 + 1e9)->result, 1);
    EXPECT_EQ(d.nearest(Line::AbsK, t0 - 1e9)->result, 0);
    // No R point exists, so nothing is nearest and the answer is null.
    EXPECT_EQ(d.nearest(Line::R, t0), nullptr);
    const QStringList lines = hoverText(b).split('\n');
    // The first line is date and time without zero padding, seconds included.
    EXPECT_EQ(lines.value(0), QStringLiteral("8.12.2026 9:10:0"));
    EXPECT_EQ(lines.mid(1),
              (QStringList{text::kindCaption(izmAbs), voltageLabel(1000),
                           resistanceLabel({999, 999, unitKOm}).trimmed(),
                           resistance2Label({5000, 5, unitMOm}).trimmed(), koefLabel(1200)}));
    EXPECT_TRUE(lines.at(5).contains(QStringLiteral("1,2")));
}

TEST(TrendThinning, KeepsExtremesAndEdgesWithFewerPoints) {
    std::vector<Point> pts;
    // A smooth sine around 100 over 100000 points, each with its index as its result.
    for (int i = 0; i < 100000; ++i)
        pts.push_back({double(i), 100 + std::sin(i / 50.0), i});
    pts[54321].y = 1e6; // one spike must survive
    pts[12345].y = 1e-3;
    // Thinned for a width of 1000: more than 1000 points and at most 4000 come back. The first and
    // last points survive unchanged, in x order, and both spikes are among them.
    const std::vector<QPointF> all = thin(pts, 0, 99999, 1000);
    EXPECT_LE(all.size(), 4000u);
    EXPECT_GT(all.size(), 1000u);
    EXPECT_EQ(all.front(), QPointF(0, pts[0].y));
    EXPECT_EQ(all.back(), QPointF(99999, pts.back().y));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    EXPECT_NE(std::find(all.begin(), all.end(), QPointF(54321, 1e6)), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), QPointF(12345, 1e-3)), all.end());

    // A zoomed part: its own points, and one beyond each edge.
    const std::vector<QPointF> part = thin(pts, 50000, 50999, 1000);
    // Viewing 50000..50999 gives its 1000 points plus 49999 and 51000, one beyond each edge, so
    // the line runs off both sides; 1002 in all, kept unthinned.
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(part.front().x(), 49999);
    EXPECT_EQ(part.back().x(), 51000);
    EXPECT_EQ(part.size(), 1002u) << "few enough to keep them all";

    // Few points come back as they are.
    const std::vector<Point> few(pts.begin(), pts.begin() + 50);
    // 50 points asked for 20 come back as all 50; asked for 10, at most 40 come back.
    EXPECT_EQ(thin(few, 0, 49, 20).size(), 50u);
    EXPECT_LE(thin(few, 0, 49, 10).size(), 40u);
}
