// The trend window: a journal selection drawn line by line with the values
// a log axis cannot show counted, axes that hold every value, the image it
// saves, and the program's own series from the simulator appearing point by
// point in the tick that decoded each result.
#include "ShellFixture.h"
#include "link/ResultRecords.h"

#include "core/Texts.h"
#include "journal/Journal.h"
#include "journal/JournalQuery.h"
#include "journal/ui/JournalWindow.h"
#include "shell/JournalRecorder.h"
#include "shell/TrendLink.h"
#include "trend/ui/TrendWindow.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QToolTip>
#include <QValueAxis>

#include <cmath>
#include <map>
#include <set>

namespace t5170::testing {
namespace {

using trend::Line;
using trend::TrendWindow;

// Base time of every result; each one is made a whole number of minutes after it.
const QDateTime Start(QDate(2026, 11, 3), QTime(8, 0, 0));

// Voltage is 2500, resistances are in kilo-ohms, and koef is in thousandths, cast to 16 bits.
TIzmResult made(TIzmType kind, int rKom, int r2Kom, int koef, int minutes) {
    return makeResult(kind, 2500, rKom, r2Kom, std::uint16_t(koef), Start.addSecs(60 * minutes));
}

// "No value" as the instrument sends it: −1 kilo-ohm.
TIzmResult noValue(TIzmType kind, int minutes) {
    // R2 stays 1000 kilo-ohms and K stays 1000, so an absorption no value loses only its R1 point.
    TIzmResult r = made(kind, 1000, 1000, 1000, minutes);
    r.RkOm = -1;
    r.R = -1;
    r.RUnit = unitKOm;
    return r;
}

// A journal file of every kind over a few days, a few values off the scale.
class TrendJournal : public ::testing::Test {
protected:
    // 60 results 97 minutes apart span 5723 minutes, nearly four days. Kinds cycle every five: R
    // of 300·(i+1)² kilo-ohms, absorption, polarisation in the giga-ohms, voltage (no line), then
    // a no value. The no value alternates between R (i = 4, 14, …) and absorption (i = 9, 19, …).
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        journal::OpenOutcome outcome;
        auto j = journal::Journal::open(path(), outcome);
        ASSERT_TRUE(j);
        for (int i = 0; i < 60; ++i) {
            const int at = i * 97; // minutes: spans four days
            TIzmResult r;
            switch (i % 5) {
            case 0:
                r = made(izmR, 300 * (i + 1) * (i + 1), 0, 0, at);
                break;
            case 1:
                r = made(izmAbs, 900 + 5000 * i, 1200 + 9000 * i, 1100 + 20 * i, at);
                break;
            case 2:
                r = made(izmPol, 2000000 + 90000 * i, 2500000 + 100000 * i, 2500 - 30 * i, at);
                break;
            case 3:
                r = made(izmU, 0, 0, 0, at);
                break;
            case 4:
                r = i % 10 == 4 ? noValue(izmR, at) : noValue(izmAbs, at);
                break;
            }
            // i = 36 is an absorption (36 % 5 = 1); its zero R2 makes it the journal's only
            // breakdown.
            if (i == 36)
                r.R2 = 0; // an absorption whose R2 alone is off the scale
            results.push_back(r);
            // ids[i] is the journal id of results[i], so the tests pick rows by index.
            ids.push_back(j->append(r, {}));
        }
        // Written out so a window opening the file by its path reads all 60 rows.
        j->flush();
    }
    // The same file for the fixture's journal and for each window the tests open on it.
    QString path() const { return dir.filePath(QStringLiteral("t5170.journal.sqlite")); }

    QTemporaryDir dir;
    std::vector<TIzmResult> results;
    std::vector<qint64> ids;
};

// Points drawn on the line's series, after any thinning, not the points stored in the data.
int pointsOf(const TrendWindow& w, Line line) {
    return static_cast<int>(w.series(line)->count());
}

// Runs an external program, waits up to 30 s and returns its standard output. A timeout or
// non-zero exit is recorded as a test failure, but whatever output there is still comes back.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString() << " (poppler-utils) is needed";
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QString& pdf) {
    // "-" sends the extracted text to standard output, where run reads it.
    return run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
}

// The first page's size in points, to two decimals.
QSizeF pdfPageSize(const QString& pdf) {
    // The -bbox output marks up each page with its width and height; the first page element is
    // taken.
    const QString box =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""))
            .match(box);
    if (!m.hasMatch())
        return {};
    // Rounding to hundredths keeps float noise in the printed size from breaking the comparison;
    // with no page element the size is empty.
    const auto two = [](const QString& v) { return std::round(v.toDouble() * 100) / 100; };
    return {two(m.captured(1)), two(m.captured(2))};
}

// The labels of a category axis as the operator reads them.
QStringList shownLabels(QCategoryAxis* axis) {
    QStringList out;
    // Each label is a copy, so the axis is untouched. Any <!--…--> part is dropped and <br>
    // becomes a line break, so labels compare with plain strings holding "\n".
    for (QString l : axis->categoriesLabels())
        out << l.remove(QRegularExpression(QStringLiteral("<!--.*-->")))
                   .replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    return out;
}

// Where a point of `series` is drawn, in the view's viewport.
QPoint onScreen(const TrendWindow& w, QPointF value, QAbstractSeries* series) {
    // Chart value to chart position, then to scene, then to viewport coordinates, which is where
    // QTest sends mouse events.
    return w.chartView()->mapFromScene(
        w.chart()->mapToScene(w.chart()->mapToPosition(value, series)));
}

// The tooltip over a point: the mouse comes to it from aside.
QString hoverAt(TrendWindow& w, QPoint at) {
    QToolTip::hideText();
    // Hiding first means a tooltip left from before cannot pass as the answer. Starting 40 px up
    // and left makes the second move a real entry onto the point.
    QTest::mouseMove(w.chartView()->viewport(), at + QPoint(-40, -40));
    QTest::mouseMove(w.chartView()->viewport(), at);
    // Returns an empty string when no tooltip shows within 3 s.
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000))
        return {};
    return QToolTip::text();
}

