// t5170-measure run as a child process against the simulator on a pty, which
// runs in this process's event loop meanwhile.

#include "PtySimulator.h"
#include "RussianText.h"
#include "Wait.h"
#include "journal/JournalQuery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace {

using t5170::sim::PtySimulator;
using t5170::sim::Result;
using t5170::testing::latinWords;
using t5170::testing::waitFor;

// Keeps standard output twice: `bytes` raw, because decoding drops a leading byte-order mark, and
// `out` decoded. `lines()` skips empty parts, so the final newline adds no line.
struct Measured {
    int exitCode = -1; // -1: crashed, or still running when given up on
    QByteArray bytes;  // standard output as written
    // Filled only once the tool has ended on its own. After a timeout, `out` and `err` stay empty
    // and `bytes` holds what arrived before the kill.
    QString out;
    QString err;
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Runs the tool, the event loop turning meanwhile. `watch` sees the process
// once it has been started (no output yet), then its standard output so far
// each time more arrives.
Measured measure(const QStringList& args,
                 const std::function<void(QProcess&, const QByteArray&)>& watch = {}) {
    QProcess p;
    Measured m;
    // Reads output as it arrives so that `watch` can react mid-run, for example to send a signal
    // after the first result. The connection's context is `p`, so it ends with `p` and never
    // outlives the captured locals.
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &p, [&] {
        m.bytes += p.readAllStandardOutput();
        if (watch)
            watch(p, m.bytes);
    });
    // `T5170_BIN_DIR` is a string macro that the compiler pastes onto the literal, so the path is
    // fixed at build time.
    p.start(QStringLiteral(T5170_BIN_DIR "/t5170-measure"), args);
    if (watch)
        watch(p, m.bytes);
    // A hung tool fails the test instead of hanging it.
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 120000)) {
        // The kill is followed by a wait so the child is reaped before `p` is destroyed. The early
        // return leaves `exitCode` at -1, which fails any expected code.
        p.kill();
        p.waitForFinished();
        return m;
    }
    // Picks up output written after the last readyRead signal was handled, such as a final line
    // that came just before exit.
    m.bytes += p.readAllStandardOutput();
    // The signal test expects 130 and 143. A tool that dies from the signal instead of handling it
    // and exiting shows up here as a crash, -1.
    m.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    m.out = QString::fromUtf8(m.bytes);
    m.err = QString::fromUtf8(p.readAllStandardError());
    return m;
}

// Only to a child still running: pid 0 would be this test's own group.
void sendSignal(QProcess& p, int signal) {
    // The state check also stops a signal from going out after the child has exited.
    if (p.state() == QProcess::Running && p.processId() > 0)
        ::kill(static_cast<pid_t>(p.processId()), signal);
}

// A fast instrument that introduces itself as "Б4321".
std::unique_ptr<PtySimulator> instrument() {
    // A 50 ms measurement keeps every series short. Letter and serial number together make the
    // device name "Б4321" that the outputs show.
    auto sim = std::make_unique<PtySimulator>();
    sim->setMeasureDurationMs(50);
    sim->setLetter(0xC1); // Windows-1251 "Б"
    sim->setSerialNumber(4321);
    // Uses EXPECT, not ASSERT: gtest's fatal assertions only work in functions returning void, so
    // a failed start is recorded and the test goes on.
    EXPECT_TRUE(sim->start());
    return sim;
}

// Start codes the instrument received: 0x57 + kind.
int startsReceived(const PtySimulator& sim) {
    // Counts each received byte that falls in 0x57..0x5A, one per kind. The comparison adds 0 or
    // 1.
    int n = 0;
    for (const auto& e : sim.received())
        n += e.byte >= 0x57 && e.byte <= 0x5A;
    return n;
}

// Day, month, hour, minute and second may have one or two digits, so the pattern does not depend
// on zero padding in the text format.
const QString DateTime = QStringLiteral(R"(\d{1,2}\.\d{1,2}\.\d{4} \d{1,2}:\d{1,2}:\d{1,2})");
const QString IsoTime = QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
// A regular expression, not plain text: the header line with its CRLF, then the first row's date
// and time as patterns. Backslashes are doubled because this is not a raw string.
const QString CsvStart = QStringLiteral("Дата;Время;Измерение;U, Вольт;R, МОм;R2, МОм;K;"
                                        "Прибор;Отчет\r\n\\d\\d\\.\\d\\d\\.\\d{4};\\d\\d:\\d\\d:"
                                        "\\d\\d;");

} // namespace

