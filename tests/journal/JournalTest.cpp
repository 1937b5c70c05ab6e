// The journal's file: schema and migration, the writer thread, a damaged
// file, an unusable folder, a full disk, what is left to recover, queries
// against plain SQL and the CSV export read back by Python's csv module.
#include "journal/Journal.h"
#include "PlainSql.h"
#include "core/Texts.h"
#include "journal/JournalCsv.h"
#include "journal/JournalQuery.h"
#include "journal/SqlErrorTexts.h"
#include "link/ResultRecords.h"

#include "OlderJournals.h"
#include "RussianText.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace t5170;
using namespace t5170::journal;
using t5170::testing::EveryLoggedEvent;
using t5170::testing::hasLatinLetter;
using t5170::testing::latinWords;
using t5170::testing::plainColumn;
using t5170::testing::writeVersion1;
using t5170::testing::writeVersion2;

namespace {

// Casts u and koef to the 16-bit unsigned fields that makeResult takes, so cases can pass plain
// ints. The CSV case's koef 65535 is the largest value that passes through unchanged.
TIzmResult result(TIzmType kind, int u, int rKom, int r2Kom, int koef, const QDateTime& at) {
    return makeResult(kind, std::uint16_t(u), rKom, r2Kom, std::uint16_t(koef), at);
}

// Fixed base time for every case. Sample and the filter cases place results by second offsets from
// it, and the query cases compare against the day boundaries of 8 and 9 December.
const QDateTime Noon(QDate(2026, 12, 8), QTime(12, 0, 0));

// Keeps the entries' order, so comparing the vectors checks both which ids came back and in what
// order.
std::vector<qint64> ids(const std::vector<Entry>& entries) {
    std::vector<qint64> out;
    for (const Entry& e : entries)
        out.push_back(e.id);
    return out;
}

// An entry's line of the CSV file, split into its fields (none is quoted).
QStringList csvRow(const Entry& entry) {
    // csvBytes writes a header line and then one line per entry. mid(3) drops the three-byte UTF-8
    // BOM before decoding.
    const QString text = QString::fromUtf8(csvBytes({entry}).mid(3)); // after the BOM
    return text.split(QStringLiteral("\r\n")).value(1).split(QLatin1Char(';'));
}

// The last lines of the journal's boxes, to the letter.
const QString WithoutJournal =
    QStringLiteral("Программа работает без журнала: результаты не сохраняются на диск, "
                   "восстановление после сбоя недоступно.");
// The closing line of the damaged-file message, after the path the old file was moved to.
const QString NewJournal = QStringLiteral("Начат новый журнал.");

// The box of a journal that cannot be used: the file named once, the reason,
// what follows; nothing in English.
void expectUnavailableBox(const OpenOutcome& outcome, const QString& path, const QString& reason) {
    // Names the path in any failure, since this helper is called inside loops over several paths.
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(outcome.status, OpenOutcome::Unavailable);
    EXPECT_EQ(outcome.reason, reason);
    const QString box = outcome.message();
    // The whole box, line by line and joined by '\n': the title, the path, the reason, then
    // WithoutJournal.
    EXPECT_EQ(box, QStringLiteral("Журнал измерений недоступен\n") + path + QLatin1Char('\n') +
                       reason + QLatin1Char('\n') + WithoutJournal);
    // The path must appear exactly once, so a reason that repeated the file name would fail here.
    EXPECT_EQ(box.count(path), 1) << box.toStdString();
    // The path is excluded because file names such as t5170.journal.sqlite hold Latin letters;
    // every other word of the box must be free of them.
    EXPECT_EQ(latinWords(box, {path}), QStringList()) << box.toStdString();
}

// Records a failure but still returns whatever open gave, which may be null. Callers that
// dereference the result without ASSERT_TRUE rely on the Ok check above having passed.
std::unique_ptr<Journal> openOk(const QString& path) {
    OpenOutcome outcome;
    auto j = Journal::open(path, outcome);
    EXPECT_EQ(outcome.status, OpenOutcome::Ok) << outcome.message().toStdString();
    // An Ok outcome carries no message at all, so nothing is shown to the operator.
    EXPECT_TRUE(outcome.message().isEmpty());
    return j;
}

} // namespace

// The journal sits beside the configuration file and takes its base name with the extension
// replaced. The upper-case ".INI" is replaced just like ".ini".
TEST(JournalFile, NamedAfterTheConfigurationFile) {
    EXPECT_EQ(journalPathFor(QStringLiteral("/home/op/t5170.INI")),
              QStringLiteral("/home/op/t5170.journal.sqlite"));
    EXPECT_EQ(journalPathFor(QStringLiteral("/etc/x/other.ini")),
              QStringLiteral("/etc/x/other.journal.sqlite"));
}

TEST(JournalFile, KeepsEveryFieldAcrossReopening) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    // Chosen so the window texts below are checked against known numbers: 1500 kOm shows as "1,50
    // МОм", 2345678 as "2,35 ГОм", and koef 1563 as "1,563".
    const TIzmResult abs = result(izmAbs, 2500, 1500, 2345678, 1563, Noon);
    const TIzmResult u = result(izmU, 500, 0, 0, 0, Noon.addSecs(5));
    qint64 a = 0, b = 0, report = 0;
    {
        auto j = openOk(path);
        ASSERT_TRUE(j);
        const qint64 series = j->newSeries();
        // append returns the new entry's id. The SeriesRef puts it at index 3 of a fresh series.
        a = j->append(abs, {QStringLiteral("Щ"), 4711}, SeriesRef{series, 3});
        // No device and no series, so these fields must read back empty.
        b = j->append(u, {});
        // reportBegan returns the report's id. placed then ties entry a to that report's sheet
        // izmAbs at row 7.
        report = j->reportBegan(ReportEvent::Opened, QStringLiteral("/r/a.xls"));
        j->placed(a, report, izmAbs, 7, QStringLiteral("a.xls"));
        // Writes go through the writer thread. The check below relies on flush leaving nothing
        // queued.
        j->flush();
        EXPECT_EQ(j->pending(), 0);
    }
    // Read with plain SQL after the journal is gone: the file itself must be in WAL mode and carry
    // SchemaVersion.
    EXPECT_EQ(plainColumn(path, QStringLiteral("PRAGMA journal_mode")).value(0).toString(),
              QStringLiteral("wal"));
    EXPECT_EQ(plainColumn(path, QStringLiteral("PRAGMA user_version")).value(0).toInt(),
              SchemaVersion);

    Reader reader(path);
    ASSERT_TRUE(reader.isOpen()) << reader.error().toStdString();
    // The ids are asked for in the order b, a, and the result keeps that order, so got[0] is the
    // voltage entry.
    const auto got = reader.entries({b, a});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].result, u);
    EXPECT_FALSE(got[0].device.number);
    EXPECT_FALSE(got[0].series);
    // reportId 0 stands for an entry never placed in a report.
    EXPECT_EQ(got[0].reportId, 0);
    EXPECT_EQ(got[1].result, abs);
    EXPECT_EQ(got[1].device, (Device{QStringLiteral("Щ"), 4711}));
    ASSERT_TRUE(got[1].series);
    EXPECT_EQ(got[1].series->index, 3);
    EXPECT_EQ(got[1].reportId, report);
    EXPECT_EQ(got[1].sheet, int(izmAbs));
    EXPECT_EQ(got[1].row, 7);
    // The window's texts of the same values.
    EXPECT_EQ(cellText(got[1], Column::R), QStringLiteral("1,50 МОм"));
    EXPECT_EQ(cellText(got[1], Column::R2), QStringLiteral("2,35 ГОм"));
    EXPECT_EQ(cellText(got[1], Column::K), QStringLiteral("1,563"));
    EXPECT_EQ(cellText(got[1], Column::Device), QStringLiteral("Щ4711"));
    // A voltage result carries no R, so its cell is empty rather than a number.
    EXPECT_EQ(cellText(got[0], Column::R), QString());

    // Ids go on after the last one kept; nothing already there is touched.
    auto j = openOk(path);
    // Reopening while the Reader is still open; the new id must follow the last stored one.
    const qint64 c = j->append(u, {});
    j->flush();
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COUNT(*) FROM entries")).value(0).toInt(),
              3);
}