// The chart lays itself out from posted events: done before anything is
// measured on it.
void settle() {
    // Several rounds, since handling posted events can post more.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void shot(QWidget& w, const char* name) {
    // Screenshots are taken only when the variable names a folder; otherwise nothing is written.
    const QString folder = qEnvironmentVariable("T5170_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    w.grab().save(QDir(folder).filePath(QString::fromUtf8(name)));
}

TEST_F(TrendJournal, EachLineHasTheSelectedRowsOfItsKindLessThoseOffTheScale) {
    TrendWindow w(path());
    // Every third entry from the second day on, in no order.
    std::vector<qint64> chosen;
    std::map<TIzmType, int> rows;
    int noValues = 0, breakdowns = 0;
    std::map<TIzmType, int> r1OffBy, r2OffBy;
    // Walks indices 59 down to 15, keeping those with i % 3 ≠ 1, so the ids reach the window
    // newest first.
    for (std::size_t i = ids.size(); i-- > 15;)
        if (i % 3 != 1) {
            chosen.push_back(ids[i]);
            const TIzmResult& r = results[i];
            ++rows[r.Kind];
            // A negative value counts as a no value and zero as a breakdown, both overall and in
            // the kind's R1 or R2 tally used to predict each line.
            const auto off = [&](double v, int& byKind) {
                if (v < 0)
                    ++noValues, ++byKind;
                if (v == 0)
                    ++breakdowns, ++byKind;
            };
            // Voltage has no line; only absorption and polarisation carry an R2.
            if (r.Kind != izmU)
                off(r.R, r1OffBy[r.Kind]);
            if (r.Kind == izmAbs || r.Kind == izmPol)
                off(r.R2, r2OffBy[r.Kind]);
        }
    // The selection must hold several no values and the breakdown at i = 36 for the counts below
    // to mean anything.
    ASSERT_GT(noValues, 1);
    ASSERT_EQ(breakdowns, 1);
    w.showEntries(chosen);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // Each resistance line loses exactly its off-scale rows. The K lines keep every row of their
    // kind, no-value absorptions included, since their K stays 1000.
    EXPECT_EQ(pointsOf(w, Line::R), rows[izmR] - r1OffBy[izmR]);
    EXPECT_EQ(pointsOf(w, Line::AbsR1), rows[izmAbs] - r1OffBy[izmAbs]);
    EXPECT_EQ(pointsOf(w, Line::AbsR2), rows[izmAbs] - r2OffBy[izmAbs]);
    EXPECT_EQ(pointsOf(w, Line::AbsK), rows[izmAbs]) << "K has a linear axis: all drawn";
    EXPECT_EQ(pointsOf(w, Line::PolR1), rows[izmPol] - r1OffBy[izmPol]);
    EXPECT_EQ(pointsOf(w, Line::PolR2), rows[izmPol] - r2OffBy[izmPol]);
    EXPECT_EQ(pointsOf(w, Line::PolK), rows[izmPol]);
    // One series of marks holds the breakdowns of every line.
    EXPECT_EQ(w.breakdownSeries()->count(), breakdowns);

    // The legend names the lines drawn, and only those, then the counts.
    QStringList legend;
    // Hidden markers are skipped, so a line with nothing drawn is absent from this list.
    for (QLegendMarker* m : w.chart()->legend()->markers())
        if (m->isVisible())
            legend << m->label();
    EXPECT_EQ(legend, (QStringList{"R, сопротивление", "R1 абсорбции", "R2 абсорбции",
                                   "K абсорбции", "R1 поляризации", "R2 поляризации",
                                   "K поляризации", QStringLiteral("пробой: %1").arg(breakdowns),
                                   QStringLiteral("нет значения: %1").arg(noValues)}));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("График измерений"));

    // A date range: the journal's rows of those days, the same way.
    w.showDates(Start.date().addDays(1), Start.date().addDays(1));
    // showDates replaces the selection with that day's rows from the journal. The expected R
    // points are that day's R rows with a positive R, so no values are left out.
    int dayR = 0;
    for (const TIzmResult& r : results)
        if (r.Time.date() == Start.date().addDays(1) && r.Kind == izmR && r.R > 0)
            ++dayR;
    ASSERT_GT(dayR, 0);
    EXPECT_EQ(pointsOf(w, Line::R), dayR);
    EXPECT_EQ(w.fromDate()->date(), Start.date().addDays(1));
}

TEST_F(TrendJournal, AxesHoldTheSmallestAndLargestValues) {
    TrendWindow w(path());
    w.resize(800, 500);
    w.showEntries(ids);
    // Start values that any real value replaces.
    double rMin = 1e300, rMax = 0, kMin = 1e300, kMax = -1e300;
    for (const TIzmResult& r : results) {
        if (r.Kind == izmU)
            continue;
        // Unit code 0 is scaled as kilo-ohms and 2 as giga-ohms; any other code is taken as
        // mega-ohms.
        const auto mOm = [](double v, std::uint8_t u) {
            return v * (u == 0 ? 1e-3 : u == 2 ? 1e3 : 1);
        };
        // R results have no R2, so 0.0 stands in and is skipped like every value of zero or below.
        for (double v : {mOm(r.R, r.RUnit), r.Kind == izmR ? 0.0 : mOm(r.R2, r.R2Unit)})
            if (v > 0)
                rMin = std::min(rMin, v), rMax = std::max(rMax, v);
        if (r.Kind != izmR)
            kMin = std::min(kMin, r.Koef / 1000.0), kMax = std::max(kMax, r.Koef / 1000.0);
    }
    // From kilo-ohms up to giga-ohms.
    ASSERT_LT(rMin, 1);
    ASSERT_GT(rMax, 1000);
    EXPECT_LE(w.resistanceAxis()->min(), rMin);
    EXPECT_GE(w.resistanceAxis()->max(), rMax);
    // 10.01 allows up to a decade of room beyond each extreme, plus rounding.
    EXPECT_GT(w.resistanceAxis()->min(), rMin / 10.01) << "no more than a decade beyond";
    EXPECT_LT(w.resistanceAxis()->max(), rMax * 10.01);
    EXPECT_TRUE(w.coefficientAxis()->isVisible());
    EXPECT_LE(w.coefficientAxis()->min(), kMin);
    EXPECT_GE(w.coefficientAxis()->max(), kMax);
    EXPECT_LE(w.timeAxis()->min(), results.front().Time);
    EXPECT_GE(w.timeAxis()->max(), results.back().Time);

    // A zoom narrows them, "Сбросить масштаб" brings every value back.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Zooms into a 40×40 px square at the plot's centre; the next assertion checks the time axis
    // narrowed.
    w.chart()->zoomIn(QRectF(w.chart()->plotArea().center(), QSizeF(40, 40)));
    ASSERT_GT(w.timeAxis()->min(), results.front().Time);
    QTest::mouseClick(w.resetButton(), Qt::LeftButton);
    EXPECT_LE(w.timeAxis()->min(), results.front().Time);
    EXPECT_GE(w.timeAxis()->max(), results.back().Time);
    EXPECT_LE(w.resistanceAxis()->min(), rMin);
    EXPECT_GE(w.resistanceAxis()->max(), rMax);
    // The dozen R points are too few to thin, so after the reset all of them are drawn.
    EXPECT_EQ(pointsOf(w, Line::R), static_cast<int>(w.data().points(Line::R).size()));
}