TEST(MeasureTool, PrintsTheResultInEachFormat) {
    struct Case {
        const char* format;
        const char* kind;
        Result sent;
        QString pattern; // the whole standard output
    };
    // Worked values, with fields in the order U, R, R2, K and resistances in kilo-ohms. Text: 1234
    // is shown as "1,23 МОм", 999 stays "999 КОм", 2000001 becomes "2,00 ГОм", and K 2002 becomes
    // "2,002". CSV: 1234 becomes "1,234". JSON: 266304 becomes 266.304, -1 becomes null, 999990
    // becomes 999.99, and K 3000 becomes 3.
    const Case cases[] = {
        // The main window's labels; its R label's leading blank dropped.
        {"text",
         "r",
         {1000, 1234, 0, 0},
         DateTime + QStringLiteral("; Измерение сопротивления; U = 1000 Вольт; R = 1,23 МОм\n")},
        {"text",
         "a",
         {500, 999, 2000001, 2002},
         DateTime + QStringLiteral("; Измерение Абсорбции; U = 500 Вольт; R = 999 КОм; "
                                   "R2 = 2,00 ГОм; K = 2,002\n")},
        {"text",
         "u",
         {230, 0, 0, 0},
         DateTime + QStringLiteral("; Измерение напряжения; U = 230 Вольт\n")},
        // The journal's CSV: its header once, exact mega-ohms, K to three places.
        {"csv",
         "p",
         {1000, 1234, 2468, 2000},
         CsvStart + QStringLiteral("Измерение поляризации;1000;1,234;2,468;2,000;Б4321;\r\n")},
        {"csv",
         "u",
         {230, 0, 0, 0},
         CsvStart + QStringLiteral("Измерение напряжения;230;;;;Б4321;\r\n")},
        // Numbers as numbers; "no value" is null, what the kind lacks is left out.
        {"json",
         "a",
         {1000, 266304, -1, 0},
         QStringLiteral(R"(\{"K":0,"R2_MOhm":null,"R_MOhm":266.304,"device":"Б4321","kind":"a",)"
                        R"("time":")") +
             IsoTime + QStringLiteral(R"(","voltage_V":1000\}\n)")},
        // Every digit the instrument sent, not the window's 1,501.
        {"json",
         "p",
         {2500, 1500, 999990, 3000},
         QStringLiteral(R"(\{"K":3,"R2_MOhm":999.99,"R_MOhm":1.5,"device":"Б4321","kind":"p",)"
                        R"("time":")") +
             IsoTime + QStringLiteral(R"(","voltage_V":2500\}\n)")},
        {"json",
         "u",
         {230, 0, 0, 0},
         QStringLiteral(R"(\{"device":"Б4321","kind":"u","time":")") + IsoTime +
             QStringLiteral(R"(","voltage_V":230\}\n)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.kind);
        // A fresh simulator per case, destroyed at the end of the iteration, so counters start at
        // zero and no queued result leaks into the next case.
        const auto sim = instrument();
        sim->setNextResult(c.sent);
        const Measured m = measure({QStringLiteral("--port"), sim->devicePath(),
                                    QStringLiteral("--kind"), QString::fromLatin1(c.kind),
                                    QStringLiteral("--format"), QString::fromLatin1(c.format)});
        EXPECT_EQ(m.exitCode, 0) << m.err.toStdString();
        // The anchors make the pattern cover the whole output, so an extra line or field fails the
        // case.
        EXPECT_TRUE(QRegularExpression(QLatin1Char('^') + c.pattern + QLatin1Char('$'))
                        .match(m.out)
                        .hasMatch())
            << m.out.toStdString();
        // Read as text the byte-order mark is gone; a spreadsheet needs it.
        if (QByteArray(c.format) == "csv") {
            EXPECT_TRUE(m.bytes.startsWith("\xEF\xBB\xBF"
                                           "Дата;"));
        }
        // No `--count` is given, so exactly one measurement must start.
        EXPECT_EQ(sim->counters().measurementsStarted, 1u);
    }
    // JSON that a reader takes for what it says.
    const auto sim = instrument();
    sim->setNextResult({2500, 1500001, 0, 0});
    const Measured m = measure({QStringLiteral("--port"), sim->devicePath(),
                                QStringLiteral("--format"), QStringLiteral("json")});
    const QJsonObject o = QJsonDocument::fromJson(m.bytes).object();
    EXPECT_EQ(o.value(QStringLiteral("voltage_V")).toDouble(), 2500);
    // An exact double comparison holds because both sides are parsed from the same decimal text.
    EXPECT_EQ(o.value(QStringLiteral("R_MOhm")).toDouble(), 1500.001);
    EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("r"));
    EXPECT_TRUE(
        QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
}