TEST(JournalFile, MigratesAnEmptyDatabaseAndRefusesANewerOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    // Creating an unrelated table makes a real database whose user_version is still 0.
    plainColumn(path, QStringLiteral("CREATE TABLE other(x)")); // a version-0 database
    {
        auto j = openOk(path);
        ASSERT_TRUE(j);
    }
    EXPECT_EQ(plainColumn(path, QStringLiteral("PRAGMA user_version")).value(0).toInt(),
              SchemaVersion);
    // Migration adds the journal's schema but leaves the foreign table in place.
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COUNT(*) FROM other")).value(0).toInt(), 0);

    // Pretends a newer program wrote the file. open must refuse it without writing, which the
    // check below confirms.
    plainColumn(path, QStringLiteral("PRAGMA user_version = 99"));
    OpenOutcome outcome;
    EXPECT_FALSE(Journal::open(path, outcome));
    EXPECT_EQ(outcome.status, OpenOutcome::Unavailable);
    expectUnavailableBox(outcome, path, QStringLiteral("версия журнала 99 новее этой программы"));
    // A newer program's journal is left as it is.
    EXPECT_EQ(plainColumn(path, QStringLiteral("PRAGMA user_version")).value(0).toInt(), 99);
}

namespace {

// Opens an older journal (OlderJournals.h) as the program does: brought up
// to this version with `everyField` of its entries and its report log as
// they were, and report 2, never saved, still to be recovered.
std::unique_ptr<Journal> openMigrated(const QString& path, const QString& everyField) {
    // Snapshots of the fields and the report log taken before opening; they must come back
    // identical after migration.
    const QVariantList kept = plainColumn(path, everyField);
    const QVariantList log = plainColumn(path, EveryLoggedEvent);
    // The counts the OlderJournals fixtures write: four entries and seven logged report events.
    EXPECT_EQ(kept.size(), 4);
    EXPECT_EQ(log.size(), 7);
    auto j = openOk(path);
    EXPECT_EQ(plainColumn(path, QStringLiteral("PRAGMA user_version")).value(0).toInt(),
              SchemaVersion);
    EXPECT_EQ(plainColumn(path, everyField), kept);
    EXPECT_EQ(plainColumn(path, EveryLoggedEvent), log);
    // ADD_FAILURE is non-fatal because the function must still return. Returning early keeps the
    // dereferences below from touching a null recovery.
    if (!j || !j->recovery()) {
        ADD_FAILURE() << "no journal, or nothing to recover";
        return j;
    }
    // In the fixtures, report 2 holds entries 3 and 4 unsaved. Its empty path means it was never
    // saved anywhere.
    EXPECT_EQ(j->recovery()->reportId, 2);
    EXPECT_EQ(j->recovery()->entryIds, (std::vector<qint64>{3, 4}));
    EXPECT_EQ(j->recovery()->path, QString());
    return j;
}

} // namespace

TEST(JournalFile, Version1IsMigratedWithoutThePhantomValues) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    writeVersion1(path);
    // Every column is joined into one string per row. COALESCE turns NULL into '-', because
    // concatenating a NULL would make the whole row NULL and hide which field was missing.
    const QString everyField = QStringLiteral(
        "SELECT id || '|' || ts || '|' || kind || '|' || u || '|' || serial_letter || '|' || "
        "COALESCE(serial_number, '-') || '|' || COALESCE(series_id, '-') || '|' || "
        "COALESCE(series_index, '-') || '|' || COALESCE(report_id, '-') || '|' || report_name "
        "|| '|' || COALESCE(report_sheet, '-') || '|' || COALESCE(report_row, '-') "
        "FROM entries ORDER BY id");
    // The unsaved records of the report left open survive with it.
    auto j = openMigrated(path, everyField);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->recovery());

    // Values the kind carries stay; the others are gone.
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COALESCE(r_kom, '-') || ' ' || "
                                               "COALESCE(r, '-') || ' ' || COALESCE(r_unit, '-') "
                                               "|| ' ' || COALESCE(r2_kom, '-') || ' ' || "
                                               "COALESCE(r2, '-') || ' ' || COALESCE(r2_unit, '-') "
                                               "|| ' ' || COALESCE(koef, '-') "
                                               "FROM entries ORDER BY id")),
              (QVariantList{"1501 1.5 1 2345678 2.34 2 1563", "- - - - - - -",
                            "266304 266.304 1 - - - -", "-1 -1.0 0 999 999.0 0 1200"}));
    // Nothing says what the instrument sent beside the adjusted kilo-ohms.
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COUNT(*) FROM entries WHERE "
                                               "r_kom_sent IS NOT NULL OR r2_kom_sent IS NOT NULL"))
                  .value(0)
                  .toInt(),
              0);

    // Read back as before, with the texts of the values each kind has.
    Reader reader(path);
    ASSERT_TRUE(reader.isOpen()) << reader.error().toStdString();
    const auto got = reader.entries({1, 2, 3, 4});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].device, (Device{QStringLiteral("Щ"), 4711}));
    EXPECT_EQ(got[0].reportName, QStringLiteral("Цех №2.xls"));
    ASSERT_TRUE(got[1].series);
    EXPECT_EQ(got[1].series->index, 2);
    // Entry 2's R is NULL in the file and reads back as 0.
    EXPECT_EQ(got[1].result.RkOm, 0);
    EXPECT_EQ(cellText(got[2], Column::R), QStringLiteral("266 МОм"));
    // The stored -1 is shown as the instrument's "no value" text, not as a number.
    EXPECT_EQ(cellText(got[3], Column::R), QStringLiteral("нет значения"));

    // The text filter finds what the older journal held, in any case.
    Filter f;
    // Matching ignores case for Cyrillic: "цех №2" finds the report name "Цех №2.xls".
    f.text = QStringLiteral("цех №2");
    EXPECT_EQ(ids(reader.page(f, {}, 0, 10)), (std::vector<qint64>{1}));
    f.text = QStringLiteral("щ47");
    // The device Щ4711 belongs to entries 1 and 2. With the default sort, newest first, 2 comes
    // before 1.
    EXPECT_EQ(ids(reader.page(f, {}, 0, 10)), (std::vector<qint64>{2, 1}));
    f.text = QStringLiteral("a");
    EXPECT_EQ(ids(reader.page(f, {}, 0, 10)), (std::vector<qint64>{3}));

    // New entries go on after the migrated ones.
    EXPECT_EQ(j->append(result(izmU, 100, 0, 0, 0, Noon), {}), 5);
}

