#pragma once
// Journals as an older program left them, built with that program's own
// schema, for the migrations and for the tool that reads only the current
// one. Both hold entries 1 to 4: 1 went into report 1, saved and closed;
// 3 and 4 into report 2, never saved and never closed.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>

namespace t5170::testing {

// The report log both versions kept alike.
inline constexpr const char* OlderReportLog[] = {
    "CREATE TABLE report_log(seq INTEGER PRIMARY KEY, report_id INTEGER NOT NULL,"
    " event TEXT NOT NULL, path TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL,"
    " entry_id INTEGER, sheet INTEGER, row INTEGER)",
    "CREATE INDEX report_log_report ON report_log(report_id, seq)",
    "INSERT INTO report_log VALUES(1, 1, 'opened', '/r/Цех №2.xls', 1, NULL, NULL, NULL)",
    "INSERT INTO report_log VALUES(2, 1, 'added', '', 2, 1, 2, 2)",
    "INSERT INTO report_log VALUES(3, 1, 'saved', '/r/Цех №2.xls', 3, NULL, NULL, NULL)",
    "INSERT INTO report_log VALUES(4, 1, 'closed', '', 4, NULL, NULL, NULL)",
    "INSERT INTO report_log VALUES(5, 2, 'created', '', 5, NULL, NULL, NULL)",
    "INSERT INTO report_log VALUES(6, 2, 'added', '', 6, 3, 1, 2)",
    "INSERT INTO report_log VALUES(7, 2, 'added', '', 7, 4, 3, 2)",
};

// Every report log row as one text, to compare before and after.
inline const QString EveryLoggedEvent =
    QStringLiteral("SELECT seq || event || report_id || path || at || COALESCE(entry_id, '-') || "
                   "COALESCE(sheet, '-') || COALESCE(row, '-') FROM report_log ORDER BY seq");

// A journal at `path` of schema `version`: its entries table, the report
// log and then `more`.
inline void writeOlderJournal(const QString& path, int version,
                              std::initializer_list<const char*> entries,
                              std::initializer_list<const char*> more = {}) {
    const QString name = QStringLiteral("test-older-journal");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        const auto run = [&](const char* sql) {
            ASSERT_TRUE(q.exec(QString::fromUtf8(sql)))
                << sql << q.lastError().text().toStdString();
        };
        run("PRAGMA journal_mode=WAL");
        for (const char* sql : entries)
            run(sql);
        for (const char* sql : OlderReportLog)
            run(sql);
        for (const char* sql : more)
            run(sql);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The first schema: every value stored whatever the kind (a voltage result
// with the previous result's R, R2 and K).
inline void writeVersion1(const QString& path) {
    writeOlderJournal(
        path, 1,
        {"CREATE TABLE entries(id INTEGER PRIMARY KEY, ts INTEGER NOT NULL,"
         " kind INTEGER NOT NULL, u INTEGER NOT NULL,"
         " r REAL NOT NULL, r_unit INTEGER NOT NULL, r_kom INTEGER NOT NULL,"
         " r2 REAL NOT NULL, r2_unit INTEGER NOT NULL, r2_kom INTEGER NOT NULL,"
         " koef INTEGER NOT NULL,"
         " serial_letter TEXT NOT NULL DEFAULT '', serial_number INTEGER,"
         " series_id INTEGER, series_index INTEGER,"
         " report_id INTEGER, report_name TEXT NOT NULL DEFAULT '',"
         " report_sheet INTEGER, report_row INTEGER)",
         "CREATE INDEX entries_ts ON entries(ts, id)",
         "CREATE INDEX entries_kind_ts ON entries(kind, ts, id)",
         // id, ts, kind, u, r, r_unit, r_kom, r2, r2_unit, r2_kom, koef,
         // letter, number, series, index, report, name, sheet, row
         "INSERT INTO entries VALUES(1, 1765180800000, 2, 2500, 1.5, 1, 1501, 2.34, 2, 2345678,"
         " 1563, 'Щ', 4711, 1, 1, 1, 'Цех №2.xls', 2, 2)",
         "INSERT INTO entries VALUES(2, 1765180805000, 0, 500, 1.5, 1, 1501, 2.34, 2, 2345678,"
         " 1563, 'Щ', 4711, 1, 2, NULL, '', NULL, NULL)",
         "INSERT INTO entries VALUES(3, 1765180810000, 1, 1000, 266.304, 1, 266304, 2.34, 2,"
         " 2345678, 1563, 'A', NULL, NULL, NULL, 2, 'новый отчет', 1, 2)",
         "INSERT INTO entries VALUES(4, 1765180815000, 3, 1000, -1, 0, -1, 999, 0, 999, 1200,"
         " '', NULL, NULL, NULL, 2, 'новый отчет', 3, 2)"});
}

// The second: the window's adjusted kilo-ohms only (1500 sent is kept as
// 1501), NULL for what a kind does not carry, the case-folded search keys.
inline void writeVersion2(const QString& path) {
    writeOlderJournal(
        path, 2,
        {"CREATE TABLE entries(id INTEGER PRIMARY KEY, ts INTEGER NOT NULL,"
         " kind INTEGER NOT NULL, u INTEGER NOT NULL,"
         " r REAL, r_unit INTEGER, r_kom INTEGER,"
         " r2 REAL, r2_unit INTEGER, r2_kom INTEGER,"
         " koef INTEGER,"
         " serial_letter TEXT NOT NULL DEFAULT '', serial_number INTEGER,"
         " series_id INTEGER, series_index INTEGER,"
         " report_id INTEGER, report_name TEXT NOT NULL DEFAULT '',"
         " report_sheet INTEGER, report_row INTEGER,"
         " device_key TEXT NOT NULL DEFAULT '', report_key TEXT NOT NULL DEFAULT '')",
         "CREATE INDEX entries_ts ON entries(ts, id)",
         "CREATE INDEX entries_kind_ts ON entries(kind, ts, id)",
         "CREATE INDEX entries_report ON entries(report_id) WHERE report_id IS NOT NULL",
         // id, ts, kind, u, r, r_unit, r_kom, r2, r2_unit, r2_kom, koef,
         // letter, number, series, index, report, name, sheet, row, keys
         "INSERT INTO entries VALUES(1, 1765180800000, 2, 2500, 1.501, 1, 1501, 2.345678, 2,"
         " 2345678, 1563, 'Щ', 4711, 1, 1, 1, 'Цех №2.xls', 2, 2, 'щ4711', 'цех №2.xls')",
         "INSERT INTO entries VALUES(2, 1765180805000, 0, 500, NULL, NULL, NULL, NULL, NULL,"
         " NULL, NULL, 'Щ', 4711, 1, 2, NULL, '', NULL, NULL, 'щ4711', '')",
         "INSERT INTO entries VALUES(3, 1765180810000, 1, 1000, 266.304, 1, 266304, NULL, NULL,"
         " NULL, NULL, 'A', NULL, NULL, NULL, 2, 'новый отчет', 1, 2, 'a', 'новый отчет')",
         "INSERT INTO entries VALUES(4, 1765180815000, 3, 1000, -1, 0, -1, 999.991, 1, 999991,"
         " 1200, '', NULL, NULL, NULL, 2, 'новый отчет', 3, 2, '', 'новый отчет')"},
        {"CREATE INDEX report_log_entry ON report_log(entry_id) WHERE entry_id IS NOT NULL"});
}

} // namespace t5170::testing
