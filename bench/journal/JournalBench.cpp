// The measurement journal's figures (printed, never pass/fail):
//  - the main window against the simulator with the journal on and off:
//    the event loop's stalls while measurements come in, and the latency
//    from a result's 0x5E to its commit (p50, p99);
//  - a journal of 1,000,000 results: writing it, opening the journal window
//    on it, a page deep down, each filter and a sort.
//
//   build/bench/bench_journal [RESULTS]     (default 1,000,000)
//
// The simulator runs as its own process (build/bin/t5170-sim).

#include "MainControls.h"
#include "core/Texts.h"
#include "journal/Journal.h"
#include "journal/ui/JournalWindow.h"
#include "link/ResultRecords.h"
#include "shell/Conpc.h"
#include "shell/JournalRecorder.h"
#include "shell/Messages.h"
#include "shell/Startup.h"

#include "Heartbeat.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

using t5170::testing::MainControls;

namespace {

using namespace t5170;
using t5170::bench::Heartbeat;
using t5170::bench::spin;
using t5170::bench::waitUntil;

// Prints one tab-separated line: the word "figure", then what was measured, the goal and the
// measured value. The flush after each line lets a reader of a pipe see each figure as soon as it
// is printed.
void figure(const QString& what, const QString& goal, const QString& measured) {
    std::printf("figure\t%s\t%s\t%s\n", qPrintable(what), qPrintable(goal), qPrintable(measured));
    std::fflush(stdout);
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. The index is
// truncated, not rounded: with 30 samples, p = 0.99 picks index 28 (the second largest) and p =
// 0.5 picks index 14. Empty input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Formats with two decimals, so 3.14159 becomes "3.14 ms".
QString ms(double v) {
    return QStringLiteral("%1 ms").arg(v, 0, 'f', 2);
}

// Measurements one after the other; the stalls of the event loop meanwhile.
bool measure(TFormMain& m, int count, Heartbeat& beat) {
    // The heartbeat starts before the first click, so stalls around every start and every result
    // are counted.
    beat.start();
    for (int i = 0; i < count; ++i) {
        // Waits up to 10 s for Start to be enabled, meaning the previous measurement is over,
        // before clicking again.
        if (!waitUntil([&] { return MainControls(m).ButtonStart->isEnabled(); }, 10000))
            return false;
        m.ButtonStartClick();
        // Waiting for Start to turn disabled confirms that this measurement began. Without it, the
        // next loop could still see the button enabled and click twice for one measurement.
        if (!waitUntil([&] { return !MainControls(m).ButtonStart->isEnabled(); }, 1000))
            return false;
    }
    // Waits for the last measurement of the series to end.
    const bool done = waitUntil([&] { return MainControls(m).ButtonStart->isEnabled(); }, 10000);
    // Spins for 300 ms before stopping the heartbeat, so work that follows the last result still
    // falls inside the watched span.
    spin(300);
    beat.stop();
    return done;
}

// The simulator measures in 100 ms and creates `link`. Its appearance within 5 s is taken as the
// sign that it is ready.
int windowFigures(const QString& simPath, QTemporaryDir& dir) {
    const QString link = dir.filePath(QStringLiteral("instrument"));
    QProcess sim;
    sim.setProgram(simPath);
    sim.setArguments(
        {QStringLiteral("--link"), link, QStringLiteral("--measure-ms"), QStringLiteral("100")});
    sim.start();
    if (!sim.waitForStarted() || !waitUntil([&] { return QFile::exists(link); }, 5000)) {
        std::fprintf(stderr, "bench_journal: cannot start %s\n", qPrintable(simPath));
        return 1;
    }
    // Written inside a block so the QFile is closed before createWindows reads the INI. IzmR and
    // AutoAdd are both set to 1, and the port is the simulator's link.
    const QString ini = dir.filePath(QStringLiteral("t5170.INI"));
    {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("[Main]\nIzmR=1\nAutoAdd=1\n[Connection]\nComPort=" + link.toUtf8() + "\n");
    }
    ProgramWindows w = createWindows(ini);
    TFormMain& m = *w.main;
    m.show();
    // Connected means both the session flag and a non-empty status panel 3, waited for up to 5 s.
    if (!waitUntil([&] { return m.session().DeviceConnected && !m.panelText(3).isEmpty(); },
                   5000)) {
        std::fprintf(stderr, "bench_journal: the instrument did not connect\n");
        return 1;
    }
    // Opens a report, so each result has a sheet to go to while the journal is on.
    m.report().CreateReport();
    journal::Journal* j = w.journal->journal();
    if (!j)
        return 1;

    // 0x5E to commit: from resultCompleted (the decoder's pass, after the
    // journal queued the entry and its row) to the writer's commit of both.
    std::deque<std::pair<qint64, qint64>> waiting; // write, ns at 0x5E
    // Each entry pairs the journal's queued sequence number at result time with the clock in
    // nanoseconds; entries stay in arrival order.
    std::vector<double> latency;
    QElapsedTimer clock;
    clock.start();
    // The lambda is connected with j as its context, so this connection lasts only as long as j
    // does.
    QObject::connect(&m, &TFormMain::resultCompleted, j,
                     [&] { waiting.emplace_back(j->queued(), clock.nsecsElapsed()); });
    // One commit can cover a batch, so every waiting entry up to `seq` is settled. With entries 5,
    // 6 and 7 waiting and committed(6), two latencies are recorded and 7 keeps waiting.
    QObject::connect(j, &journal::Journal::committed, [&](qint64 seq) {
        // Queued signals arrive late by the event loop's own delay; the
        // writer's commit time is taken as the signal's arrival.
        while (!waiting.empty() && waiting.front().first <= seq) {
            latency.push_back(double(clock.nsecsElapsed() - waiting.front().second) / 1e6);
            waiting.pop_front();
        }
    });
    // The same count is used for the run with the journal and the run without it, so their stall
    // figures compare like with like.
    const int count = 30;
    Heartbeat warm, on, off;
    // The first measurements lay out labels and the report's sheets for the
    // first time, journal or not.
    if (!measure(m, 3, warm))
        return 1;
    // Drops the latencies from the three warm-up measurements.
    latency.clear();
    if (!measure(m, count, on))
        return 1;
    // The label carries how many latencies were actually gathered. It can be below 30 if some
    // commits had not arrived yet.
    figure(QStringLiteral("Journal: 0x5E to commit, p50 (%1 results)").arg(latency.size()),
           QStringLiteral("< 100 ms"), ms(percentile(latency, 0.5)));
    figure(QStringLiteral("Journal: 0x5E to commit, p99"), QStringLiteral("< 100 ms"),
           ms(percentile(latency, 0.99)));
    figure(QStringLiteral("Journal: 0x5E to commit, max"), QStringLiteral("< 100 ms"),
           ms(latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end())));
    figure(QStringLiteral("Journal on: event-loop stall during %1 measurements, max").arg(count),
           QStringLiteral("< 20 ms, as with it off"), ms(on.maxGap()));
    figure(QStringLiteral("Journal on: event-loop stall, p99"), QStringLiteral("—"),
           ms(on.percentile(0.99)));

    // The same window then measures with the journal gone; only this difference separates the "on"
    // and "off" figures.
    w.journal.reset(); // the program without a journal
    if (!measure(m, count, off))
        return 1;
    figure(QStringLiteral("Journal off: event-loop stall during %1 measurements, max").arg(count),
           QStringLiteral("< 20 ms"), ms(off.maxGap()));
    figure(QStringLiteral("Journal off: event-loop stall, p99"), QStringLiteral("—"),
           ms(off.percentile(0.99)));

    // close() then finds the report marked as saved.
    m.report().IsSaved = true;
    m.close();
    // The windows are destroyed before the simulator is terminated, which is given up to 3 s to
    // exit.
    w = {};
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}

// Kind is 0 to 3 and volts run from 100 to 2500 in steps of 100; for example, bounded(25) = 24
// gives 2500. Both resistances are below 3,000,000, and the last value is below 3000.
TIzmResult sample(QRandomGenerator& rnd, const QDateTime& at) {
    const auto kind = static_cast<TIzmType>(rnd.bounded(4));
    const auto volts = std::uint16_t(100 * (1 + rnd.bounded(25)));
    const std::int32_t kOm = rnd.bounded(3000000);
    const std::int32_t kOm2 = rnd.bounded(3000000);
    return makeResult(kind, volts, kOm, kOm2, std::uint16_t(rnd.bounded(3000)), at);
}

// A copy of the journal at `from` as the first schema kept it (every value
// stored whatever the kind), to time bringing it up to date.
bool firstSchemaCopy(const QString& from, const QString& to) {
    // Works on a copy, so the journal at `from` stays as written for the figures after this one.
    if (!QFile::copy(from, to))
        return false;
    const QString name = QStringLiteral("bench-first-schema");
    bool ok = true;
    {
        // Uses a named connection, kept in its own block. The database and query objects must be
        // gone before removeDatabase, as Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(to);
        QSqlQuery q(db);
        // `ok` chains the statements: after the first failure, the && skips every later one and
        // false is returned. COALESCE turns nulls into 0 because v1 declares those columns NOT
        // NULL. user_version = 1 marks the copy as the first schema.
        ok = db.open();
        for (const char* sql :
             {"CREATE TABLE v1(id INTEGER PRIMARY KEY, ts INTEGER NOT NULL, kind INTEGER NOT NULL,"
              " u INTEGER NOT NULL, r REAL NOT NULL, r_unit INTEGER NOT NULL,"
              " r_kom INTEGER NOT NULL, r2 REAL NOT NULL, r2_unit INTEGER NOT NULL,"
              " r2_kom INTEGER NOT NULL, koef INTEGER NOT NULL,"
              " serial_letter TEXT NOT NULL DEFAULT '', serial_number INTEGER,"
              " series_id INTEGER, series_index INTEGER, report_id INTEGER,"
              " report_name TEXT NOT NULL DEFAULT '', report_sheet INTEGER, report_row INTEGER)",
              "INSERT INTO v1 SELECT id, ts, kind, u, COALESCE(r, 0), COALESCE(r_unit, 0),"
              " COALESCE(r_kom, 0), COALESCE(r2, 0), COALESCE(r2_unit, 0), COALESCE(r2_kom, 0),"
              " COALESCE(koef, 0), serial_letter, serial_number, series_id, series_index,"
              " report_id, report_name, report_sheet, report_row FROM entries",
              "DROP TABLE entries", "ALTER TABLE v1 RENAME TO entries",
              "CREATE INDEX entries_ts ON entries(ts, id)",
              "CREATE INDEX entries_kind_ts ON entries(kind, ts, id)",
              "DROP INDEX report_log_entry", "PRAGMA user_version = 1", "VACUUM"})
            ok = ok && q.exec(QLatin1String(sql));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

int largeFigures(QTemporaryDir& dir, int results) {
    const QString path = dir.filePath(QStringLiteral("big.journal.sqlite"));
    QElapsedTimer t;
    {
        journal::OpenOutcome outcome;
        auto j = journal::Journal::open(path, outcome);
        if (!j)
            return 1;
        // A fixed seed makes every run write the same journal.
        QRandomGenerator rnd(13);
        // Three years of results, one every 90 seconds or so.
        const QDateTime first(QDate(2024, 1, 1), QTime(8, 0));
        // The one report that every tenth entry is placed in.
        const qint64 report = j->reportBegan(journal::ReportEvent::Created);
        t.start();
        for (int i = 0; i < results; ++i) {
            // The instrument letter cycles over five letters from А, and the number is 1000 +
            // i/50000. For example, i = 250,001 gives Б1005, which the instrument filter below
            // searches for.
            const qint64 id = j->append(sample(rnd, first.addSecs(qint64(i) * 90)),
                                        {QString(QChar(u'А' + i % 5)), 1000 + (i / 50000)});
            // Every tenth entry goes to row 2 + i/10 of the file "цех N.xls", where N = i/20000.
            // So "цех 3.xls" covers the placements of entries 60,000 to 79,999.
            if (i % 10 == 0)
                j->placed(id, report, izmR, 2 + i / 10,
                          QStringLiteral("цех %1.xls").arg(i / 20000));
            // Every 20,000 appends, waits up to 60 s for the queue to fall below 40,000, which
            // keeps the backlog bounded.
            if (i % 20000 == 0)
                waitUntil([&] { return j->pending() < 40000; }, 60000);
        }
        // Flushes inside the block, so the timing, read after the block, includes the final
        // commits and the journal's destruction.
        j->flush();
    }
    figure(QStringLiteral("Journal: writing %1 results (each a queued write, committed in "
                          "batches)")
               .arg(results),
           QStringLiteral("—"),
           QStringLiteral("%1 s, %2 MB")
               .arg(double(t.elapsed()) / 1000.0, 0, 'f', 1)
               .arg(double(QFileInfo(path).size()) / 1e6, 0, 'f', 0));

    {
        // At start-up, before the main window is shown: the whole file is
        // checked for damage.
        t.restart();
        // This open is timed on its own, after the writing journal above has been destroyed.
        journal::OpenOutcome outcome;
        auto j = journal::Journal::open(path, outcome);
        figure(QStringLiteral("Journal: opening it at start-up, %1 results (checked, WAL, "
                              "recovery looked for)")
                   .arg(results),
               QStringLiteral("< 2 s"), ms(double(t.nsecsElapsed()) / 1e6));
    }

    {
        // Once, at the first start of a program with a newer schema.
        const QString older = dir.filePath(QStringLiteral("first-schema.journal.sqlite"));
        // If the copy fails, the figure is skipped; the copy is removed either way.
        if (firstSchemaCopy(path, older)) {
            t.restart();
            journal::OpenOutcome outcome;
            auto j = journal::Journal::open(older, outcome);
            figure(QStringLiteral("Journal: a first-schema journal of %1 results brought up to "
                                  "date at start-up")
                       .arg(results),
                   QStringLiteral("—"), j ? ms(double(t.nsecsElapsed()) / 1e6) : outcome.message());
        }
        QFile::remove(older);
    }

    t.restart();
    // Passes the t5170.INI that windowFigures wrote in the same directory.
    journal::JournalWindow window(path, dir.filePath(QStringLiteral("t5170.INI")));
    window.show();
    journal::JournalModel& model = window.model();
    // Waits up to 10 s for the first page of rows.
    waitUntil([&] { return window.isVisible() && model.rowCount() > 0; }, 10000);
    figure(QStringLiteral("Journal window opened on %1 results (first page shown)").arg(results),
           QStringLiteral("< 200 ms"), ms(double(t.nsecsElapsed()) / 1e6));

    // A query runs on the model's reader thread: from the request to the rows
    // shown, and the longest stall of the window meanwhile.
    const auto timed = [&](const QString& what, const QString& goal, const auto& step) {
        // Each query gets its own heartbeat, reset at start, so a figure shows only its own
        // stalls. It is done when the model is no longer busy, waited for up to 60 s.
        Heartbeat beat;
        beat.start();
        QElapsedTimer s;
        s.start();
        step();
        waitUntil([&] { return !model.busy(); }, 60000);
        const double took = double(s.nsecsElapsed()) / 1e6;
        beat.stop();
        figure(what, goal,
               ms(took) + QStringLiteral(", %1 rows shown, window stalled at most %2")
                              .arg(model.rowCount())
                              .arg(ms(beat.maxGap())));
    };
    // An empty index asks for the next page at the top level.
    timed(QStringLiteral("Journal window: scrolling, the next page"), QStringLiteral("< 50 ms"),
          [&] { model.fetchMore({}); });
    {
        // A reader of its own, bypassing the model. With the default count, the offset is 500,000.
        journal::Reader reader(path);
        QElapsedTimer s;
        s.start();
        const auto page = reader.page({}, {}, results / 2, journal::JournalModel::PageSize);
        figure(QStringLiteral("Journal: a page half-way down (offset %1)").arg(results / 2),
               QStringLiteral("—"), ms(double(s.nsecsElapsed()) / 1e6));
    }
    journal::Filter f;
    f.kind = izmAbs;
    timed(QStringLiteral("Journal window: filter by kind"), QStringLiteral("< 200 ms"),
          [&] { model.setFilter(f); });
    // Clearing first keeps the previous kind from narrowing this filter.
    f = {};
    f.from = QDate(2025, 3, 1);
    f.to = QDate(2025, 3, 1);
    timed(QStringLiteral("Journal window: filter by one day"), QStringLiteral("< 200 ms"),
          [&] { model.setFilter(f); });
    // from and to change here and a kind is added, so the result is one year of one kind.
    f.from = QDate(2025, 1, 1);
    f.to = QDate(2025, 12, 31);
    f.kind = izmPol;
    timed(QStringLiteral("Journal window: filter by a year and a kind"), QStringLiteral("< 200 ms"),
          [&] { model.setFilter(f); });
    f = {};
    f.text = QStringLiteral("Б1005");
    timed(QStringLiteral("Journal window: filter by instrument"),
          QStringLiteral("< 1000 ms, the window never stalled 20 ms"), [&] { model.setFilter(f); });
    f = {};
    // The report names are written in lower case, so this text tests matching across case.
    f.text = QStringLiteral("ЦЕХ 3.XLS");
    timed(QStringLiteral("Journal window: filter by a report name in the other case"),
          QStringLiteral("< 1000 ms, the window never stalled 20 ms"), [&] { model.setFilter(f); });
    f = {};
    // A text that no entry has makes the search go through every row.
    f.text = QStringLiteral("нет такого");
    timed(QStringLiteral("Journal window: filter by a text no entry has (a full scan)"),
          QStringLiteral("< 1000 ms, the window never stalled 20 ms"), [&] { model.setFilter(f); });
    f = {};
    timed(QStringLiteral("Journal window: all again"), QStringLiteral("< 200 ms"),
          [&] { model.setFilter(f); });
    // Each sort runs on the unfiltered model left by the previous step.
    for (journal::Column c : {journal::Column::U, journal::Column::R, journal::Column::Kind,
                              journal::Column::Device, journal::Column::Report})
        timed(QStringLiteral("Journal window: sort by %1").arg(journal::columnTitle(c)),
              QStringLiteral("< 200 ms"), [&] { model.sort(int(c), Qt::AscendingOrder); });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Switches to offscreen only when neither a platform nor a display is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("T5170"));
    // Error boxes are printed to stderr along with their caption and text.
    setErrorBoxHandler([](QWidget*, const QString& caption, const QString& text) {
        std::fprintf(stderr, "error box: %s: %s\n", qPrintable(caption), qPrintable(text));
    });
    const QStringList args = QApplication::arguments();
    // A non-numeric argument converts to 0 results.
    const int results = args.size() > 1 ? args[1].toInt() : 1000000;
    QTemporaryDir dir;
    // The simulator is looked for in ../bin, next to this executable's directory.
    const QString binDir =
        QFileInfo(QApplication::applicationDirPath() + "/../bin").absoluteFilePath();
    // Any failure in the window figures ends the run before the large journal is written.
    if (const int rc = windowFigures(QDir(binDir).filePath(QStringLiteral("t5170-sim")), dir))
        return rc;
    return largeFigures(dir, results);
}
