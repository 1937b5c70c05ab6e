// `t5170-report journal` run as an operator runs it, on a journal written by
// the program's own writer.
#include "OlderJournals.h"
#include "PlainSql.h"
#include "ReportTool.h"
#include "RussianText.h"
#include "core/Texts.h"
#include "journal/Journal.h"
#include "journal/JournalCsv.h"
#include "link/ResultRecords.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace t5170;
using namespace t5170::journal;
using t5170::testing::latinWords;
using t5170::testing::plainColumn;
using t5170::testing::runReportTool;
using t5170::testing::ToolRun;

namespace {

// Runs the report tool with the given arguments through runReportTool; the result gives its exit
// code, standard output and error as text, and the raw output bytes.
ToolRun tool(const QStringList& args) {
    return runReportTool(args);
}

// Builds a result of the given kind with u volts and kOm passed twice, which is why R and R2 print
// the same below; the fixed 1250 shows as K 1,25.
TIzmResult at(TIzmType kind, int u, int kOm, const QDateTime& when) {
    return makeResult(kind, std::uint16_t(u), kOm, kOm, 1250, when);
}

class JournalTool : public ::testing::Test {
protected:
    void SetUp() override {
        OpenOutcome outcome;
        auto j = Journal::open(path, outcome);
        ASSERT_TRUE(j);
        const QDate day(2026, 12, 1);
        // Appends twelve entries: kind i % 4, U = 100·(i+1), kOm = 1500+i, device Щ with number
        // 40+i, four per day from 01.12.2026 at 08:i. Entry 5, for example, is kind 1 (izmR), 600
        // V, 1505 kOm, 02.12.2026 08:05, from Щ45.
        for (int i = 0; i < 12; ++i) {
            const qint64 id = j->append(at(static_cast<TIzmType>(i % 4), 100 * (i + 1), 1500 + i,
                                           QDateTime(day.addDays(i / 4), QTime(8, i, 0))),
                                        {QStringLiteral("Щ"), 40 + i});
            // Only entry 5 is placed in a report, so only its row fills the Отчет column.
            if (i == 5)
                j->placed(id, j->reportBegan(ReportEvent::Created), izmR, 2,
                          QStringLiteral("новый отчет"));
        }
        // Flushed here so all twelve rows are in the file before a separate tool process reads it.
        j->flush();
    }
    // Declared before path because path's initializer uses dir.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
};

} // namespace