TEST_F(TrendJournal, SavedPngHasTheSizeAndAPictureAndPdfHasTheTexts) {
    TrendWindow w(path());
    w.resize(700, 450);
    w.showEntries(ids);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The chart's size before exporting, to check that exporting at another size leaves it as it
    // was.
    const QSize before = w.chart()->size().toSize();
    const QString png = dir.filePath(QStringLiteral("trend.png"));
    ASSERT_TRUE(w.saveImage(png, QSize(1024, 640)));
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    if (const QString shots = qEnvironmentVariable("T5170_SHOTS"); !shots.isEmpty())
        image.save(QDir(shots).filePath(QStringLiteral("trend-export.png")));
    EXPECT_EQ(image.size(), QSize(1024, 640));
    std::set<QRgb> colours;
    int inked = 0;
    // Every second pixel each way is sampled, counting distinct colours and pixels darker than
    // grey 200.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb c = image.pixel(x, y);
            colours.insert(c);
            inked += qGray(c) < 200;
        }
    EXPECT_GT(colours.size(), 20u) << "lines of several colours, antialiased";
    EXPECT_GT(inked, 1000) << "text, axes and lines";
    EXPECT_EQ(w.chart()->size().toSize(), before) << "the window's chart keeps its size";

    // The PDF is drawn as text and lines: its words can be read back. An
    // A4 page in landscape whatever the window's size, headed by the
    // instrument, the period and what is shown.
    const QString pdf = dir.filePath(QStringLiteral("trend.pdf"));
    // 800×500 is asked for, yet the PDF page comes out A4 landscape, 842×595 points.
    ASSERT_TRUE(w.saveImage(pdf, QSize(800, 500)));
    const QString words = pdfText(pdf);
    EXPECT_EQ(pdfPageSize(pdf), QSizeF(842, 595)) << "A4 landscape, in points";
    const QString title = w.pageTitle();
    EXPECT_TRUE(words.simplified().startsWith(title.simplified())) << title.toStdString() << "\n"
                                                                   << words.toStdString();
    // The journal entries were appended with no instrument, so only the type is named. The period
    // runs from the first result to the last, 5723 minutes later.
    EXPECT_TRUE(title.startsWith(QStringLiteral("Мегаомметр T5170; период: с 03.11.2026 08:00 по "
                                                "07.11.2026 07:23; показано: R, сопротивление; R1 "
                                                "абсорбции;")))
        << "no instrument known: its type; " << title.toStdString();
    // One breakdown (i = 36) and 12 no values (i = 4, 9, …, 59).
    EXPECT_TRUE(title.endsWith(QStringLiteral("K поляризации; пробой: 1; нет значения: 12")))
        << title.toStdString();
    for (const char* t :
         {"График измерений", "R, сопротивление", "K поляризации", "МОм", "Дата и время"})
        EXPECT_TRUE(words.contains(QString::fromUtf8(t))) << t;
    EXPECT_TRUE(words.contains(QRegularExpression(QStringLiteral("\\b\\d+,\\d+\\b"))))
        << "decimal comma on the axes: " << words.toStdString();
    // The smallest resistance, 300 kilo-ohms at i = 0, is 0.3 MOm, so the log axis goes down to
    // its 0,1 decade.
    EXPECT_TRUE(words.contains(QRegularExpression(QStringLiteral("(^|\\s)0,1(\\s|$)"))))
        << "the log axis labelled from its lowest decade: " << words.toStdString();

    // "Сохранить изображение…" with the name chosen.
    const QString chosen = dir.filePath(QStringLiteral("chosen"));
    // Stands in for asking the user. The name has no extension, and the test expects the image
    // under it with ".png" added.
    w.setSaveNameProvider([&] { return std::optional<QString>(chosen); });
    QTest::mouseClick(w.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(QImage(chosen + QStringLiteral(".png")).isNull());
}

