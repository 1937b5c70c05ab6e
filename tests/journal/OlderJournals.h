#pragma once
// Journals as an older program left them, built with that program's own
// schema, for the migration and the tool that reads only the current one.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <gtest/gtest.h>

namespace t5170::testing {

// A version-2 journal: the window's adjusted kilo-ohms only (1500 sent is
// kept as 1501), NULL for what a kind does not carry. Entry 1 went into
// the saved and closed report 1; entries 3 and 4 into report 2, never
// saved and never closed.
inline void writeVersion2(const QString& path) {
    const QString name = QStringLiteral("test-version-2");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        const char* const script[] = {
            "PRAGMA journal_mode=WAL",
            "CREATE TABLE entries(id INTEGER PRIMARY KEY, ts INTEGER NOT NULL,"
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
            "CREATE TABLE report_log(seq INTEGER PRIMARY KEY, report_id INTEGER NOT NULL,"
            " event TEXT NOT NULL, path TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL,"
            " entry_id INTEGER, sheet INTEGER, row INTEGER)",
            "CREATE INDEX report_log_report ON report_log(report_id, seq)",
            "CREATE INDEX report_log_entry ON report_log(entry_id) WHERE entry_id IS NOT NULL",
            // id, ts, kind, u, r, r_unit, r_kom, r2, r2_unit, r2_kom, koef,
            // letter, number, series, index, report, name, sheet, row, keys
            "INSERT INTO entries VALUES(1, 1765180800000, 2, 2500, 1.501, 1, 1501, 2.345678, 2,"
            " 2345678, 1563, 'Щ', 4711, 1, 1, 1, 'Цех №2.xls', 2, 2, 'щ4711', 'цех №2.xls')",
            "INSERT INTO entries VALUES(2, 1765180805000, 0, 500, NULL, NULL, NULL, NULL, NULL,"
            " NULL, NULL, 'Щ', 4711, 1, 2, NULL, '', NULL, NULL, 'щ4711', '')",
            "INSERT INTO entries VALUES(3, 1765180810000, 1, 1000, 266.304, 1, 266304, NULL, NULL,"
            " NULL, NULL, 'A', NULL, NULL, NULL, 2, 'новый отчет', 1, 2, 'a', 'новый отчет')",
            "INSERT INTO entries VALUES(4, 1765180815000, 3, 1000, -1, 0, -1, 999.991, 1, 999991,"
            " 1200, '', NULL, NULL, NULL, 2, 'новый отчет', 3, 2, '', 'новый отчет')",
            "INSERT INTO report_log VALUES(1, 1, 'opened', '/r/Цех №2.xls', 1, NULL, NULL, NULL)",
            "INSERT INTO report_log VALUES(2, 1, 'added', '', 2, 1, 2, 2)",
            "INSERT INTO report_log VALUES(3, 1, 'saved', '/r/Цех №2.xls', 3, NULL, NULL, NULL)",
            "INSERT INTO report_log VALUES(4, 1, 'closed', '', 4, NULL, NULL, NULL)",
            "INSERT INTO report_log VALUES(5, 2, 'created', '', 5, NULL, NULL, NULL)",
            "INSERT INTO report_log VALUES(6, 2, 'added', '', 6, 3, 1, 2)",
            "INSERT INTO report_log VALUES(7, 2, 'added', '', 7, 4, 3, 2)",
            "PRAGMA user_version = 2",
        };
        for (const char* sql : script)
            ASSERT_TRUE(q.exec(QString::fromUtf8(sql)))
                << sql << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace t5170::testing
