#include "journal/JournalSchema.h"

#include "journal/Journal.h"
#include "journal/SqlErrorTexts.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <iterator>

namespace t5170::journal {

namespace {

// Each distinct device letter and report name of the entries with its
// search key, for the 1 -> 2 step: SQLite folds the case of ASCII only.
QString fillSearchKeys(QSqlQuery& q) {
    if (!q.exec(QStringLiteral("CREATE TEMP TABLE search_keys(raw TEXT PRIMARY KEY, key TEXT)")))
        return sqlReason(q.lastError());
    QStringList raw;
    if (!q.exec(QStringLiteral("SELECT serial_letter FROM entries UNION SELECT report_name FROM "
                               "entries")))
        return sqlReason(q.lastError());
    while (q.next())
        raw << q.value(0).toString();
    q.finish();
    if (!q.prepare(QStringLiteral("INSERT INTO search_keys VALUES(?, ?)")))
        return sqlReason(q.lastError());
    for (const QString& text : raw) {
        q.addBindValue(text);
        q.addBindValue(searchKey(text));
        if (!q.exec())
            return sqlReason(q.lastError());
    }
    return {};
}

// The schema, step by step: entry i brings version i to i + 1, after its
// `prepare`, if any, has run in the same transaction.
struct Migration {
    QString (*prepare)(QSqlQuery&);
    const char* sql;
};
const Migration Migrations[] = {
    // 0 -> 1: the first schema.
    {nullptr,
     "CREATE TABLE entries("
     " id INTEGER PRIMARY KEY,"
     " ts INTEGER NOT NULL," // the PC's time, milliseconds since the epoch
     " kind INTEGER NOT NULL,"
     " u INTEGER NOT NULL,"
     " r REAL NOT NULL, r_unit INTEGER NOT NULL, r_kom INTEGER NOT NULL,"
     " r2 REAL NOT NULL, r2_unit INTEGER NOT NULL, r2_kom INTEGER NOT NULL,"
     " koef INTEGER NOT NULL,"
     " serial_letter TEXT NOT NULL DEFAULT '', serial_number INTEGER,"
     " series_id INTEGER, series_index INTEGER,"
     " report_id INTEGER, report_name TEXT NOT NULL DEFAULT '',"
     " report_sheet INTEGER, report_row INTEGER);"
     "CREATE INDEX entries_ts ON entries(ts, id);"
     "CREATE INDEX entries_kind_ts ON entries(kind, ts, id);"
     // The report's life in the order it happened; 'added' rows say where an
     // entry went.
     "CREATE TABLE report_log("
     " seq INTEGER PRIMARY KEY,"
     " report_id INTEGER NOT NULL,"
     " event TEXT NOT NULL,"
     " path TEXT NOT NULL DEFAULT '',"
     " at INTEGER NOT NULL,"
     " entry_id INTEGER, sheet INTEGER, row INTEGER);"
     "CREATE INDEX report_log_report ON report_log(report_id, seq);"},
    // 1 -> 2: a value the kind does not carry is NULL (version 1 kept the
    // previous result's); the text filter's case-folded keys; a report's
    // entries and an entry's placements found by index.
    {fillSearchKeys,
     "CREATE TABLE entries_v2("
     " id INTEGER PRIMARY KEY,"
     " ts INTEGER NOT NULL,"
     " kind INTEGER NOT NULL,"
     " u INTEGER NOT NULL,"
     " r REAL, r_unit INTEGER, r_kom INTEGER,"    // NULL for a voltage
     " r2 REAL, r2_unit INTEGER, r2_kom INTEGER," // NULL but for absorption, polarization
     " koef INTEGER,"                             // likewise
     " serial_letter TEXT NOT NULL DEFAULT '', serial_number INTEGER,"
     " series_id INTEGER, series_index INTEGER,"
     " report_id INTEGER, report_name TEXT NOT NULL DEFAULT '',"
     " report_sheet INTEGER, report_row INTEGER,"
     " device_key TEXT NOT NULL DEFAULT '', report_key TEXT NOT NULL DEFAULT '');"
     "INSERT INTO entries_v2 SELECT id, ts, kind, u,"
     " CASE WHEN kind <> 0 THEN r END, CASE WHEN kind <> 0 THEN r_unit END,"
     " CASE WHEN kind <> 0 THEN r_kom END,"
     " CASE WHEN kind IN (2, 3) THEN r2 END, CASE WHEN kind IN (2, 3) THEN r2_unit END,"
     " CASE WHEN kind IN (2, 3) THEN r2_kom END, CASE WHEN kind IN (2, 3) THEN koef END,"
     " serial_letter, serial_number, series_id, series_index,"
     " report_id, report_name, report_sheet, report_row,"
     " (SELECT key FROM temp.search_keys WHERE raw = serial_letter)"
     "  || COALESCE(serial_number, ''),"
     " (SELECT key FROM temp.search_keys WHERE raw = report_name)"
     " FROM entries;"
     "DROP TABLE entries;"
     "ALTER TABLE entries_v2 RENAME TO entries;"
     "CREATE INDEX entries_ts ON entries(ts, id);"
     "CREATE INDEX entries_kind_ts ON entries(kind, ts, id);"
     "CREATE INDEX entries_report ON entries(report_id) WHERE report_id IS NOT NULL;"
     "CREATE INDEX report_log_entry ON report_log(entry_id) WHERE entry_id IS NOT NULL;"
     "DROP TABLE temp.search_keys;"},
    // 2 -> 3: the kilo-ohms as the instrument sent them, beside r_kom and
    // r2_kom that keep the window's adjusted value (1500 sent, 1501 shown).
    // NULL where the kind does not carry the value, and in the entries
    // written before: for those the adjusted value is all there is.
    {nullptr, "ALTER TABLE entries ADD COLUMN r_kom_sent INTEGER;"
              "ALTER TABLE entries ADD COLUMN r2_kom_sent INTEGER;"},
};
static_assert(std::size(Migrations) == SchemaVersion);

} // namespace

QString migrate(const QString& connectionName) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return sqlReason(q.lastError());
    int version = q.value(0).toInt();
    q.finish();
    if (version > SchemaVersion)
        return QStringLiteral("версия журнала %1 новее этой программы").arg(version);
    for (; version < SchemaVersion; ++version) {
        if (!db.transaction())
            return sqlReason(db.lastError());
        const Migration& step = Migrations[version];
        if (step.prepare) {
            if (QString error = step.prepare(q); !error.isEmpty()) {
                q.finish();
                db.rollback();
                return error;
            }
        }
        const QStringList statements =
            QString::fromUtf8(step.sql).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& s : statements) {
            if (!q.exec(s)) {
                return rollBack(db, q.lastError());
            }
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version + 1)) || !db.commit()) {
            return rollBack(db, q.lastError().isValid() ? q.lastError() : db.lastError());
        }
    }
    return {};
}

} // namespace t5170::journal
