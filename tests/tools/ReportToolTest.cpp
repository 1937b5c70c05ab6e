// The t5170-report command-line tool, run as operators run it.

#include "ReportTool.h"
#include "RussianText.h"
#include "XlsxTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using t5170::test::fixture;
using t5170::testing::latinWords;

namespace {

using t5170::testing::ToolRun;

// Every test launches the tool through this one helper.
ToolRun tool(const QStringList& args) {
    return t5170::testing::runReportTool(args);
}

} // namespace

TEST(ReportTool, CatPrintsEverySheetAsTheEngineReadsIt) {
    const ToolRun r =
        tool({QStringLiteral("cat"), fixture(QStringLiteral("report-three-kinds.xlsx"))});
    // Each sheet's rows appear under a "== name ==" heading, with cells separated by tabs and
    // numbers with a decimal comma.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.out.startsWith(QStringLiteral("== Измерение сопротивления ==\n"
                                        "Дата\tВремя\tНапряжение\tСопротивление\tРазмерность\n"
                                        "01.03.2026\t09:05:07\t500\t12,3\tМОм\n")))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("== Измерение Поляризации ==\nДата\tВремя\tНапряжение\t")));
    EXPECT_TRUE(
        r.out.endsWith(QStringLiteral("== Измерение напряжения ==\nДата\tВремя\tНапряжение\n"
                                      "02.03.2026\t10:59:59\t230\n")))
        << r.out.toStdString();
    // The same workbook saved as .xls reads the same.
    EXPECT_EQ(tool({QStringLiteral("cat"), fixture(QStringLiteral("report-three-kinds.xls"))}).out,
              r.out);
}