TEST(JournalFile, Version2KeepsEveryEntryAndItsAdjustedValueStandsForTheSentOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    writeVersion2(path);
    // The version 2 fixture also has device_key and report_key, which must survive migration
    // unchanged.
    const QString everyField = QStringLiteral(
        "SELECT id || '|' || ts || '|' || kind || '|' || u || '|' || COALESCE(r, '-') || '|' || "
        "COALESCE(r_unit, '-') || '|' || COALESCE(r_kom, '-') || '|' || COALESCE(r2, '-') || '|' "
        "|| COALESCE(r2_unit, '-') || '|' || COALESCE(r2_kom, '-') || '|' || COALESCE(koef, '-') "
        "|| '|' || serial_letter || '|' || COALESCE(serial_number, '-') || '|' || "
        "COALESCE(series_id, '-') || '|' || COALESCE(series_index, '-') || '|' || "
        "COALESCE(report_id, '-') || '|' || report_name || '|' || COALESCE(report_sheet, '-') || "
        "'|' || COALESCE(report_row, '-') || '|' || device_key || '|' || report_key "
        "FROM entries ORDER BY id");
    auto j = openMigrated(path, everyField);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->recovery());
    // Version 2 had no sent columns either; after migration they are NULL for all four entries.
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COALESCE(r_kom_sent, '-') || ' ' || "
                                               "COALESCE(r2_kom_sent, '-') FROM entries "
                                               "ORDER BY id")),
              (QVariantList{"- -", "- -", "- -", "- -"}));

    // Not known what was sent: the adjusted value is read back in its place.
    Reader reader(path);
    ASSERT_TRUE(reader.isOpen()) << reader.error().toStdString();
    const auto got = reader.entries({1, 2, 3, 4});
    ASSERT_EQ(got.size(), 4u);
    // With r_kom_sent NULL, the Reader fills RkOmSent from r_kom, so entry 1 reads 1501 for both.
    EXPECT_EQ(got[0].result.RkOmSent, 1501);
    EXPECT_EQ(got[0].result.R2kOmSent, 2345678);
    EXPECT_EQ(got[3].result.R2kOmSent, 999991);
    // Fields 4 to 6 of a CSV row are R, R2 and K in MОм and plain units, with a comma as decimal
    // sign. For example 2345678 kOm becomes "2345,678".
    EXPECT_EQ(csvRow(got[0]).mid(4, 3), (QStringList{"1,501", "2345,678", "1,563"}));
    // Entry 3 is a resistance result, so R2 and K stay empty.
    EXPECT_EQ(csvRow(got[2]).mid(4, 3), (QStringList{"266,304", "", ""}));
    // Entry 4's R is -1, which is exported as an empty field.
    EXPECT_EQ(csvRow(got[3]).mid(4, 3), (QStringList{"", "999,991", "1,200"}));
    EXPECT_EQ(exactText(got[0], Column::R), QStringLiteral("1,501 МОм"));
    EXPECT_EQ(cellText(got[3], Column::R), QStringLiteral("нет значения"));
    // Ascending by R gives 1501 (entry 1), then 266304 (entry 3). Entry 2 (NULL) and entry 4 (-1)
    // have no value and come last.
    EXPECT_EQ(ids(reader.page({}, {Column::R, Qt::AscendingOrder}, 0, 10)),
              (std::vector<qint64>{1, 3, 2, 4}));

    // A new entry keeps both: the window's and the instrument's.
    const qint64 next = j->append(result(izmAbs, 1000, 1500, 999990, 1000, Noon), {});
    j->flush();
    EXPECT_EQ(next, 5);
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT r_kom || ' ' || r_kom_sent || ' ' || "
                                               "r2_kom || ' ' || r2_kom_sent FROM entries "
                                               "WHERE id = 5")),
              (QVariantList{"1501 1500 999991 999990"}));
    const auto added = reader.entries({next});
    ASSERT_EQ(added.size(), 1u);
    // The CSV prints the sent values, 1500 kOm as "1,5", not the adjusted 1501 kept in r_kom.
    EXPECT_EQ(csvRow(added[0]).mid(4, 2), (QStringList{"1,5", "999,99"}));
}

TEST(JournalFile, ADamagedFileIsPutAsideAndAFreshOneStarted) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    {
        auto j = openOk(path);
        // 200 entries grow the file past 8192 bytes, so there are pages beyond the header to
        // wreck.
        for (int i = 0; i < 200; ++i)
            j->append(result(izmR, 1000, 1000 + i, 0, 0, Noon.addSecs(i)), {});
        j->flush();
    }
    // Wreck the pages after the header, as a torn write would.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    ASSERT_GT(bytes.size(), 8192);
    // The first 100 bytes, SQLite's file header, stay intact, so the file still looks like a
    // database but its pages hold garbage.
    for (qsizetype i = 100; i < bytes.size(); ++i)
        bytes[i] = char(0xA5 ^ (i & 0xFF));
    f.seek(0);
    f.write(bytes);
    f.close();
    // Without its -wal and -shm files, SQLite cannot restore the pages from the write-ahead log.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));

    OpenOutcome outcome;
    auto j = Journal::open(path, outcome);
    ASSERT_TRUE(j);
    EXPECT_EQ(outcome.status, OpenOutcome::Damaged);
    // The message names the path the damaged file was moved to, followed by NewJournal.
    EXPECT_EQ(outcome.message(), QStringLiteral("Журнал измерений поврежден и сохранен как ") +
                                     outcome.movedTo + QLatin1Char('\n') + NewJournal);
    EXPECT_TRUE(QFileInfo(outcome.movedTo)
                    .fileName()
                    .startsWith(QStringLiteral("t5170.journal.damaged-") +
                                QDate::currentDate().toString(Qt::ISODate)));
    // The damaged bytes are kept as they were.
    QFile moved(outcome.movedTo);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // The moved file equals the wrecked bytes exactly, so it was set aside, not rewritten.
    EXPECT_EQ(moved.readAll(), bytes);
    j->append(result(izmU, 100, 0, 0, 0, Noon), {});
    j->flush();
    // The fresh journal holds only the one entry written after the move.
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COUNT(*) FROM entries")).value(0).toInt(),
              1);

    // Not a database at all.
    j.reset();
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 4096 'x' bytes have no SQLite header at all, yet are still treated as a damaged file.
    text.write(QByteArray(4096, 'x'));
    text.close();
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    j = Journal::open(path, outcome);
    ASSERT_TRUE(j);
    EXPECT_EQ(outcome.status, OpenOutcome::Damaged);
}