TEST(TrendWindowThinning, ManyResultsDrawThinnedButHoverAndZoomUseTheExactOnes) {
    // 30000 R results 3 minutes apart, 5000..5899 kilo-ohms, that is 5 to 5.9 MOm.
    constexpr int Count = 30000;
    std::vector<TIzmResult> many;
    for (int i = 0; i < Count; ++i)
        many.push_back(made(izmR, 5000 + (i * 37) % 900, 0, 0, 3 * i));
    // 7 000 000 kilo-ohms is 7000 MOm, far above the rest, so thinning must keep it.
    many[12345] = made(izmR, 7000000, 0, 0, 3 * 12345); // a spike, 7 ГОм
    // An empty path means no journal behind the window; results are handed over directly.
    TrendWindow w(QString{});
    w.resize(900, 560);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.showResults(many);
    QLineSeries* line = w.series(Line::R);
    ASSERT_EQ(w.data().points(Line::R).size(), std::size_t(Count));
    // The drawn points number fewer than a quarter of the results but more than 100.
    EXPECT_LT(line->count(), Count / 4);
    EXPECT_GT(line->count(), 100);
    const double spikeX = double(many[12345].Time.toMSecsSinceEpoch());
    EXPECT_TRUE(line->points().contains(QPointF(spikeX, 7000))) << "the extreme is drawn";
    // One second past the spike still lies nearest to it. Hover searches the stored results, so a
    // thinned-out one like result 777 is found too.
    EXPECT_EQ(w.hoverTextAt(Line::R, spikeX + 1000), trend::hoverText(many[12345]));
    EXPECT_EQ(w.hoverTextAt(Line::R, double(many[777].Time.toMSecsSinceEpoch())),
              trend::hoverText(many[777]))
        << "any result, drawn or thinned out";

    // Zoomed to about a hundred results: each of them drawn as it is.
    w.timeAxis()->setRange(many[20000].Time, many[20099].Time);
    // Redrawing after the range change happens later, so the test waits for the line to become
    // short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->count() < 200; }, 5000));
    QList<QPointF> want;
    // Expected: the 100 results in view plus one beyond each edge (19999 and 20100), 102 points,
    // each y the exact value in mega-ohms.
    for (int i = 19999; i <= 20100; ++i)
        want << QPointF(double(many[i].Time.toMSecsSinceEpoch()),
                        trend::toMOm(many[i].R, many[i].RUnit));
    EXPECT_EQ(line->points(), want);
    // The arrow key pans: later results come into view, drawn as they are.
    const QDateTime before = w.timeAxis()->min();
    QTest::keyClick(w.chartView(), Qt::Key_Right);
    ASSERT_GT(w.timeAxis()->min(), before);
    // Waits for the redraw to reach past the last point of the previous view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->points().back().x() > want.back().x(); }, 5000));
    EXPECT_LT(line->count(), 200);
    for (const QPointF& p : line->points()) {
        // Maps x back to the result's index: milliseconds since the first result over 180000,
        // which is 3 minutes.
        const int i = int((p.x() - double(many[0].Time.toMSecsSinceEpoch())) / 180e3);
        ASSERT_EQ(p.y(), trend::toMOm(many[i].R, many[i].RUnit)) << i;
    }
    QTest::mouseClick(w.resetButton(), Qt::LeftButton);
    // After the reset the whole range is shown again, thinned once more.
    EXPECT_LT(line->count(), Count / 4);
    EXPECT_LE(w.timeAxis()->min(), many.front().Time);
    EXPECT_GE(w.timeAxis()->max(), many.back().Time);
}