TEST(ReportTool, LastShowsFreeRowsAndTheNewestRecord) {
    const ToolRun r =
        tool({QStringLiteral("last"), fixture(QStringLiteral("report-three-kinds.xlsx"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One tab-separated line per sheet with its first free row, then the newest record with each
    // value on its own indented line.
    EXPECT_EQ(r.out,
              QStringLiteral(
                  "Измерение сопротивления\tсвободная строка 5\n"
                  "Измерение Абсорбции\tсвободная строка 4\n"
                  "Измерение Поляризации\tсвободная строка 2\n"
                  "Измерение напряжения\tсвободная строка 3\n"
                  "Последняя запись: Измерение абсорбции, лист «Измерение Абсорбции», строка 3\n"
                  "  02.03.2026\n  11:00:00\n  U = 1000 Вольт\n  R = 2,5 ГОм\n"
                  "  R2 = 3,12 ГОм\n  K = 1,248\n"));

    const ToolRun gap =
        tool({QStringLiteral("last"), fixture(QStringLiteral("gap-in-column-1.xlsx"))});
    // A gap in column 1 does not move the free row away from 5, and the record at row 4 is still
    // found.
    EXPECT_TRUE(
        gap.out.startsWith(QStringLiteral("Измерение сопротивления\tсвободная строка 5\n")));
    EXPECT_TRUE(gap.out.contains(QStringLiteral("строка 4\n  04.02.2026\n")));

    const ToolRun empty =
        tool({QStringLiteral("last"), fixture(QStringLiteral("empty-report.xls"))});
    // An empty report is not an error: it exits 0 and says there is no record.
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_TRUE(empty.out.endsWith(QStringLiteral("Последняя запись: нет\n")));
}

TEST(ReportTool, ConvertGoesBothWaysAndKeepsTheContent) {
    QTemporaryDir dir;
    // Cyrillic names, one with a space, check that paths pass through the conversion intact.
    const QString xlsx = dir.filePath(QStringLiteral("отчёт.xlsx"));
    const QString xls = dir.filePath(QStringLiteral("отчёт снова.xls"));
    const QString source = fixture(QStringLiteral("report-three-kinds.xls"));
    ASSERT_EQ(tool({QStringLiteral("convert"), source, xlsx}).exitCode, 0);
    ASSERT_EQ(tool({QStringLiteral("convert"), xlsx, xls}).exitCode, 0);
    // The leading bytes tell the two formats apart, so each output is written in the format its
    // extension asks for.
    EXPECT_TRUE(t5170::test::readAll(xlsx).startsWith("PK\x03\x04"));
    EXPECT_TRUE(t5170::test::readAll(xls).startsWith("\xD0\xCF\x11\xE0"));
    const QString original = tool({QStringLiteral("cat"), source}).out;
    ASSERT_FALSE(original.isEmpty());
    // Both hops must reproduce the source's `cat` output, so no value is lost in either direction.
    EXPECT_EQ(tool({QStringLiteral("cat"), xlsx}).out, original);
    EXPECT_EQ(tool({QStringLiteral("cat"), xls}).out, original);
    EXPECT_EQ(tool({QStringLiteral("last"), xls}).out, tool({QStringLiteral("last"), source}).out);
}

TEST(ReportTool, BadInputExitsWithAMessage) {
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.xls"));
    t5170::test::writeAll(junk, "это не таблица");
    struct Case {
        QStringList args;
        int exitCode;
        const char* says;
    };
    // Missing or unknown commands and missing operands exit with 2. Files that are absent,
    // unreadable or in the wrong format exit with 1 and name the file.
    const Case cases[] = {
        {{}, 2, "не задана команда"},
        {{QStringLiteral("print"), junk}, 2, "неизвестная команда"},
        {{QStringLiteral("cat")}, 2, "Использование"},
        {{QStringLiteral("convert"), junk}, 2, "Использование"},
        {{QStringLiteral("cat"), dir.filePath(QStringLiteral("нет.xlsx"))}, 1, "нет.xlsx"},
        {{QStringLiteral("cat"), junk}, 1, "junk.xls"},
        {{QStringLiteral("last"), fixture(QStringLiteral("three-sheets.xlsx"))},
         1,
         "Неправильный формат файла"},
        {{QStringLiteral("convert"), fixture(QStringLiteral("empty-report.xlsx")),
          dir.filePath(QStringLiteral("нет папки/out.xls"))},
         1,
         "out.xls"},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        // On any failure, standard output stays empty.
        EXPECT_TRUE(r.out.isEmpty());
    }
    const ToolRun help = tool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("convert ВХОД ВЫХОД")));
}

// A file that is not there, a folder, a file that is no workbook, a folder
// mounted read-only (which stops even an administrator) and a full disk: one
// line naming the file once, the reason in Russian.
TEST(ReportTool, FileFailuresAreToldInRussianNamingTheFileOnce) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("nofile.xlsx"));
    const QString junk = dir.filePath(QStringLiteral("junk.xls"));
    t5170::test::writeAll(junk, "это не таблица");
    const QString readOnly = dir.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    const QString out = readOnly + QStringLiteral("/out.xls");
    const QString small = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    const QString fullOut = small + QStringLiteral("/out.xls");
    const QString tool = QStringLiteral(T5170_BIN_DIR "/t5170-report");
    // The read-only mount lives in the tool's own mount namespace only.
    const QString mountThenRun = QStringLiteral(
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" && shift && "
        "exec \"$@\"");
    // A disk of one page, in the tool's own mount namespace too.
    const QString mountSmallThenRun =
        QStringLiteral("mount -t tmpfs -o size=4k tmpfs \"$1\" && shift && exec \"$@\"");
    // `unshare --mount` runs `sh` in a new mount namespace. The `sh` after the script becomes `$0`
    // and the folder becomes `$1`. `shift` drops the folder, and `exec "$@"` runs the tool with
    // its own arguments.
    const struct {
        QString program;
        QStringList args;
        QString file; // named once
        QString line; // all of standard error
    } cases[] = {
        {tool,
         {QStringLiteral("cat"), missing},
         missing,
         QStringLiteral("t5170-report: Файл не найден: ") + missing},
        {tool,
         {QStringLiteral("last"), dir.path()},
         dir.path(),
         QStringLiteral("t5170-report: Это папка, а не файл: ") + dir.path()},
        {tool,
         {QStringLiteral("cat"), junk},
         junk,
         QStringLiteral("t5170-report: Файл не является книгой электронной таблицы: ") + junk},
        {QStringLiteral("unshare"),
         {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), mountThenRun,
          QStringLiteral("sh"), readOnly, tool, QStringLiteral("convert"),
          fixture(QStringLiteral("empty-report.xls")), out},
         out,
         QStringLiteral("t5170-report: ") + out +
             QStringLiteral(": Невозможно создать файл в папке ") + readOnly +
             QStringLiteral(": диск доступен только для чтения")},
        {QStringLiteral("unshare"),
         {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), mountSmallThenRun,
          QStringLiteral("sh"), small, tool, QStringLiteral("convert"),
          fixture(QStringLiteral("report-three-kinds.xls")), fullOut},
         fullOut,
         QStringLiteral("t5170-report: Ошибка записи файла ") + fullOut +
             QStringLiteral(": нет места на диске")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(c.program, c.args);
        // `waitForFinished` is also false when the program cannot be started, hence the message
        // naming it.
        ASSERT_TRUE(p.waitForFinished(120000)) << c.program.toStdString() << " is needed";
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        // All of standard error must be exactly this one line.
        EXPECT_EQ(err, c.line + QLatin1Char('\n'));
        // Counts the bare file name. In the read-only case, for example, "out.xls" appears once,
        // because the folder named after it does not contain it.
        EXPECT_EQ(err.count(QFileInfo(c.file).fileName()), 1) << err.toStdString();
        // The paths and the tool's name are removed first; otherwise "nofile", "junk", "readonly"
        // and "small" would count as English words.
        EXPECT_EQ(latinWords(err, {c.file, readOnly, small, QStringLiteral("t5170-report")}),
                  QStringList())
            << err.toStdString();
    }
    // A failed write leaves no partial output file behind.
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(fullOut));
}

// The tool reads workbooks and nothing else: it loads neither the widgets
// nor the serial port, so it runs where neither is installed.
TEST(ReportTool, LoadsNoWidgetsSerialPortOrPrinting) {
    QProcess ldd;
    // Reads what `ldd` lists to see which shared libraries the tool would load.
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(T5170_BIN_DIR "/t5170-report")});
    ASSERT_TRUE(ldd.waitForFinished(60000));
    ASSERT_EQ(ldd.exitCode(), 0);
    const QString libs = QString::fromUtf8(ldd.readAllStandardOutput());
    EXPECT_TRUE(libs.contains(QStringLiteral("libQt6Core.so")));
    for (const char* lib : {"libQt6Widgets", "libQt6Gui", "libQt6SerialPort", "libQt6PrintSupport"})
        EXPECT_FALSE(libs.contains(QString::fromLatin1(lib))) << lib;
}