TEST(JournalFile, AFolderWithoutWritePermissionMeansNoJournal) {
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // 0555 removes write permission from the folder for everyone.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    // A folder carrying the journal file's name, for the "is a folder" case.
    const QString folder = dir.filePath(QStringLiteral("folder.journal.sqlite"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {locked + QStringLiteral("/t5170.journal.sqlite"), "нет права записи в папку"},
        // A system folder nobody may create files in.
        {QStringLiteral("/sys/t5170.journal.sqlite"), "нет права записи в папку"},
        {dir.filePath(QStringLiteral("missing/t5170.journal.sqlite")), "нет такой папки"},
        {folder, "это папка, а не файл"},
    };
    for (const auto& c : cases) {
        OpenOutcome outcome;
        EXPECT_FALSE(Journal::open(c.path, outcome)) << c.path.toStdString();
        expectUnavailableBox(outcome, c.path, QString::fromUtf8(c.reason));
        // open must neither create nor remove anything. Only the folder case exists as a directory
        // afterwards.
        EXPECT_EQ(QFileInfo(c.path).isDir(), c.path == folder);
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);

    // A journal file without write permission is left as it is.
    const QString readOnly = dir.filePath(QStringLiteral("ro.journal.sqlite"));
    {
        auto j = openOk(readOnly);
        j->append(result(izmU, 100, 0, 0, 0, Noon), {});
    }
    // The journal file is now read-only, while its folder is still writable.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    OpenOutcome outcome;
    EXPECT_FALSE(Journal::open(readOnly, outcome));
    expectUnavailableBox(outcome, readOnly, QStringLiteral("нет права записи в файл"));
    ::chmod(QFile::encodeName(readOnly).constData(), 0644);
    EXPECT_EQ(
        plainColumn(readOnly, QStringLiteral("SELECT COUNT(*) FROM entries")).value(0).toInt(), 1);
}

// SQLite's own refusal: its write-ahead file cannot be made (a folder
// holds its name), whoever runs the program.
TEST(JournalFile, ARefusalOfSQLiteIsToldInRussian) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    {
        auto j = openOk(path);
        j->append(result(izmU, 100, 0, 0, 0, Noon), {});
    }
    // The old log files are removed, and a directory is put where SQLite would create its
    // write-ahead file.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("-wal")));
    OpenOutcome outcome;
    EXPECT_FALSE(Journal::open(path, outcome));
    // A refusal from SQLite's own open is reported with the "cannot open" reason from the code
    // table.
    expectUnavailableBox(outcome, path, QStringLiteral("файл не открывается"));
    // Not taken for a damaged file: left where it is, with its entry.
    ASSERT_TRUE(QDir(path + QStringLiteral("-wal")).removeRecursively());
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COUNT(*) FROM entries")).value(0).toInt(),
              1);
}

TEST(JournalFile, AFullDiskIsToldOnceAndNothingIsLost) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    auto j = openOk(path);
    // Records every writeFailed emission together with its reason argument.
    QSignalSpy failed(j.get(), &Journal::writeFailed);
    j->append(result(izmU, 100, 0, 0, 0, Noon), {});
    j->flush();
    // The page count after one entry. Capping the journal there makes further growth fail the way
    // a full disk would.
    const int pages = plainColumn(path, QStringLiteral("PRAGMA page_count")).value(0).toInt();
    j->setPageLimit(pages);
    int appended = 1;
    // A few pages' worth of results no longer fit.
    for (; appended < 400; ++appended)
        j->append(result(izmPol, 2500, 5000 + appended, 9000, 1200, Noon.addSecs(appended)),
                  {QStringLiteral("Ж"), appended});
    j->flush();
    // Polls for up to 10 seconds until the writer has reported a failure.
    ASSERT_TRUE(t5170::testing::waitFor([&] { return failed.count() > 0; }, 10000));
    // Results that could not be written stay queued in memory.
    EXPECT_GT(j->pending(), 0);
    // The writer keeps trying: more failures, still one message.
    t5170::testing::runFor(800);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("диск заполнен"));
    // writeFailedMessage wraps the reason in the box title and the note about results waiting in
    // memory.
    EXPECT_EQ(writeFailedMessage(failed.at(0).at(0).toString()),
              QStringLiteral("Не удалось записать в журнал измерений\nдиск заполнен\n"
                             "Результаты ждут записи в памяти и будут записаны, как только это "
                             "станет возможно; при сбое программы до этого они будут потеряны."));

    // A limit of 0 lifts the cap, so the queued results can be written.
    j->setPageLimit(0); // space again
    ASSERT_TRUE(t5170::testing::waitFor([&] { return j->pending() == 0; }, 10000));
    j->flush();
    EXPECT_EQ(plainColumn(path, QStringLiteral("SELECT COUNT(*) FROM entries")).value(0).toInt(),
              appended);
    // In their order, every one of them.
    const QVariantList ids =
        plainColumn(path, QStringLiteral("SELECT id FROM entries ORDER BY id"));
    // Ids run 1, 2, 3 and so on without gaps, so retries neither skipped nor duplicated a result.
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i].toInt(), i + 1);
    // A later failure is told again.
    j->setPageLimit(plainColumn(path, QStringLiteral("PRAGMA page_count")).value(0).toInt());
    for (int i = 0; i < 400; ++i)
        j->append(result(izmU, 100, 0, 0, 0, Noon), {});
    EXPECT_TRUE(t5170::testing::waitFor([&] { return failed.count() == 2; }, 10000));
    // Lifts the cap again so the journal can write its queue.
    j->setPageLimit(0);
}