// What the window shows in each state, on the screen and in what it saves.
class TrendStates : public ::testing::Test {
protected:
    // Shown before each test, so the chart has a real plot area and layout to measure.
    void SetUp() override {
        w.resize(900, 560);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    // A tooltip left visible would otherwise reach the next test's hoverAt.
    void TearDown() override { QToolTip::hideText(); }

    // Where a value of `line` is drawn.
    QPoint pointOf(Line line, std::size_t i) {
        // Takes the stored value, not a drawn one, so any point of the line can be located.
        const trend::Point& p = w.data().points(line).at(i);
        return onScreen(w, QPointF(p.x, p.y), w.series(line));
    }

    // No journal: every test feeds results directly.
    TrendWindow w{QString{}};
};

TEST_F(TrendStates, AnEmptyChartSaysSoUntilThereIsAResult) {
    // True only while the empty text is visible and reads exactly "Нет измерений за выбранный
    // период".
    const auto says = [&] {
        return w.emptyText()->isVisible() &&
               w.emptyText()->text() == QStringLiteral("Нет измерений за выбранный период");
    };
    EXPECT_TRUE(says()) << "a new window";
    shot(w, "trend-empty.png");
    // Within the plot, centred.
    const QRectF text = w.emptyText()->sceneBoundingRect();
    // The plot area in chart coordinates, mapped to the scene so it can be compared with the
    // text's scene rectangle.
    const QRectF plot = w.chart()->mapToScene(w.chart()->plotArea()).boundingRect();
    EXPECT_TRUE(plot.contains(text));
    // Centred horizontally to within 2 px.
    EXPECT_NEAR(text.center().x(), plot.center().x(), 2);

    w.showResults({made(izmR, 5000, 0, 0, 0)});
    EXPECT_FALSE(w.emptyText()->isVisible());
    w.showResults({});
    EXPECT_TRUE(says()) << "an empty selection";
    // Following a series with no results yet shows the empty text; its first appended result hides
    // it.
    w.followSeries({});
    EXPECT_TRUE(says()) << "a series not yet begun";
    w.appendResult(made(izmR, 5000, 0, 0, 0));
    EXPECT_FALSE(w.emptyText()->isVisible()) << "its first result";

    // Days with nothing in them: the axis spans those days.
    w.showDates(QDate(2026, 11, 4), QDate(2026, 11, 3));
    EXPECT_TRUE(says()) << "an empty period";
    // The days were given in reverse order, yet the labels start at midnight of the earlier day
    // and include midnight of the later one.
    const QStringList times = shownLabels(w.timeLabels());
    ASSERT_GE(times.size(), 3);
    EXPECT_EQ(times.front(), QStringLiteral("00:00\n03.11.2026"));
    EXPECT_TRUE(times.contains(QStringLiteral("00:00\n04.11.2026")))
        << times.join(' ').toStdString();
}

TEST_F(TrendStates, BreakdownsSitOnTheBottomEdgeAndNoValuesAreOnlyCounted) {
    // R of 0 is a breakdown. The absorption breaks at R1 while its R2 of 3000 kilo-ohms and its K
    // of 1,5 stay drawable.
    TIzmResult broken = made(izmR, 0, 0, 0, 10);
    TIzmResult brokenAbs = made(izmAbs, 0, 3000, 1500, 30);
    const std::vector<TIzmResult> results{made(izmR, 5000, 0, 0, 0), broken, noValue(izmR, 20),
                                          brokenAbs, made(izmR, 80000, 0, 0, 40)};
    w.showResults(results);
    settle();
    shot(w, "trend-breakdown.png");

    QScatterSeries* marks = w.breakdownSeries();
    // Two breakdowns: the R at minute 10 and the absorption's R1; the no value at minute 20 is
    // only counted.
    EXPECT_EQ(marks->name(), QStringLiteral("пробой: 2"));
    EXPECT_EQ(w.noValueSeries()->name(), QStringLiteral("нет значения: 1"));
    EXPECT_EQ(w.noValueSeries()->count(), 0) << "a no value is not drawn";
    EXPECT_EQ(marks->markerShape(), QScatterSeries::MarkerShapeTriangle)
        << "a mark of its own, unlike the lines' points";
    QStringList legend;
    for (QLegendMarker* m : w.chart()->legend()->markers())
        if (m->isVisible())
            legend << m->label();
    // R1 of absorption is absent because its only value is a breakdown; the polarisation lines
    // have no data.
    EXPECT_EQ(legend, (QStringList{"R, сопротивление", "R2 абсорбции", "K абсорбции", "пробой: 2",
                                   "нет значения: 1"}));

    // On the bottom edge whatever the zoom, each with its own result.
    const auto onEdge = [&](const char* when) {
        // ASSERT here returns only from the lambda; the checks after the call still run.
        ASSERT_EQ(marks->count(), 2) << when;
        const QRectF plot = w.chart()->plotArea();
        for (int i = 0; i < 2; ++i) {
            const QPointF at = w.chart()->mapToPosition(marks->at(i), marks);
            // Within 10 px above the plot's bottom edge, and inside it horizontally.
            EXPECT_LE(at.y(), plot.bottom()) << when;
            EXPECT_GT(at.y(), plot.bottom() - 10) << when;
            EXPECT_TRUE(plot.left() < at.x() && at.x() < plot.right()) << when;
        }
    };
    onEdge("shown");
    // Mark 1 must lead back to the absorption, mark 0 to the R result.
    EXPECT_EQ(hoverAt(w, onScreen(w, marks->at(1), marks)), trend::hoverText(brokenAbs));
    // Narrows the resistance axis to 2..90 MOm: 5 and 80 MOm stay in view while the marks must
    // follow the new bottom.
    w.resistanceAxis()->setRange(2, 90);
    settle();
    onEdge("zoomed");
    EXPECT_EQ(hoverAt(w, onScreen(w, marks->at(0), marks)), trend::hoverText(broken));

    // A breakdown alone still draws; no value alone draws nothing.
    w.showResults({noValue(izmR, 0), noValue(izmR, 1)});
    // With no breakdown, the marks series leaves the chart, and its legend entry goes with it.
    EXPECT_EQ(marks->chart(), nullptr) << "no breakdown: not in the legend";
    EXPECT_EQ(w.noValueSeries()->name(), QStringLiteral("нет значения: 2"));
    w.showResults({broken});
    EXPECT_EQ(marks->count(), 1);
    // The same holds for the no-value series when there is none.
    EXPECT_EQ(w.noValueSeries()->chart(), nullptr);
}

TEST_F(TrendStates, EveryPointShowsItsResultASinglePointToo) {
    // One result of each kind: lines of one point each, no segment to touch.
    const std::vector<TIzmResult> results{made(izmR, 5000, 0, 0, 0),
                                          made(izmAbs, 900, 1400, 1555, 30),
                                          made(izmPol, 40000, 90000, 2250, 60)};
    // One result of each kind gives every line exactly one point.
    w.showResults(results);
    settle();
    for (Line line : trend::AllLines) {
        ASSERT_EQ(w.data().points(line).size(), 1u) << trend::lineName(line).toStdString();
        // The point's result index leads to the result whose text the tooltip must show.
        const TIzmResult& r = w.data().results().at(std::size_t(w.data().points(line)[0].result));
        EXPECT_EQ(hoverAt(w, pointOf(line, 0)), trend::hoverText(r))
            << trend::lineName(line).toStdString();
    }
    // Away from every point: nothing.
    QTest::mouseMove(w.chartView()->viewport(),
                     w.chartView()->mapFromScene(
                         w.chart()->mapToScene(w.chart()->plotArea().topLeft() + QPointF(3, 3))));
    // Once the mouse is 3 px inside the plot's top-left corner, away from every point, the tooltip
    // must go.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}

TEST_F(TrendStates, AxesHaveRoundTicksAndKeepPointsOffTheFrame) {
    // R and K over an afternoon into the next morning, at odd seconds.
    std::vector<TIzmResult> results;
    for (int i = 0; i < 12; ++i) {
        // Even i are R results and odd i absorptions, at 370 + 83i minutes after Start: from 14:10
        // to 05:23 the next morning, 17 s off the minute.
        TIzmResult r = made(i % 2 ? izmAbs : izmR, 700 + 900 * i * i, 1000 + 1300 * i * i,
                            1130 + 37 * i, 370 + 83 * i);
        r.Time = r.Time.addSecs(17);
        results.push_back(r);
    }
    w.showResults(results);
    settle();
    shot(w, "trend-normal.png");

    // Every point at least a few pixels inside the frame.
    const QRectF inner = w.chart()->plotArea().adjusted(4, 4, -4, -4);
    // Viewport position back through the scene into chart coordinates, checked against the plot
    // area less 4 px on each side.
    for (Line line : trend::AllLines)
        for (std::size_t i = 0; i < w.data().points(line).size(); ++i)
            EXPECT_TRUE(inner.contains(
                w.chart()->mapFromScene(w.chartView()->mapToScene(pointOf(line, i)))))
                << trend::lineName(line).toStdString() << " " << i;

    // K: a step of 1, 2 or 5 and as many decimals as it has.
    const double step = w.coefficientAxis()->tickInterval();
    // Mantissa of the step, e.g. 0.2 / 10^-1 = 2; 1, 2 or 5 is accepted within 1e-9.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9)
        << step;
    EXPECT_EQ(w.coefficientAxis()->tickType(), QValueAxis::TicksDynamic);
    // The axis starts on a whole multiple of the step.
    EXPECT_NEAR(std::remainder(w.coefficientAxis()->min(), step), 0, 1e-9);
    EXPECT_GE(step, 0.1) << "K over a few tenths";
    // Decimals are -floor(log10(step)), at least 0: 0.1 gives "%.1f", 0.05 gives "%.2f" and 2
    // gives "%.0f". The 1e-9 keeps a log10(0.1) a hair under -1 from adding a decimal.
    EXPECT_EQ(w.coefficientAxis()->labelFormat(),
              QStringLiteral("%.%1f").arg(std::max(0, int(-std::floor(std::log10(step) + 1e-9)))));

    // Time: whole hours or minutes, the date under the first of each day.
    const QStringList times = shownLabels(w.timeLabels());
    ASSERT_GE(times.size(), 3) << times.join(' ').toStdString();
    QSet<QString> days;
    for (int i = 0; i < times.size(); ++i) {
        // A category's end value is its tick time in milliseconds since the epoch, read here in
        // local time.
        const qreal ms = w.timeLabels()->endValue(w.timeLabels()->categoriesLabels()[i]);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(ms));
        EXPECT_EQ(at.time().second(), 0) << times[i].toStdString();
        // Round times: whole minutes on a five-minute step.
        EXPECT_EQ(at.time().minute() % 5, 0) << times[i].toStdString();
        const QString date = at.date().toString(QStringLiteral("dd.MM.yyyy"));
        // The first label of each day carries its date under the time; later labels of that day
        // show the time only.
        EXPECT_EQ(times[i], at.time().toString(QStringLiteral("HH:mm")) +
                                (days.contains(date) ? QString() : QLatin1Char('\n') + date));
        days.insert(date);
    }
    // Results run from afternoon into the next morning, hence exactly two dates.
    EXPECT_EQ(days.size(), 2) << "an afternoon into the next morning";

    // The log axis over more than three decades: decades; zoomed under
    // three: 1-2-5 within them, never a single label.
    EXPECT_EQ(shownLabels(w.resistanceLabels()), (QStringList{"0,1", "1", "10", "100", "1000"}));
    // Resistances run from 0.7 MOm (700 kilo-ohms at i = 0) to about 158 MOm (R2 at i = 11), more
    // than three decades, so the unzoomed axis is labelled in decades.
    struct Zoom {
        double min, max;
        QStringList labels;
    };
    // Expected labels are the 1-2-5 values inside each zoom. 2.5..7.5 holds only 5 of them, so
    // every whole number is labelled instead.
    const Zoom zooms[] = {{3, 80, {"5", "10", "20", "50"}},
                          {0.15, 3.5, {"0,2", "0,5", "1", "2"}},
                          {2.5, 7.5, {"3", "4", "5", "6", "7"}}};
    for (const Zoom& z : zooms) {
        w.resistanceAxis()->setRange(z.min, z.max);
        EXPECT_EQ(shownLabels(w.resistanceLabels()), z.labels) << z.min << ".." << z.max;
        // The label axis runs in exponents of ten and follows the zoomed range exactly.
        EXPECT_DOUBLE_EQ(w.resistanceLabels()->min(), std::log10(z.min));
        EXPECT_DOUBLE_EQ(w.resistanceLabels()->max(), std::log10(z.max));
    }
    settle();
    shot(w, "trend-zoomed-log.png");
}

// The instrument named on the saved page: that of the journal's entries, or
// the one connected for a series followed live.
TEST(TrendPage, NamesTheInstrumentWhenItIsKnown) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    std::vector<qint64> known, mixed;
    {
        journal::OpenOutcome outcome;
        auto j = journal::Journal::open(path, outcome);
        ASSERT_TRUE(j);
        // Three entries from instrument А 123 at minutes 0..2; the mixed set adds one from another
        // instrument at minute 9.
        for (int i = 0; i < 3; ++i)
            known.push_back(j->append(made(izmR, 5000 + i, 0, 0, i), {QStringLiteral("А"), 123}));
        mixed = known;
        mixed.push_back(j->append(made(izmR, 7000, 0, 0, 9), {QStringLiteral("Б"), 7}));
        j->flush();
    }
    TrendWindow w(path);
    // The instrument connected for live following, named only when a series is followed.
    w.setInstrument({QStringLiteral("В"), 55});
    struct Case {
        const char* what;
        std::function<void()> show;
        QString instrument;
    };
    // The title names the model and number when all entries share one instrument. Mixed entries,
    // or results handed over directly, name the type only. A followed series names the connected
    // instrument.
    const Case cases[] = {
        {"entries of one instrument", [&] { w.showEntries(known); },
         QStringLiteral("Мегаомметр T5170 № А123; ")},
        {"entries of two", [&] { w.showEntries(mixed); }, QStringLiteral("Мегаомметр T5170; ")},
        {"results given without one", [&] { w.showResults({made(izmR, 9000, 0, 0, 0)}); },
         QStringLiteral("Мегаомметр T5170; ")},
        {"a series followed live", [&] { w.followSeries({made(izmR, 9000, 0, 0, 0)}); },
         QStringLiteral("Мегаомметр T5170 № В55; ")},
    };
    for (const Case& c : cases) {
        c.show();
        EXPECT_TRUE(w.pageTitle().startsWith(c.instrument))
            << c.what << ": " << w.pageTitle().toStdString();
    }
    w.showEntries(known);
    const QString pdf = dir.filePath(QStringLiteral("known.pdf"));
    ASSERT_TRUE(w.saveImage(pdf, QSize(640, 400)));
    // The period covers the known entries, minute 0 to minute 2.
    EXPECT_TRUE(pdfText(pdf).simplified().startsWith(
        QStringLiteral("Мегаомметр T5170 № А123; период: с 03.11.2026 08:00 по 03.11.2026 08:02; "
                       "показано: R, сопротивление")))
        << pdfText(pdf).toStdString();
    EXPECT_EQ(pdfPageSize(pdf), QSizeF(842, 595));
    if (const QString shots = qEnvironmentVariable("T5170_SHOTS"); !shots.isEmpty())
        QFile::copy(pdf, QDir(shots).filePath(QStringLiteral("trend-page.pdf")));
}