TEST(MeasureTool, RunsTheSeriesAtTheGivenVoltage) {
    const auto sim = instrument();
    // The interval is written with a decimal comma, and the run must accept it.
    const Measured m =
        measure({QStringLiteral("--port"), sim->devicePath(), QStringLiteral("--voltage"),
                 QStringLiteral("2500"), QStringLiteral("--count"), QStringLiteral("3"),
                 QStringLiteral("--interval"), QStringLiteral("0,2"), QStringLiteral("--format"),
                 QStringLiteral("json")});
    // Stops here so that the per-line checks do not run against an empty or failed output.
    ASSERT_EQ(m.exitCode, 0) << m.err.toStdString();
    EXPECT_EQ(sim->testVoltage(), 2500);
    // One JSON line for each of the three measurements.
    ASSERT_EQ(m.lines().size(), 3) << m.out.toStdString();
    for (const QString& line : m.lines())
        EXPECT_EQ(QJsonDocument::fromJson(line.toUtf8())
                      .object()
                      .value(QStringLiteral("voltage_V"))
                      .toDouble(),
                  2500)
            << line.toStdString();
    // One start each, one after the other, and the last end acknowledged
    // before the port was closed.
    EXPECT_EQ(startsReceived(*sim), 3);
    // No start arrived while a measurement was still running. Each of the three results was
    // acknowledged, and none was left unacknowledged when the tool exited.
    EXPECT_EQ(sim->counters().startsIgnored, 0u);
    EXPECT_EQ(sim->counters().acksReceived, 3u);
    EXPECT_FALSE(sim->ackPending());
}