TEST(JournalErrors, EverySqliteCodeHasARussianReason) {
    const struct {
        int code;
        const char* reason;
    } named[] = {
        {13, "диск заполнен"},
        {26, "файл не является базой данных"},
        {11, "файл поврежден"},
        {14, "файл не открывается"},
        {8, "файл доступен только для чтения"},
        {5, "файл занят другой программой"},
        {6, "файл заблокирован"},
        {10, "ошибка чтения или записи на диске"},
        {3, "нет прав доступа к файлу"},
        {7, "недостаточно памяти"},
        // Extended codes read as their primary one: SQLITE_IOERR_WRITE,
        // SQLITE_READONLY_DBMOVED, SQLITE_CANTOPEN_ISDIR.
        {10 | (3 << 8), "ошибка чтения или записи на диске"},
        {8 | (4 << 8), "файл доступен только для чтения"},
        {14 | (2 << 8), "файл не открывается"},
        // No text of its own: the code, still in Russian.
        {1, "ошибка базы данных (код 1)"},
        {99, "ошибка базы данных (код 99)"},
    };
    // Each named code must map to its exact Russian text.
    for (const auto& c : named)
        EXPECT_EQ(sqliteReason(c.code), QString::fromUtf8(c.reason)) << c.code;
    // Every code from 1 to 299, named or not, must yield a non-empty reason with no Latin letter,
    // with the numbered fallback covering the rest.
    for (int code = 1; code < 300; ++code) {
        const QString reason = sqliteReason(code);
        EXPECT_FALSE(reason.isEmpty()) << code;
        EXPECT_FALSE(hasLatinLetter(reason)) << code << ": " << reason.toStdString();
    }
    // The driver's own error, read by its code.
    QSqlError notADatabase(QStringLiteral("file is not a database"),
                           QStringLiteral("Unable to fetch row"), QSqlError::StatementError,
                           QStringLiteral("26"));
    // The driver's native error code "26" is read as the SQLite code, not the English driver text.
    EXPECT_EQ(sqlReason(notADatabase), QStringLiteral("файл не является базой данных"));
    // Without a native code, only the general reason is given, with no number in it.
    EXPECT_EQ(sqlReason(QSqlError(QStringLiteral("Driver not loaded"), QStringLiteral("x"),
                                  QSqlError::ConnectionError)),
              QStringLiteral("ошибка базы данных"));
}

// The journal read by the window and the tool (a file that is no database,
// a missing one, a folder) and its export into a place that cannot take it:
// the reason in Russian, without the file's name.
TEST(JournalErrors, TheReaderAndTheExportSayWhyTheyFail) {
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.sqlite"));
    // A file with content that is not a database, for the Reader's refusal.
    t5170::testing::writeNotADatabase(garbage);
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {garbage, "файл не является базой данных"},
        {dir.filePath(QStringLiteral("нет.sqlite")), "нет такого файла или папки"},
        {dir.path(), "это папка, а не файл"},
    };
    // The Reader's error is the bare reason, without the path.
    for (const auto& c : cases) {
        Reader reader(c.path);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(reader.error(), QString::fromUtf8(c.reason)) << c.path.toStdString();
    }
    const struct {
        QString path;
        const char* reason;
    } exports[] = {
        {dir.filePath(QStringLiteral("нет/out.csv")), "нет такого файла или папки"},
        {garbage + QStringLiteral("/out.csv"), "часть пути не является папкой"},
    };
    for (const auto& c : exports)
        EXPECT_EQ(saveCsv(c.path, {}), QString::fromUtf8(c.reason)) << c.path.toStdString();
}

TEST(JournalRecovery, RecordsAddedSinceTheLastSaveOfAReportNeverClosed) {
    // story builds one report history over five entries. expected lists indexes into those entries
    // in the order recovery must give them, and path is the report path recovery must carry.
    struct Case {
        const char* name;
        std::function<void(Journal&, const std::vector<qint64>&)> story;
        std::vector<int> expected; // indexes into the entries
        QString path;
    };
    // Places the chosen entries in the report at row 2 + index.
    const auto add = [](Journal& j, qint64 report, const std::vector<qint64>& e,
                        std::initializer_list<int> which) {
        for (int i : which)
            j.placed(e[i], report, izmR, 2 + i, QStringLiteral("x"));
    };
    const QString xls = QStringLiteral("/data/отчет 1.xls");
    const Case cases[] = {
        {"never saved",
         [&](Journal& j, const auto& e) {
             // A created report that was never saved offers all three of its entries, with no
             // path.
             add(j, j.reportBegan(ReportEvent::Created), e, {0, 1, 2});
         },
         {0, 1, 2},
         QString()},
        {"saved, then more",
         [&](Journal& j, const auto& e) {
             const qint64 r = j.reportBegan(ReportEvent::Created);
             add(j, r, e, {0, 1});
             j.reportEvent(r, ReportEvent::Saved, xls);
             // Only the entries placed after the save are offered, in the order they were placed
             // (3 before 2), not in id order.
             add(j, r, e, {3, 2});
         },
         {3, 2},
         xls},
        {"opened, added",
         [&](Journal& j, const auto& e) {
             // An opened report has a path from the start, so recovery carries it.
             add(j, j.reportBegan(ReportEvent::Opened, xls), e, {4});
         },
         {4},
         xls},
        {"saved last",
         [&](Journal& j, const auto& e) {
             const qint64 r = j.reportBegan(ReportEvent::Opened, xls);
             add(j, r, e, {0});
             // A save after the last placement leaves nothing to recover.
             j.reportEvent(r, ReportEvent::Saved, xls);
         },
         {},
         xls},
        {"closed",
         [&](Journal& j, const auto& e) {
             const qint64 r = j.reportBegan(ReportEvent::Created);
             add(j, r, e, {0});
             // A closed report offers nothing, and neither does a declined one.
             j.reportEvent(r, ReportEvent::Closed);
         },
         {},
         QString()},
        {"declined",
         [&](Journal& j, const auto& e) {
             const qint64 r = j.reportBegan(ReportEvent::Created);
             add(j, r, e, {0});
             j.reportEvent(r, ReportEvent::Declined);
         },
         {},
         QString()},
        {"an older report left open, the last one closed",
         [&](Journal& j, const auto& e) {
             // The first report stays open. Because the last report began was closed, no recovery
             // is offered for the earlier one.
             add(j, j.reportBegan(ReportEvent::Created), e, {0});
             const qint64 r = j.reportBegan(ReportEvent::Created);
             add(j, r, e, {1});
             j.reportEvent(r, ReportEvent::Closed);
         },
         {},
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("j.sqlite"));
        std::vector<qint64> entries;
        {
            auto j = openOk(path);
            // A brand-new file has nothing to recover.
            EXPECT_FALSE(j->recovery());
            for (int i = 0; i < 5; ++i)
                entries.push_back(j->append(result(izmR, 500, 100 * i, 0, 0, Noon), {}));
            c.story(*j, entries);
            // Everything reaches the file before the journal closes, as after a crash once the
            // writes had landed.
            j->flush();
        }
        auto j = openOk(path);
        // An empty expectation means open must report no recovery at all.
        if (c.expected.empty()) {
            EXPECT_FALSE(j->recovery());
            continue;
        }
        ASSERT_TRUE(j->recovery());
        std::vector<qint64> want;
        // Turns the case's indexes into the ids that append returned.
        for (int i : c.expected)
            want.push_back(entries[static_cast<std::size_t>(i)]);
        EXPECT_EQ(j->recovery()->entryIds, want);
        EXPECT_EQ(j->recovery()->path, c.path);
    }
}

TEST(JournalRecovery, QuestionNamesTheReport) {
    Recovery r;
    r.entryIds = {4, 5, 6};
    // Without a path the report is called «новый отчет», and the count 3 is the number of entry
    // ids.
    EXPECT_EQ(r.question(), QStringLiteral("Программа была завершена аварийно. В отчете «новый "
                                           "отчет» остались несохраненные записи: 3. "
                                           "Восстановить их?"));
    r.path = QStringLiteral("/home/op/Отчеты/цех 2.xlsx");
    // reportName is the path's file name, without the folders.
    EXPECT_EQ(r.reportName(), QStringLiteral("цех 2.xlsx"));
    EXPECT_TRUE(r.question().contains(QStringLiteral("«цех 2.xlsx»")));
}

