// Axis ticks: round steps and their labels with a decimal comma, decades or
// 1-2-5 on the log axis with never fewer than three labels under three
// decades, and round clock times with the date written once per day.
#include "trend/AxisTicks.h"
#include "trend/TrendData.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>

using namespace t5170::trend;

namespace {

// Collects each tick's label text in order, so a whole axis can be checked against one list.
QStringList labelsOf(const std::vector<Tick>& ticks) {
    QStringList out;
    for (const Tick& t : ticks)
        out << t.label;
    return out;
}

} // namespace

TEST(AxisTicksLinear, StepsOfOneTwoOrFiveAndEndsOnThem) {
    struct StepCase {
        double span;
        int maxTicks;
        double step;
    };
    // Each expected step is the smallest 1, 2 or 5 times a power of ten that is at least
    // span/maxTicks. For example, 7 in 6 gives 1.17, which is raised to 2, and 0.55 in 6 gives
    // 0.092, which is raised to 0.1. 1.2 in 6 is exactly 0.2 and stays.
    const StepCase steps[] = {
        {1, 5, 0.2},   {0.55, 6, 0.1}, {3, 6, 0.5},       {7, 6, 2},
        {100, 10, 10}, {1, 10, 0.1},   {0.003, 3, 0.001}, {1.2, 6, 0.2},
    };
    // The tolerance scales with the expected step, so 0.001 and 10 are held to the same relative
    // precision.
    for (const StepCase& c : steps)
        EXPECT_NEAR(niceStep(c.span, c.maxTicks), c.step, c.step * 1e-9)
            << c.span << " in " << c.maxTicks;

    // K of absorption and polarisation: margins, then ends on the step.
    struct AxisCase {
        Range data;
        double min, max, step;
    };
    // 1.1..1.6 is widened by a margin and then put out to the next tenths, 1.0 and 1.7. The
    // zero-width ranges still get a distinct min and max around their value.
    const AxisCase axes[] = {
        {{1.1, 1.6}, 1.0, 1.7, 0.1},
        {{1.5, 1.5}, 1.0, 2.0, 0.2}, // a single value gets room of its own
        {{0.8, 3.2}, 0.5, 3.5, 0.5},
        {{0, 0}, -0.3, 0.3, 0.1},
    };
    for (const AxisCase& c : axes) {
        const LinearAxis a = linearAxis(c.data, 6);
        EXPECT_NEAR(a.min, c.min, 1e-9) << c.data.min << ".." << c.data.max;
        EXPECT_NEAR(a.max, c.max, 1e-9) << c.data.min << ".." << c.data.max;
        EXPECT_NEAR(a.step, c.step, 1e-12) << c.data.min << ".." << c.data.max;
    }

    // A step of a tenth gives one decimal on every label, zero included, with a comma and the
    // minus sign kept on negatives.
    EXPECT_EQ(labelsOf(linearTicks(1.0, 1.7, 0.1)),
              (QStringList{"1,0", "1,1", "1,2", "1,3", "1,4", "1,5", "1,6", "1,7"}));
    EXPECT_EQ(labelsOf(linearTicks(-0.3, 0.3, 0.1)),
              (QStringList{"-0,3", "-0,2", "-0,1", "0,0", "0,1", "0,2", "0,3"}));
    // The ends need not lie on the step. 0.97 starts the labels at 1,0, the first multiple of 0.5
    // not below it, and 3.6 ends them at 3,5.
    EXPECT_EQ(labelsOf(linearTicks(0.97, 3.6, 0.5)),
              (QStringList{"1,0", "1,5", "2,0", "2,5", "3,0", "3,5"}));
    EXPECT_EQ(labelsOf(linearTicks(0, 4000, 1000)),
              (QStringList{"0", "1000", "2000", "3000", "4000"}))
        << "no group separator";
}