// The program against the simulator, each tick run as soon as the
// instrument has answered (as the window soak does it).
class TrendSeries : public WithInstrument {
protected:
    // Measurements take no time on the simulator; the program connects and is set to periodic
    // measuring, a set count of them one second apart.
    void SetUp() override {
        WithInstrument::SetUp();
        sim.setMeasureDurationMs(0);
        startProgram();
        ASSERT_TRUE(waitConnected());
        ui().CheckPeriod->setChecked(true);
        TFormSettings& s = *w.settings;
        s.RadioKolIzm->setChecked(true);
        s.RadioKolIzmClick();
        s.CSpinTimeInter->setValue(1);
        s.ComboTimeInt->setCurrentIndex(0); // seconds
    }
    void TearDown() override {
        // The main form is closed only when it still exists.
        if (w.main)
            main().FormClose();
        WithInstrument::TearDown();
    }

    // Runs a series of count measurements, driving its timers by hand so each tick runs as soon as
    // the simulator has answered.
    void runSeries(int count) {
        w.settings->CSpinNumIzm->setValue(count);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui().ButtonStart->isEnabled(); }, 5000));
        QTest::mouseClick(ui().ButtonStart, Qt::LeftButton);
        ASSERT_TRUE(main().Series.isRunning());
        QElapsedTimer quiet;
        quiet.start();
        quint64 seen = sim.pollsAnswered(), answeredAtTick = 0;
        while (main().Series.isRunning()) {
            // Waits at most 5 ms for events, so the loop keeps checking.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            // Runs the period timer's handler at once instead of waiting out its interval.
            if (main().Series.timerPeriod().isActive())
                main().Series.TimerPeriodTimer();
            // Once everything sent has left the channel and an answer has come since the last
            // read, the loop gives it 25 ms, runs the read handler and restarts the read timer.
            if (main().session().channel().queuedBytes() == 0 &&
                sim.pollsAnswered() != answeredAtTick) {
                QTest::qWait(25);
                // Recorded before reading, so the same answer does not trigger a second read.
                answeredAtTick = sim.pollsAnswered();
                main().session().ReadTimerTimer();
                main().session().ReadTimer->start();
            }
            // Any new answer restarts the quiet timer; 10 s without one fails the test as a stall.
            if (sim.pollsAnswered() != seen) {
                seen = sim.pollsAnswered();
                quiet.restart();
            }
            ASSERT_LT(quiet.elapsed(), 10000) << "the series stalled";
        }
    }

    TrendWindow& trendWindow() {
        // Records a failure when the trend link holds no window.
        EXPECT_TRUE(w.trend->window());
        return *w.trend->window();
    }

    void shot(const char* name) {
        const QString folder = qEnvironmentVariable("T5170_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        // Layout is settled before the grab, so the picture shows the final chart.
        settle();
        trendWindow().grab().save(QDir(folder).filePath(QString::fromUtf8(name)));
    }
};