TEST_F(JournalTool, PrintsTheWindowsColumnsNewestFirst) {
    const ToolRun r = tool({QStringLiteral("journal"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 14); // header, 12 entries, the empty rest
    EXPECT_EQ(lines[0], QStringLiteral("Дата\tВремя\tИзмерение\tU\tR\tR2\tK\tПрибор\tОтчет"));
    EXPECT_EQ(lines[1], QStringLiteral("03.12.2026\t08:11:00\t") + text::kindCaption(izmPol) +
                            QStringLiteral("\t1200 Вольт\t1,51 МОм\t1,51 МОм\t1,25\tЩ51\t"));
    EXPECT_EQ(lines[7], QStringLiteral("02.12.2026\t08:05:00\t") + text::kindCaption(izmR) +
                            QStringLiteral("\t600 Вольт\t1,51 МОм\t\t\tЩ45\tновый отчет"));
    EXPECT_EQ(lines[12], QStringLiteral("01.12.2026\t08:00:00\t") + text::kindCaption(izmU) +
                             QStringLiteral("\t100 Вольт\t\t\t\tЩ40\t"));
}

TEST_F(JournalTool, FiltersAndCsv) {
    struct Case {
        QStringList options;
        int rows;
    };
    // Expected counts, traced from the fixture: kind r matches entries 1, 5, 9; from 02.12 keeps
    // entries 4–11; to 2.12, with a one-digit day, keeps 0–7; kind a on 02.12 alone is entry 6;
    // nothing exists from 04.12.
    const Case cases[] = {
        {{QStringLiteral("--kind"), QStringLiteral("r")}, 3},
        {{QStringLiteral("--from"), QStringLiteral("02.12.2026")}, 8},
        {{QStringLiteral("--to"), QStringLiteral("2.12.2026")}, 8},
        {{QStringLiteral("--from"), QStringLiteral("02.12.2026"), QStringLiteral("--to"),
          QStringLiteral("02.12.2026"), QStringLiteral("--kind"), QStringLiteral("a")},
         1},
        {{QStringLiteral("--from"), QStringLiteral("04.12.2026")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = tool(QStringList{QStringLiteral("journal"), path} + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // One newline per row plus one for the header.
        EXPECT_EQ(r.bytes.count('\n'), c.rows + 1);
    }
    // The CSV is the window's export, byte for byte.
    const ToolRun csv = tool({QStringLiteral("journal"), path, QStringLiteral("--csv"),
                              QStringLiteral("--kind"), QStringLiteral("r")});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    Reader reader(path);
    Filter f;
    f.kind = izmR;
    // The tool's CSV must equal csvBytes over the Reader's page of the same filter, so both paths
    // stay on one formatter.
    EXPECT_EQ(csv.bytes, csvBytes(reader.page(f, {}, 0, 100)));
    EXPECT_TRUE(csv.bytes.startsWith("\xEF\xBB\xBF"));
    // Exact values in fixed units, nothing for what a resistance result lacks.
    const QStringList lines = QString::fromUtf8(csv.bytes.mid(3)).split(QStringLiteral("\r\n"));
    // Header, the three R rows (entries 9, 5, 1), then the empty piece after the last CRLF.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0],
              QStringLiteral("Дата;Время;Измерение;U, Вольт;R, МОм;R2, МОм;K;Прибор;Отчет"));
    // Entry 5 again: the CSV gives 1505 kOm as exactly 1,505 where the window showed 1,51.
    EXPECT_EQ(lines[2], QStringLiteral("02.12.2026;08:05:00;") + text::kindCaption(izmR) +
                            QStringLiteral(";600;1,505;;;Щ45;новый отчет"));
}

TEST_F(JournalTool, WrongCommandLinesAndFiles) {
    const struct {
        QStringList args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{QStringLiteral("journal")}, 2, "нужен файл"},
        {{QStringLiteral("journal"), path, QStringLiteral("--kind"), QStringLiteral("x")},
         2,
         "неизвестный вид"},
        {{QStringLiteral("journal"), path, QStringLiteral("--from"), QStringLiteral("31.02.2026")},
         2,
         "неверная дата"},
        {{QStringLiteral("journal"), path, QStringLiteral("--to")}, 2, "нужно значение"},
        {{QStringLiteral("journal"), path, QStringLiteral("--sort")}, 2, "неизвестный параметр"},
        {{QStringLiteral("journal"), path, QStringLiteral("--from"), QStringLiteral("03.12.2026"),
          QStringLiteral("--to"), QStringLiteral("1.12.2026")},
         2,
         "t5170-report: начальная дата 03.12.2026 позже конечной 01.12.2026\n"},
        {{QStringLiteral("journal"), dir.filePath(QStringLiteral("нет.sqlite"))}, 1, "нет.sqlite"},
    };
    // Exit code 2 marks a malformed command line and 1 a journal that cannot be read; messages are
    // matched as substrings, except the reversed range, which is checked as a full line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
    // Asking for a missing journal must not create the file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("нет.sqlite"))));
    const ToolRun help = tool({QStringLiteral("--help")});
    // The usage text must list the journal command with every option and the four kind letters.
    EXPECT_TRUE(help.out.contains(
        QStringLiteral("journal ФАЙЛ [--from ДАТА] [--to ДАТА] [--kind u|r|a|p] [--csv]")));
}

// A journal that cannot be read: one line, the file named once, the reason
// in Russian, nothing on standard output.
TEST_F(JournalTool, UnreadableJournalsAreToldInRussian) {
    const QString garbage = dir.filePath(QStringLiteral("garbage.sqlite"));
    // Writes a file that is not a database, giving the first of three unreadable cases.
    t5170::testing::writeNotADatabase(garbage);
    const QString missing = dir.filePath(QStringLiteral("missing.sqlite"));
    const struct {
        QString file;
        const char* reason;
    } cases[] = {
        {garbage, "файл не является базой данных"},
        {missing, "нет такого файла или папки"},
        {dir.path(), "это папка, а не файл"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const ToolRun r = tool({QStringLiteral("journal"), c.file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, QStringLiteral("t5170-report: ") + c.file + QStringLiteral(": ") +
                             QString::fromUtf8(c.reason) + QLatin1Char('\n'));
        // The path appears once, and no Latin words other than the path and the program name may
        // appear, so system messages are not shown untranslated.
        EXPECT_EQ(r.err.count(c.file), 1);
        EXPECT_EQ(latinWords(r.err, {c.file, QStringLiteral("t5170-report")}), QStringList())
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The tool only reads: a journal of the previous version is refused, and
// left as it is, until the program has opened it. From then on a new
// result's CSV value is the one the instrument sent, an older entry's the
// adjusted one it kept.
TEST_F(JournalTool, AnOlderJournalIsReadOnceTheProgramHasOpenedIt) {
    const QString older = dir.filePath(QStringLiteral("старый.sqlite"));
    t5170::testing::writeVersion2(older);
    const ToolRun refused = tool({QStringLiteral("journal"), older, QStringLiteral("--csv")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, QStringLiteral("t5170-report: ") + older +
                               QStringLiteral(": версия журнала 2, ожидалась 3\n"));
    EXPECT_TRUE(refused.out.isEmpty());
    // The refused file keeps user_version 2: the tool did not upgrade it.
    EXPECT_EQ(plainColumn(older, QStringLiteral("PRAGMA user_version")).value(0).toInt(), 2);

    {
        // The program's own Journal::open is what makes a version 2 file readable to the tool; j
        // is destroyed at the end of this block, before the tool runs.
        OpenOutcome outcome;
        auto j = Journal::open(older, outcome);
        ASSERT_TRUE(j) << outcome.message().toStdString();
        // Appended with an empty device and report, which is why the CSV row ends in four empty
        // fields.
        j->append(at(izmR, 500, 1500, QDateTime(QDate(2026, 12, 9), QTime(9, 0, 0))), {});
        j->flush();
    }
    const ToolRun csv = tool({QStringLiteral("journal"), older, QStringLiteral("--csv")});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QStringList lines = QString::fromUtf8(csv.bytes.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 7); // header, the new entry, the four older ones, the empty rest
    // 1500 kOm as sent prints as exactly 1,5.
    EXPECT_EQ(lines[1], QStringLiteral("09.12.2026;09:00:00;") + text::kindCaption(izmR) +
                            QStringLiteral(";500;1,5;;;;"));
    // The oldest older entry keeps its stored values, including a fractional R2 and its report
    // file name.
    EXPECT_TRUE(lines[5].endsWith(text::kindCaption(izmAbs) +
                                  QStringLiteral(";2500;1,501;2345,678;1,563;Щ4711;Цех №2.xls")))
        << lines[5].toStdString();
}