namespace {

// 300 results over five days, of every kind, from three instruments, some in
// two reports, some with the instrument's "no value".
struct Sample {
    // dir is declared before path so it is constructed first, because path's initializer calls
    // dir.filePath.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("j.sqlite"));
    Sample() {
        auto j = openOk(path);
        // A fixed seed gives the same 300 results on every run, so the SQL comparisons are
        // repeatable.
        QRandomGenerator rnd(13);
        // Report A has a path, and its entries are named "цех.xls". Report B was created and never
        // saved.
        const qint64 reportA = j->reportBegan(ReportEvent::Opened, QStringLiteral("/r/цех.xls"));
        const qint64 reportB = j->reportBegan(ReportEvent::Created);
        for (int i = 0; i < 300; ++i) {
            // bounded(4) picks one of the four kinds, 0 to 3.
            const auto kind = static_cast<TIzmType>(rnd.bounded(4));
            // Starts two days before Noon, with results 1400 s apart plus up to 59 s. The last, i
            // = 299, falls 245800 s after that start, about 08:16 on 11 December.
            const QDateTime at = Noon.addSecs(-2 * 86400 + i * 1400 + rnd.bounded(60));
            const Device device =
                i % 7 == 0 ? Device{} : Device{QString(QChar(u'А' + i % 3)), 100 + i % 3};
            // U runs from 100 to 2500 in steps of 100. Every 11th R and every 13th R2 is -1, the
            // instrument's "no value".
            const qint64 id = j->append(
                result(kind, 100 * (1 + rnd.bounded(25)), i % 11 == 0 ? -1 : rnd.bounded(3000000),
                       i % 13 == 0 ? -1 : rnd.bounded(3000000), rnd.bounded(3000), at),
                device);
            // Every fifth result is placed: odd i in report A, even i in report B, at row 2 + i.
            if (i % 5 == 0)
                j->placed(id, i % 2 ? reportA : reportB, kind, 2 + i,
                          i % 2 ? QStringLiteral("цех.xls") : QStringLiteral("новый отчет"));
        }
        j->flush();
    }
};

} // namespace

TEST(JournalQuery, FiltersAndSortingGiveThePlainQuerysRows) {
    Sample s;
    Reader reader(s.path);
    ASSERT_TRUE(reader.isOpen());
    ASSERT_EQ(reader.count({}), 300);
    // Local day starts in milliseconds since the epoch, the unit the ts column is compared in.
    const qint64 day8 = QDate(2026, 12, 8).startOfDay().toMSecsSinceEpoch();
    const qint64 day9 = QDate(2026, 12, 9).startOfDay().toMSecsSinceEpoch();
    struct Case {
        Filter filter;
        Sort sort;
        QString sql;
    };
    // Each case pairs a Filter and Sort with the SQL whose ids, in order, the Reader must match.
    // Ties are broken by id in the sort's direction, and the default is newest first. A filter
    // whose from and to are both 8 December ends before the start of the 9th. "Б10" only matches
    // Б101, and a "%" is searched as itself, which no entry holds.
    const Case cases[] = {
        {{}, {}, QStringLiteral("SELECT id FROM entries ORDER BY ts DESC, id DESC")},
        {{QDate(2026, 12, 8), QDate(2026, 12, 8), std::nullopt, {}},
         {Column::U, Qt::AscendingOrder},
         QStringLiteral("SELECT id FROM entries WHERE ts >= %1 AND ts < %2 ORDER BY u, id")
             .arg(day8)
             .arg(day9)},
        {{QDate(2026, 12, 9), std::nullopt, izmAbs, {}},
         {Column::R, Qt::DescendingOrder},
         QStringLiteral("SELECT id FROM entries WHERE ts >= %1 AND kind = 2 "
                        "ORDER BY r_kom DESC, id DESC")
             .arg(day9)},
        {{std::nullopt, QDate(2026, 12, 7), std::nullopt, {}},
         {Column::Kind, Qt::AscendingOrder},
         QStringLiteral("SELECT id FROM entries WHERE ts < %1 ORDER BY kind, id").arg(day8)},
        {{{}, {}, std::nullopt, QStringLiteral("Б10")},
         {Column::U, Qt::AscendingOrder},
         QStringLiteral("SELECT id FROM entries WHERE serial_letter = 'Б' AND serial_number = 101 "
                        "ORDER BY u, id")},
        // Case ignored for Cyrillic as for Latin.
        {{{}, {}, std::nullopt, QStringLiteral("б10")},
         {},
         QStringLiteral("SELECT id FROM entries WHERE serial_letter = 'Б' AND serial_number = 101 "
                        "ORDER BY ts DESC, id DESC")},
        {{{}, {}, izmAbs, QStringLiteral("ЦЕХ.XLS")},
         {},
         QStringLiteral("SELECT id FROM entries WHERE kind = 2 AND report_name = 'цех.xls' "
                        "ORDER BY ts DESC, id DESC")},
        {{{}, {}, std::nullopt, QStringLiteral("нОвЫй")},
         {},
         QStringLiteral("SELECT id FROM entries WHERE report_name = 'новый отчет' "
                        "ORDER BY ts DESC, id DESC")},
        {{{}, {}, izmR, QStringLiteral("цех")},
         {Column::Report, Qt::AscendingOrder},
         QStringLiteral("SELECT id FROM entries WHERE kind = 1 AND report_name = 'цех.xls' "
                        "ORDER BY report_name, id")},
        {{{}, {}, std::nullopt, QStringLiteral("%")},
         {},
         QStringLiteral("SELECT id FROM entries WHERE 0")},
        {{},
         {Column::Device, Qt::DescendingOrder},
         QStringLiteral("SELECT id FROM entries ORDER BY serial_letter DESC, serial_number DESC, "
                        "id DESC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        std::vector<qint64> want;
        for (const QVariant& v : plainColumn(s.path, c.sql))
            want.push_back(v.toLongLong());
        // Page by page, as the window fetches them.
        std::vector<qint64> got;
        // Pages of 17 until a short one. 300 results give 17 full pages and a last page of 11; if
        // the total were a multiple of 17, an empty page would end the loop.
        for (qint64 offset = 0;; offset += 17) {
            const auto page = ids(reader.page(c.filter, c.sort, offset, 17));
            got.insert(got.end(), page.begin(), page.end());
            if (page.size() < 17)
                break;
        }
        EXPECT_EQ(got, want);
        // count must agree with the rows the pages gave.
        EXPECT_EQ(reader.count(c.filter), qint64(want.size()));
    }
}

TEST(JournalFile, AValueTheKindDoesNotCarryIsStoredAsNull) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    {
        auto j = openOk(path);
        // Each with values of its own in every field, as the result record
        // keeps the previous result's.
        for (TIzmType kind : {izmU, izmR, izmAbs, izmPol})
            j->append(result(kind, 1000, 266304, 1999, 1500, Noon), {});
        j->flush();
    }
    // U keeps nothing, R keeps only the R trio, and Abs and Pol keep everything. Kilo-ohms are
    // also stored as a value and unit, for example 266304 as 266.304 with unit 1.
    EXPECT_EQ(plainColumn(
                  path, QStringLiteral("SELECT kind || ':' || COALESCE(r_kom, '-') || ' ' || "
                                       "COALESCE(r_unit, '-') || ' ' || COALESCE(r, '-') || ' ' || "
                                       "COALESCE(r2_kom, '-') || ' ' || COALESCE(r2_unit, '-') || "
                                       "' ' || COALESCE(r2, '-') || ' ' || COALESCE(koef, '-') "
                                       "FROM entries ORDER BY id")),
              (QVariantList{"0:- - - - - - -", "1:266304 1 266.304 - - - -",
                            "2:266304 1 266.304 1999 1 1.999 1500",
                            "3:266304 1 266.304 1999 1 1.999 1500"}));
}

TEST(JournalQuery, EmptyValuesSortLastInBothDirections) {
    Sample s;
    Reader reader(s.path);
    ASSERT_TRUE(reader.isOpen());
    // Mirrors which kinds carry which column: R for all but U, R2 and K for Abs and Pol. A -1
    // counts as empty.
    const auto value = [](const Entry& e, Column c) -> std::optional<qint64> {
        const TIzmResult& r = e.result;
        if (c == Column::R && r.Kind != izmU && r.RkOm >= 0)
            return r.RkOm;
        if (c == Column::R2 && (r.Kind == izmAbs || r.Kind == izmPol) && r.R2kOm >= 0)
            return r.R2kOm;
        if (c == Column::K && (r.Kind == izmAbs || r.Kind == izmPol))
            return r.Koef;
        return std::nullopt;
    };
    for (Column column : {Column::R, Column::R2, Column::K}) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // AscendingOrder is 0, so the order picks " asc" or " desc" for the trace.
            SCOPED_TRACE(columnTitle(column).toStdString() + (order ? " desc" : " asc"));
            std::vector<Entry> all;
            // Pages of 23: 13 full pages and a last page of 1.
            for (qint64 offset = 0;; offset += 23) {
                auto page = reader.page({}, {column, order}, offset, 23);
                all.insert(all.end(), page.begin(), page.end());
                if (page.size() < 23)
                    break;
            }
            ASSERT_EQ(all.size(), 300u);
            // all.size() serves as "no empty value seen yet".
            std::size_t firstEmpty = all.size();
            int empties = 0, noValues = 0;
            for (std::size_t i = 0; i < all.size(); ++i) {
                const auto v = value(all[i], column);
                if (!v) {
                    firstEmpty = std::min(firstEmpty, i);
                    ++empties;
                    noValues += cellText(all[i], column) == QStringLiteral("нет значения");
                    continue;
                }
                // Once an empty value has appeared, no value may follow, in either direction.
                EXPECT_EQ(firstEmpty, all.size()) << "a value after an empty one at " << i;
                // Neighbouring values must be ordered by the sort's direction.
                if (i > 0 && firstEmpty == all.size()) {
                    const qint64 before = *value(all[i - 1], column);
                    EXPECT_TRUE(order == Qt::AscendingOrder ? before <= *v : before >= *v) << i;
                }
            }
            EXPECT_GT(empties, 0);
            // K is never -1 in Sample, since koef comes from bounded(3000). Its empty cells come
            // only from kinds without K, so the "no value" text is not required for it.
            if (column != Column::K) {
                EXPECT_GT(noValues, 0);
            }
        }
    }
}