TEST(AxisTicksLog, DecadesOverThreeAndOneTwoFiveUnder) {
    struct Case {
        double min, max;
        int maxTicks;
        QStringList labels;
    };
    // maxTicks decides how many decades are labelled. Seven decades fit in 8 ticks, but ten
    // decades fit in 5 only by taking every third. The 1-2-5 rows list what lies inside the range:
    // 30..700 keeps 50, 100, 200 and 500, and drops 20 and 1000.
    const Case cases[] = {
        {0.1, 1e5, 8, {"0,1", "1", "10", "100", "1000", "10000", "100000"}},
        {1e-4, 1e6, 5, {"0,001", "1", "1000", "1000000"}}, // every third decade
        {1, 1000, 10, {"1", "10", "100", "1000"}},         // three decades: decades
        {0.1, 10, 10, {"0,1", "0,2", "0,5", "1", "2", "5", "10"}},
        {30, 700, 10, {"50", "100", "200", "500"}},
        {2, 9, 8, {"2", "3", "4", "5", "6", "7", "8", "9"}},                     // 1-2-5 gives two
        {0.15, 0.45, 10, {"0,2", "0,3", "0,4"}},                                 // 1-2-5 gives one
        {3.2, 3.9, 8, {"3,2", "3,3", "3,4", "3,5", "3,6", "3,7", "3,8", "3,9"}}, // none
    };
    for (const Case& c : cases) {
        const std::vector<Tick> ticks = logTicks(c.min, c.max, c.maxTicks);
        EXPECT_EQ(labelsOf(ticks), c.labels) << c.min << ".." << c.max;
        for (const Tick& t : ticks) {
            // The 1e-9 factors let a tick sit on an end despite rounding, so a tick at 0.1 counts
            // as inside 0.1..1e5.
            EXPECT_GE(t.value, c.min * (1 - 1e-9)) << t.label.toStdString();
            EXPECT_LE(t.value, c.max * (1 + 1e-9)) << t.label.toStdString();
            // The label, read back with a point in place of the comma, must give the tick's value,
            // so no label is rounded away from where it is drawn.
            EXPECT_NEAR(t.value, QString(t.label).replace(',', '.').toDouble(), t.value * 1e-9)
                << "the label says the tick's value: " << t.label.toStdString();
        }
    }
}

TEST(AxisTicksTime, RoundTimesWithTheDateOncePerDay) {
    // A fixed offset of three hours from UTC makes the expected clock times independent of the
    // machine's zone and of daylight saving. The last check passes QTimeZone(0) instead: the same
    // instants read three hours earlier, 18:37..23:20, all on one day, so only the first label
    // carries the date.
    const QTimeZone moscow(3 * 3600);
    // Builds an instant in that zone as milliseconds since the epoch; s adds seconds, fractions
    // included.
    const auto at = [&](int day, int h, int m, double s = 0) {
        return double(QDateTime(QDate(2026, 11, day), QTime(h, m), moscow).toMSecsSinceEpoch()) +
               s * 1000;
    };
    struct Case {
        const char* what;
        double min, max;
        int maxTicks;
        QStringList labels;
    };
    // In the minutes case, 07:58:17..08:11:43 in 8 ticks gives a two-minute step. The first tick
    // is the first round time inside the range, 08:00, and it is the one that carries the date.
    const Case cases[] = {
        {"minutes",
         at(3, 7, 58, 17),
         at(3, 8, 11, 43),
         8,
         {"08:00\n03.11.2026", "08:02", "08:04", "08:06", "08:08", "08:10"}},
        {"seconds",
         at(3, 8, 0, 3.5),
         at(3, 8, 0, 41),
         5,
         {"08:00:10\n03.11.2026", "08:00:20", "08:00:30", "08:00:40"}},
        {"over midnight",
         at(3, 21, 37),
         at(4, 2, 20),
         6,
         {"22:00\n03.11.2026", "23:00", "00:00\n04.11.2026", "01:00", "02:00"}},
        {"four days",
         at(3, 8, 0),
         at(7, 7, 0),
         8,
         {"12:00\n03.11.2026", "00:00\n04.11.2026", "12:00", "00:00\n05.11.2026", "12:00",
          "00:00\n06.11.2026", "12:00", "00:00\n07.11.2026"}},
        {"a month",
         at(1, 0, 0),
         at(30, 0, 0),
         8,
         {"01.11.2026", "06.11.2026", "11.11.2026", "16.11.2026", "21.11.2026", "26.11.2026"}},
    };
    for (const Case& c : cases) {
        const std::vector<Tick> ticks = timeTicks(c.min, c.max, c.maxTicks, moscow);
        EXPECT_EQ(labelsOf(ticks), c.labels) << c.what;
        for (const Tick& t : ticks) {
            // Ticks never fall outside the given range, so the minutes case starts at 08:00 rather
            // than at 07:58.
            EXPECT_GE(t.value, c.min) << c.what;
            EXPECT_LE(t.value, c.max) << c.what;
        }
    }
    // A year: the first of every other month.
    const double from =
        double(QDateTime(QDate(2026, 1, 15), QTime(0, 0), moscow).toMSecsSinceEpoch());
    const double to =
        double(QDateTime(QDate(2026, 12, 20), QTime(0, 0), moscow).toMSecsSinceEpoch());
    // Mid-January to late December in 6 ticks: the first of every other month from March. The
    // first of January lies before the range, and the first of January next year lies after it.
    EXPECT_EQ(labelsOf(timeTicks(from, to, 6, moscow)),
              (QStringList{"01.03.2026", "01.05.2026", "01.07.2026", "01.09.2026", "01.11.2026"}));
    // The same moments elsewhere: the clock of that zone.
    EXPECT_EQ(labelsOf(timeTicks(at(3, 21, 37), at(4, 2, 20), 6, QTimeZone(0))),
              (QStringList{"19:00\n03.11.2026", "20:00", "21:00", "22:00", "23:00"}));
}