TEST_F(TrendSeries, EachResultOfASeriesAppearsInTheTickThatDecodedIt) {
    ui().RadIzmR->setChecked(true);
    // "График…" comes after the journal's own item.
    const QList<QAction*> items = ui().MenuJournal->actions();
    // The journal menu must have exactly two actions: the journal itself, then the trend.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], ui().JournalShow);
    EXPECT_EQ(items[1]->text(), QStringLiteral("График…"));
    items[1]->trigger();
    TrendWindow& tw = trendWindow();
    EXPECT_TRUE(tw.isVisible());
    QLineSeries* line = tw.series(Line::R);

    std::vector<TIzmResult> got;
    std::vector<int> pointsAtStep;
    std::vector<QString> hoverAtStep;
    std::unique_ptr<QSignalSpy> replaced;
    const auto conn =
        QObject::connect(&main(), &TFormMain::seriesStep, [&](const TIzmResult& r, int step) {
            // Steps are numbered from 1, in order.
            EXPECT_EQ(step, int(got.size()) + 1);
            got.push_back(r);
            // When the step is signalled the window must already hold this result: drawn R points
            // plus no values plus breakdowns equal the step.
            pointsAtStep.push_back(int(line->count()) + tw.data().noValues() +
                                   int(tw.data().breakdowns().size()));
            // Hovering at the result's own time records the text shown at that step.
            hoverAtStep.push_back(tw.hoverTextAt(Line::R, double(r.Time.toMSecsSinceEpoch())));
        });
    const auto guard = qScopeGuard([&] { QObject::disconnect(conn); });
    // No rebuild once the series runs: points are only appended.
    QObject::connect(&main(), &TFormMain::seriesStarted, [&] {
        // The spy is created only when the series starts, so setting up the window does not count;
        // later replacements of the points must stay at zero.
        replaced = std::make_unique<QSignalSpy>(line, &QXYSeries::pointsReplaced);
    });
    runSeries(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(pointsAtStep, (std::vector<int>{1, 2, 3, 4, 5}));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(hoverAtStep[i], trend::hoverText(got[i])) << i;
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->count(), 0);
    // The same series object is used throughout; only points are appended to it.
    EXPECT_EQ(tw.series(Line::R), line);
    EXPECT_EQ(tw.data().results(), got);
    EXPECT_LE(tw.timeAxis()->min(), got.front().Time);
    EXPECT_GE(tw.timeAxis()->max(), got.back().Time);

    // Opened again afterwards: the same series, now read back whole.
    tw.showResults({});
    // Cleared, then reopened from the menu: the window reads the finished series back whole.
    ui().TrendShow->trigger();
    EXPECT_EQ(tw.data().results(), got);
}