TEST(MeasureTool, BadArgumentsExitWithTwoNamingTheArgument) {
    struct Case {
        QStringList args;
        const char* says;
    };
    // A path that exists, so in each case only the named argument is at fault.
    const QString port = QStringLiteral("/dev/null");
    // 49 and 2501 lie just outside the accepted voltages. "1 000" has a space, "два" and "nan" are
    // not numbers, and `--journal` is given no value.
    const Case cases[] = {
        {{}, "--port"},
        {{QStringLiteral("--kind"), QStringLiteral("r")}, "--port"},
        {{QStringLiteral("--port")}, "--port"},
        {{QStringLiteral("--port"), port, QStringLiteral("--speed"), QStringLiteral("1")},
         "--speed"},
        {{QStringLiteral("--port"), port, QStringLiteral("--kind"), QStringLiteral("x")}, "--kind"},
        {{QStringLiteral("--port"), port, QStringLiteral("--voltage"), QStringLiteral("49")},
         "--voltage"},
        {{QStringLiteral("--port"), port, QStringLiteral("--voltage"), QStringLiteral("2501")},
         "--voltage"},
        {{QStringLiteral("--port"), port, QStringLiteral("--voltage"), QStringLiteral("1 000")},
         "--voltage"},
        {{QStringLiteral("--port"), port, QStringLiteral("--count"), QStringLiteral("0")},
         "--count"},
        {{QStringLiteral("--port"), port, QStringLiteral("--count"), QStringLiteral("два")},
         "--count"},
        {{QStringLiteral("--port"), port, QStringLiteral("--interval"), QStringLiteral("-1")},
         "--interval"},
        {{QStringLiteral("--port"), port, QStringLiteral("--interval"), QStringLiteral("nan")},
         "--interval"},
        {{QStringLiteral("--port"), port, QStringLiteral("--format"), QStringLiteral("xml")},
         "--format"},
        {{QStringLiteral("--port"), port, QStringLiteral("--journal")}, "--journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Measured m = measure(c.args);
        // Argument errors use exit code 2. File and device errors in the next test use other
        // codes.
        EXPECT_EQ(m.exitCode, 2);
        EXPECT_TRUE(m.err.contains(QString::fromLatin1(c.says))) << m.err.toStdString();
        // Nothing reaches standard output, so a script reading it gets no half result.
        EXPECT_TRUE(m.out.isEmpty());
        // The tool's and the options' own names aside.
        const QStringList quoted =
            QStringList{QStringLiteral("t5170-measure"), QStringLiteral("--help"),
                        QString::fromLatin1(c.says)} +
            c.args;
        EXPECT_EQ(latinWords(m.err, quoted), QStringList()) << m.err.toStdString();
    }
    const Measured help = measure({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Использование: t5170-measure --port")));
    EXPECT_TRUE(help.err.isEmpty());
}

TEST(MeasureTool, ExitCodesTellWhatWentWrong) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        int exitCode;
        const char* says;
        int lines; // results printed before it
        int count;
        std::function<void(PtySimulator&)> arrange;
    };
    // Exit code 3 means the port cannot be opened, 4 means no answer, and 5 means a failed
    // measurement. `lines` counts results printed before the failure.
    const Case cases[] = {
        {"no such port", 3, "Невозможно открыть COM порт", 0, 1, {}},
        {"switched off", 4, "Прибор не отвечает", 0, 1,
         [](PtySimulator& sim) { sim.setAnswerPolls(false); }},
        {"switched off while measuring", 4, "Прибор не отвечает", 0, 1,
         [](PtySimulator& sim) {
             // A 5 s measurement leaves time for the silence to be noticed mid-measurement. Polls
             // stop the moment the measurement starts.
             sim.setMeasureDurationMs(5000);
             QObject::connect(&sim, &PtySimulator::measurementStarted, &sim,
                              [&sim] { sim.setAnswerPolls(false); });
         }},
        {"unplugged after a result", 4, "", 1, 3,
         [](PtySimulator& sim) {
             // Once the first result has been taken and acknowledged.
             QObject::connect(&sim, &PtySimulator::byteReceived, &sim, [&sim](quint8 byte) {
                 // Unplugging is deferred to the next event-loop turn, so it does not happen
                 // inside the simulator's own byte handling.
                 if (byte == 0x5C)
                     QTimer::singleShot(0, &sim, [&sim] { sim.unplug(); });
             });
         }},
        {"measurement failed", 5, "Ошибка измерения", 0, 1,
         [](PtySimulator& sim) { sim.failNextMeasurement(); }},
        {"second measurement failed", 5, "Ошибка измерения", 1, 3,
         [](PtySimulator& sim) {
             // Each result that is sent arms a failure for the next one. The first of the three
             // succeeds, the second fails and the third is never started.
             QObject::connect(&sim, &PtySimulator::resultSent, &sim,
                              [&sim] { sim.failNextMeasurement(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A simulator is started even for the no-port case, where it goes unused.
        const auto sim = instrument();
        // Without an arrangement the port is one that does not exist.
        const QString port =
            c.arrange ? sim->devicePath() : dir.filePath(QStringLiteral("нет порта"));
        if (c.arrange)
            c.arrange(*sim);
        const Measured m = measure(
            {QStringLiteral("--port"), port, QStringLiteral("--count"), QString::number(c.count)});
        EXPECT_EQ(m.exitCode, c.exitCode) << m.err.toStdString();
        // The unplugged case expects an empty message, which `contains` always finds, so there
        // only the exit code and line count are checked.
        EXPECT_TRUE(m.err.contains(QString::fromUtf8(c.says))) << m.err.toStdString();
        EXPECT_EQ(m.lines().size(), c.lines) << m.out.toStdString();
        // The port path and "COM" appear in the message itself, as in "COM порт", so they are
        // removed first.
        EXPECT_EQ(latinWords(m.err, {port, QStringLiteral("t5170-measure"), QStringLiteral("COM")}),
                  QStringList())
            << m.err.toStdString();
    }
}

TEST(MeasureTool, SignalEndsTheRunAndFreesThePortAndJournal) {
    struct Case {
        int signal;
        int exitCode;
        bool whileMeasuring; // else in the pause after the first result
    };
    // 130 and 143 are 128 plus the signal's number (2 and 15), the code a shell reports for those
    // signals.
    const Case cases[] = {
        {SIGINT, 130, false},
        {SIGTERM, 143, false},
        {SIGINT, 130, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        SCOPED_TRACE(c.whileMeasuring);
        QTemporaryDir dir;
        const QString journalPath = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
        const auto sim = instrument();
        // Set by `watch` right after start, before the event loop can report a measurement start,
        // so the handler below always has a process.
        QProcess* running = nullptr;
        QMetaObject::Connection started;
        if (c.whileMeasuring) {
            sim->setMeasureDurationMs(1500);
            started = QObject::connect(sim.get(), &PtySimulator::measurementStarted, sim.get(),
                                       [&] { sendSignal(*running, c.signal); });
        }
        // Five measurements 60 apart would run for minutes; only the signal ends the run quickly.
        const QStringList args{QStringLiteral("--port"),     sim->devicePath(),
                               QStringLiteral("--count"),    QStringLiteral("5"),
                               QStringLiteral("--interval"), QStringLiteral("60"),
                               QStringLiteral("--journal"),  journalPath};
        const Measured m = measure(args, [&](QProcess& p, const QByteArray& out) {
            running = &p;
            // A complete first line means the tool is in the pause before the second measurement.
            if (!c.whileMeasuring && out.endsWith('\n'))
                sendSignal(p, c.signal);
        });
        QObject::disconnect(started);
        EXPECT_EQ(m.exitCode, c.exitCode) << m.err.toStdString();
        EXPECT_EQ(m.lines().size(), c.whileMeasuring ? 0 : 1) << m.out.toStdString();
        // After the signal, no second start is sent.
        EXPECT_EQ(startsReceived(*sim), 1);
        // What was printed is in the journal.
        t5170::journal::Reader reader(journalPath);
        EXPECT_EQ(reader.count({}), c.whileMeasuring ? 0 : 1);
        // The port is free again: the next run on it measures (once the
        // instrument is done with the measurement left behind).
        ASSERT_TRUE(waitFor([&] { return !sim->measuring(); }, 30000));
        sim->setMeasureDurationMs(50);
        // Uses the same journal, so the run also shows that the first run left the journal usable.
        const Measured again = measure({QStringLiteral("--port"), sim->devicePath(),
                                        QStringLiteral("--journal"), journalPath});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(again.lines().size(), 1);
    }
}

TEST(MeasureTool, JournalHoldsWhatItPrintedForTheProgram) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    const auto sim = instrument();
    const QStringList args{QStringLiteral("--port"),    sim->devicePath(),
                           QStringLiteral("--kind"),    QStringLiteral("a"),
                           QStringLiteral("--count"),   QStringLiteral("2"),
                           QStringLiteral("--format"),  QStringLiteral("json"),
                           QStringLiteral("--journal"), path};
    const Measured first = measure(args);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    // Identical arguments, so the second run has to append to the first run's journal.
    const Measured second = measure(args);
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QStringList printed = first.lines() + second.lines();
    ASSERT_EQ(printed.size(), 4);

    // Appended, not replaced; oldest first as the trend reads them.
    t5170::journal::Reader reader(path);
    ASSERT_TRUE(reader.isOpen()) << reader.error().toStdString();
    t5170::journal::Filter absorption;
    // Counting by kind checks that all four were stored as absorption.
    absorption.kind = t5170::izmAbs;
    EXPECT_EQ(reader.count(absorption), 4);
    // Sorted by date, oldest first, so each entry can be paired with the line printed at the same
    // position.
    const auto entries =
        reader.page({}, {t5170::journal::Column::Date, Qt::AscendingOrder}, 0, 100);
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const t5170::journal::Entry& e = entries[i];
        const QJsonObject o = QJsonDocument::fromJson(printed[int(i)].toUtf8()).object();
        SCOPED_TRACE(printed[int(i)].toStdString());
        // The letter and the number that together printed as "Б4321".
        EXPECT_EQ(e.device, (t5170::journal::Device{QStringLiteral("Б"), 4321}));
        EXPECT_EQ(e.result.Kind, t5170::izmAbs);
        EXPECT_EQ(e.result.U, o.value(QStringLiteral("voltage_V")).toInt());
        // An exact comparison: kilo-ohms divided by 1000 must equal the JSON value, so JSON
        // carries every digit.
        EXPECT_EQ(e.result.RkOmSent / 1000.0, o.value(QStringLiteral("R_MOhm")).toDouble());
        EXPECT_EQ(e.result.R2kOmSent / 1000.0, o.value(QStringLiteral("R2_MOhm")).toDouble());
        EXPECT_EQ(e.result.Koef / 1000.0, o.value(QStringLiteral("K")).toDouble());
        EXPECT_EQ(e.result.Time.toString(Qt::ISODate), o.value(QStringLiteral("time")).toString());
        EXPECT_FALSE(e.series.has_value());
    }
}

TEST(MeasureTool, LoadsNoWidgetsOrPrinting) {
    QProcess ldd;
    // `ldd` lists the shared libraries the binary would load.
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(T5170_BIN_DIR "/t5170-measure")});
    ASSERT_TRUE(ldd.waitForFinished(60000));
    ASSERT_EQ(ldd.exitCode(), 0);
    const QString libs = QString::fromUtf8(ldd.readAllStandardOutput());
    EXPECT_TRUE(libs.contains(QStringLiteral("libQt6Core.so")));
    EXPECT_TRUE(libs.contains(QStringLiteral("libQt6SerialPort.so")));
    EXPECT_TRUE(libs.contains(QStringLiteral("libQt6Sql.so")));
    for (const char* lib : {"libQt6Widgets", "libQt6Gui", "libQt6PrintSupport", "libQt6Charts"})
        EXPECT_FALSE(libs.contains(QString::fromLatin1(lib))) << lib;
}