TEST(JournalQuery, CellsRoundToThreeDigitsAndTheHoverShowsEveryDigit) {
    struct Case {
        std::int32_t kOm;
        const char* cell;
        const char* exact;
    };
    // A cell shows three significant digits in КОм, МОм or ГОм. The exact text keeps every digit
    // and drops trailing zeros. 1505 becomes 1.505 МОм, shown as "1,51". 999990 rounds up to the
    // next unit, "1,00 ГОм", while its exact text stays "999,99 МОм". 2147483647 becomes 2147.48
    // ГОм, shown as "2150". For -1 the cell reads "нет значения" and the exact text is empty.
    const Case cases[] = {
        {0, "0 КОм", "0 КОм"},
        {999, "999 КОм", "999 КОм"},
        {1000, "1,00 МОм", "1 МОм"},
        {1500, "1,50 МОм", "1,5 МОм"},
        {1505, "1,51 МОм", "1,505 МОм"},
        {1999, "2,00 МОм", "1,999 МОм"},
        {15049, "15,0 МОм", "15,049 МОм"},
        {266304, "266 МОм", "266,304 МОм"},
        {999499, "999 МОм", "999,499 МОм"},
        {999990, "1,00 ГОм", "999,99 МОм"},
        {999999, "1,00 ГОм", "999,999 МОм"},
        {1000000, "1,00 ГОм", "1 ГОм"},
        {2345678, "2,35 ГОм", "2,345678 ГОм"},
        {123456789, "123 ГОм", "123,456789 ГОм"},
        {2147483647, "2150 ГОм", "2147,483647 ГОм"},
        {-1, "нет значения", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kOm);
        Entry e;
        // Abs carries both R and R2, so the same kOm value is checked in each column.
        e.result = result(izmAbs, 1000, c.kOm, c.kOm, 1000, Noon);
        for (Column column : {Column::R, Column::R2}) {
            EXPECT_EQ(cellText(e, column), QString::fromUtf8(c.cell));
            EXPECT_EQ(exactText(e, column), QString::fromUtf8(c.exact));
        }
    }
    // Nothing for a value the kind does not carry.
    Entry voltage;
    voltage.result.Kind = izmU;
    // Values are set even though the kind does not carry them; the texts must still be empty.
    voltage.result.RkOm = voltage.result.RkOmSent = 1500;
    Entry resistance;
    resistance.result.Kind = izmR;
    resistance.result.R2kOm = resistance.result.R2kOmSent = 1500;
    resistance.result.Koef = 1500;
    for (const auto& [e, column] :
         {std::pair{voltage, Column::R}, std::pair{resistance, Column::R2},
          std::pair{resistance, Column::K}}) {
        EXPECT_EQ(cellText(e, column), QString());
        EXPECT_EQ(exactText(e, column), QString());
    }
}