TEST_F(TrendSeries, ADryingCurveThenAnAbsorptionSeriesWithK) {
    ui().RadIzmR->setChecked(true);
    ui().TrendShow->trigger();
    TrendWindow& tw = trendWindow();
    tw.resize(1000, 620);
    // Drying out: from 400 kilo-ohms up to 12 giga-ohms over 20 readings.
    constexpr int Readings = 20;
    const auto drying = [](int i) {
        // 400·30000^(i/19) kilo-ohms rises geometrically: i = 0 gives 400 (0.4 MOm), i = 19 gives
        // 12 000 000 (12000 MOm), truncated to qint32.
        return qint32(400 * std::pow(30000.0, double(i) / (Readings - 1)));
    };
    int next = 0;
    // The first reading is set before the start; each step sets the next one, held at the last
    // reading.
    sim.setNextResult({2500, drying(next++), 0, 0});
    const auto conn =
        QObject::connect(&main(), &TFormMain::seriesStep, [&](const TIzmResult&, int) {
            sim.setNextResult({2500, drying(std::min(next++, Readings - 1)), 0, 0});
        });
    runSeries(Readings);
    QObject::disconnect(conn);
    const auto& pts = tw.data().points(Line::R);
    ASSERT_EQ(pts.size(), std::size_t(Readings));
    for (std::size_t i = 1; i < pts.size(); ++i)
        EXPECT_GT(pts[i].y, pts[i - 1].y) << i;
    EXPECT_NEAR(pts.front().y, 0.4, 1e-9);
    // 11000 rather than 12000 leaves room for the rounding of pow and the truncating cast.
    EXPECT_GE(pts.back().y, 11000);
    EXPECT_LE(tw.resistanceAxis()->min(), 0.4);
    EXPECT_GE(tw.resistanceAxis()->max(), pts.back().y);
    QStringList legend;
    for (QLegendMarker* m : tw.chart()->legend()->markers())
        if (m->isVisible())
            legend << m->label();
    EXPECT_EQ(legend, QStringList{QStringLiteral("R, сопротивление")}) << "only the lines drawn";
    // Only R lines are drawn, so the K axis is hidden.
    EXPECT_FALSE(tw.coefficientAxis()->isVisible());
    shot("trend-drying.png");

    tw.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tw));

    // Hovering a point: its date, time and values in a tooltip.
    const trend::Point& p = pts[12];
    // A point mid-curve; the mouse arrives 3 px from its left.
    const QPoint at = tw.chartView()->mapFromScene(
        tw.chart()->mapToScene(tw.chart()->mapToPosition(QPointF(p.x, p.y), tw.series(Line::R))));
    QTest::mouseMove(tw.chartView()->viewport(), at + QPoint(-3, 0));
    QTest::mouseMove(tw.chartView()->viewport(), at);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text(), trend::hoverText(tw.data().resultOf(p)));
    if (const QString folder = qEnvironmentVariable("T5170_SHOTS"); !folder.isEmpty()) {
        // Only for the screenshot, so the tooltip is painted before the screen is grabbed.
        QTest::qWait(300); // the tooltip and the window drawn on the screen
        const QRect g = tw.geometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
            .save(QDir(folder).filePath(QStringLiteral("trend-hover.png")));
    }
    QToolTip::hideText();

    // A new series replaces the old one in the window that follows them.
    ui().RadIzmAbs->setChecked(true);
    // R2 is sent as R1·K/1000, so 800 kilo-ohms with K 1100 gives 880 kilo-ohms; K is in
    // thousandths.
    const qint32 r1[] = {800, 1500, 3000, 5200, 9000};
    const quint16 k[] = {1100, 1250, 1400, 1500, 1600};
    int n = 0;
    sim.setNextResult({2500, r1[0], r1[0] * k[0] / 1000, k[0]});
    const auto conn2 =
        QObject::connect(&main(), &TFormMain::seriesStep, [&](const TIzmResult&, int) {
            // n moves to the next reading and stays at the last, index 4.
            n = std::min(n + 1, 4);
            sim.setNextResult({2500, r1[n], r1[n] * k[n] / 1000, k[n]});
        });
    runSeries(5);
    QObject::disconnect(conn2);
    // The absorption series replaced the drying curve, so R has no points left.
    EXPECT_TRUE(tw.data().points(Line::R).empty());
    ASSERT_EQ(tw.data().points(Line::AbsK).size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(tw.data().points(Line::AbsK)[i].y, k[i] / 1000.0);
    EXPECT_TRUE(tw.coefficientAxis()->isVisible());
    EXPECT_LE(tw.coefficientAxis()->min(), 1.1);
    EXPECT_GE(tw.coefficientAxis()->max(), 1.6);
    shot("trend-absorption.png");

    // The journal window's "График" for the drying curve's rows.
    w.journal->journal()->flush();
    // The journal was flushed just before, so its window reads every row.
    ui().JournalShow->trigger();
    journal::JournalWindow* jw = w.journal->window();
    ASSERT_TRUE(jw);
    // Filtered to R results: the 20 drying readings, without the absorption ones.
    jw->kindBox()->setCurrentIndex(jw->kindBox()->findData(int(izmR)));
    jw->applyFilter();
    // The window reads the journal on a thread of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !jw->model().busy(); }, 10000));
    // The journal window reads on its own thread, so the test waits for it to finish before
    // counting rows.
    ASSERT_EQ(jw->model().rowCount(), Readings);
    jw->table()->selectAll();
    ASSERT_TRUE(jw->trendButton()->isEnabled());
    QTest::mouseClick(jw->trendButton(), Qt::LeftButton);
    // Showing journal rows ends following the live series; the window now holds the 20 drying
    // readings only.
    EXPECT_FALSE(tw.isLive());
    EXPECT_EQ(tw.data().points(Line::R).size(), std::size_t(Readings));
    EXPECT_TRUE(tw.data().points(Line::AbsK).empty());
}

} // namespace
} // namespace t5170::testing