TEST(JournalCsv, PythonReadsBackExactValuesInFixedUnits) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    {
        auto j = openOk(path);
        // A voltage result keeps the previous result's values in its record.
        j->append(
            result(izmU, 1000, 266304, 1999, 1500, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
            {QStringLiteral("Щ"), 17});
        const qint64 id = j->append(result(izmPol, 2500, 999, 1500000, 2125,
                                           QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))),
                                    {});
        // A report name holding the delimiter and quotes. The CSV must quote it so Python reads it
        // back unchanged.
        j->placed(id, j->reportBegan(ReportEvent::Created), izmPol, 2,
                  QStringLiteral("с;точкой \"и\" кавычками.xls"));
        j->append(
            result(izmR, 2500, 266304, 1999, 1500, QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0))),
            {});
        // -1 is exported as an empty field. INT32_MAX kOm exports as "2147483,647" МОм.
        j->append(
            result(izmAbs, 500, -1, 2147483647, 1000, QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0))),
            {});
        j->append(
            result(izmAbs, 500, 123456789, -1, 65535, QDateTime(QDate(2026, 1, 3), QTime(0, 0, 0))),
            {});
        j->flush();
    }
    Reader reader(path);
    // Sorted by date ascending, so the rows come out in date order, not insertion order.
    const auto entries = reader.page({}, {Column::Date, Qt::AscendingOrder}, 0, 100);
    ASSERT_EQ(entries.size(), 5u);
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_EQ(saveCsv(csv, entries), QString());
    QFile raw(csv);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The UTF-8 BOM followed by the first letter of the header "Дата".
    EXPECT_TRUE(raw.readAll().startsWith("\xEF\xBB\xBF\xD0\x94")); // BOM, "Д"

    QProcess py;
    // utf-8-sig strips the BOM and newline='' keeps quoted fields intact. The rows are printed as
    // JSON for comparison.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv, json, sys\n"
                             "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                             "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n"),
              csv});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    // The header and five result rows.
    ASSERT_EQ(rows.size(), 6);
    const auto row = [&](int i) {
        QStringList out;
        for (const auto& v : rows[i].toArray())
            out << v.toString();
        return out;
    };
    EXPECT_EQ(row(0), (QStringList{"Дата", "Время", "Измерение", "U, Вольт", "R, МОм", "R2, МОм",
                                   "K", "Прибор", "Отчет"}));
    EXPECT_EQ(row(1), (QStringList{"01.01.2026", "00:00:00", text::kindCaption(izmR), "2500",
                                   "266,304", "", "", "", ""}));
    // koef 1000 is written with three decimals as "1,000". R2 keeps every digit of the exact МОм
    // value.
    EXPECT_EQ(row(2), (QStringList{"02.01.2026", "00:00:00", text::kindCaption(izmAbs), "500", "",
                                   "2147483,647", "1,000", "", ""}));
    EXPECT_EQ(row(3), (QStringList{"03.01.2026", "00:00:00", text::kindCaption(izmAbs), "500",
                                   "123456,789", "", "65,535", "", ""}));
    EXPECT_EQ(row(4), (QStringList{"04.03.2026", "05:06:07", text::kindCaption(izmU), "1000", "",
                                   "", "", "Щ17", ""}));
    // R 999 kOm is "0,999". R2 1500000 kOm is "1500", with no decimals because its exact value has
    // none.
    EXPECT_EQ(row(5), (QStringList{"31.12.2026", "23:59:58", text::kindCaption(izmPol), "2500",
                                   "0,999", "1500", "2,125", "", "с;точкой \"и\" кавычками.xls"}));
    // Every value column is a number a Russian-locale spreadsheet reads.
    for (int i = 1; i < rows.size(); ++i)
        for (int c : {3, 4, 5, 6}) {
            const QString field = row(i)[c];
            bool ok = field.isEmpty();
            if (!ok)
                text::locale().toDouble(field, &ok);
            EXPECT_TRUE(ok) << i << ":" << c << " " << field.toStdString();
        }

    // An unwritable target leaves nothing half-written behind.
    EXPECT_FALSE(saveCsv(QStringLiteral("/sys/out.csv"), entries).isEmpty());
}

TEST(JournalQuery, ASeriesInItsOrderAndTheLatestSeries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    std::vector<qint64> first, second;
    {
        auto j = openOk(path);
        ASSERT_TRUE(j);
        // A Reader opened beside the live journal; before any series exists, latestSeries is
        // empty.
        Reader empty(path);
        EXPECT_FALSE(empty.latestSeries());
        // b is made after a, so it is the latest series.
        const qint64 a = j->newSeries(), b = j->newSeries();
        // Interleaved, and one entry placed in its series only afterwards,
        // as the window does it.
        for (int i = 1; i <= 3; ++i) {
            // Series entries are interleaved with voltage results that belong to no series.
            first.push_back(j->append(result(izmR, 1000, 1000 * i, 0, 0, Noon.addSecs(10 * i)), {},
                                      SeriesRef{a, i}));
            j->append(result(izmU, 500, 0, 0, 0, Noon.addSecs(10 * i + 1)), {});
        }
        const qint64 late = j->append(result(izmAbs, 1000, 7, 8, 900, Noon.addSecs(100)), {});
        // Joins an entry that already exists to series b at index 1.
        j->inSeries(late, {b, 1});
        second.push_back(late);
        j->append(result(izmU, 500, 0, 0, 0, Noon.addSecs(200)), {});
        j->flush();
        EXPECT_EQ(j->pending(), 0);
    }
    Reader reader(path);
    ASSERT_TRUE(reader.isOpen());
    const auto ids = [](const std::vector<Entry>& entries) {
        std::vector<qint64> out;
        for (const Entry& e : entries)
            out.push_back(e.id);
        return out;
    };
    const auto latest = reader.latestSeries();
    ASSERT_TRUE(latest);
    EXPECT_EQ(ids(reader.series(*latest)), second);
    // Taking the series just before the latest assumes series ids are consecutive, which a then b
    // gives here.
    EXPECT_EQ(ids(reader.series(*latest - 1)), first);
    // An id past the latest has no entries.
    EXPECT_TRUE(reader.series(*latest + 1).empty());
}

TEST(JournalQuery, ResultsOfAFilterOldestFirstWithTheirTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    {
        auto j = openOk(path);
        ASSERT_TRUE(j);
        // Not in time order, two days, every kind.
        for (int i = 0; i < 12; ++i)
            j->append(result(TIzmType(i % 4), 100 + i, 2000000 * i, 1000 + i, 1100 + i,
                             Noon.addSecs(3600 * ((i * 7) % 12) * 4)),
                      {});
        j->flush();
    }
    Reader reader(path);
    Filter filter;
    // From 9 December on, Abs only.
    filter.from = Noon.date().addDays(1);
    filter.kind = izmAbs;
    // results gives each result's time as milliseconds, with a null Time in the record. Its order
    // must match a page sorted by date ascending.
    const auto got = reader.results(filter);
    const auto want = reader.page(filter, Sort{Column::Date, Qt::AscendingOrder}, 0, 100);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ms, want[i].result.Time.toMSecsSinceEpoch()) << i;
        EXPECT_TRUE(got[i].result.Time.isNull());
        TIzmResult r = got[i].result;
        // Once the page's Time is put back, the rest of the record must equal the page entry's.
        r.Time = want[i].result.Time;
        EXPECT_EQ(r, want[i].result) << i;
    }
}
