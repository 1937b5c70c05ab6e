/*
 * Reads the journal database. sqlParts turns a Filter and a Sort into WHERE and ORDER BY text plus
 * the values bound in placeholder order. A Reader owns a uniquely named SQLite connection and
 * checks user_version against SchemaVersion; if the constructor records an error, every query
 * returns empty or zero. select maps the fixed Columns list into Entry values for page, entries
 * and series. results reads the lighter TimedResult, and inReport consults report_log. cellText
 * and exactText give the window's cell texts.
 */
#include "journal/JournalQuery.h"

#include "core/ErrorTexts.h"
#include "core/Texts.h"
#include "journal/SqlErrorTexts.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <cerrno>
#include <unordered_map>

namespace t5170::journal {

namespace {

// Gives each Reader a distinct connection name; it is atomic because readers may be made on
// different threads.
std::atomic<int> readerCounter{0};

// A result's values, read by readResult from column `first` on. Entries
// written before the sent kilo-ohms were kept have only the adjusted ones.
const QString ResultColumns =
    QStringLiteral("kind, u, r, r_unit, r_kom, COALESCE(r_kom_sent, r_kom), r2, r2_unit, r2_kom, "
                   "COALESCE(r2_kom_sent, r2_kom), koef");
// Must equal the number of expressions in ResultColumns. select uses it to find the device
// columns, which start at 2 + 11 = 13.
constexpr int ResultColumnCount = 11;

// Reads by position from `first`. A NULL column, as stored for a value the kind does not carry,
// reads as 0.
void readResult(const QSqlQuery& q, int first, TIzmResult& r) {
    const auto at = [&](int i) { return q.value(first + i); };
    r.Kind = static_cast<TIzmType>(at(0).toInt());
    r.U = at(1).toInt();
    r.R = at(2).toDouble();
    r.RUnit = static_cast<std::uint8_t>(at(3).toInt());
    r.RkOm = at(4).toInt();
    r.RkOmSent = at(5).toInt();
    r.R2 = at(6).toDouble();
    r.R2Unit = static_cast<std::uint8_t>(at(7).toInt());
    r.R2kOm = at(8).toInt();
    r.R2kOmSent = at(9).toInt();
    r.Koef = at(10).toInt();
    r.Valid = true;
}

// select depends on this order: id at 0, ts at 1, the result from 2, then serial_letter at 13
// through report_row at 20.
const QString Columns = QStringLiteral("id, ts, ") + ResultColumns +
                        QStringLiteral(", serial_letter, serial_number, series_id, series_index, "
                                       "report_id, report_name, report_sheet, report_row");

// The value part of a label ("U = 500 Вольт" -> "500 Вольт").
QString valueOf(const QString& label) {
    const qsizetype at = label.indexOf(QLatin1String(" = "));
    // A label without " = " is returned whole; otherwise the text after the first " = " is
    // returned.
    return at < 0 ? label : label.mid(at + 3);
}

QString resistanceText(std::int32_t kOm) {
    return isNoValue(kOm) ? QStringLiteral("нет значения") : text::roundedResistance(kOm);
}

// Up to 500 of `ids` from `from` on: their placeholders ("?,?,?") and values.
constexpr std::size_t IdChunk = 500;
std::pair<QString, QVariantList> idChunk(const std::vector<qint64>& ids, std::size_t from) {
    QStringList marks;
    QVariantList values;
    // 1200 ids give calls from 0, 500 and 1000, with 500, 500 and 200 placeholders.
    for (std::size_t j = from; j < std::min(ids.size(), from + IdChunk); ++j) {
        marks << QStringLiteral("?");
        values << ids[j];
    }
    return {marks.join(QLatin1Char(',')), values};
}

qint64 startOfDay(const QDate& d) {
    // Local midnight in milliseconds since the epoch, the same scale as the ts column.
    return d.startOfDay().toMSecsSinceEpoch();
}

} // namespace

QString columnTitle(Column column) {
    static const char* const titles[ColumnCount] = {"Дата", "Время", "Измерение", "U",    "R",
                                                    "R2",   "K",     "Прибор",    "Отчет"};
    // Indexed by the enum's value, so the titles must stay in Column's order.
    return QString::fromUtf8(titles[static_cast<int>(column)]);
}

QString cellText(const Entry& e, Column column) {
    const TIzmResult& r = e.result;
    switch (column) {
    case Column::Date:
        return r.Time.date().toString(QStringLiteral("dd.MM.yyyy"));
    case Column::Time:
        return r.Time.time().toString(QStringLiteral("HH:mm:ss"));
    case Column::Kind:
        return text::kindCaption(r.Kind);
    case Column::U:
        return valueOf(voltageLabel(r.U));
    case Column::R:
        // Shows the sent kilo-ohms, while sorting by R uses the adjusted r_kom.
        return carriesR(r.Kind) ? resistanceText(r.RkOmSent) : QString();
    case Column::R2:
        return carriesR2(r.Kind) ? resistanceText(r.R2kOmSent) : QString();
    case Column::K:
        return carriesR2(r.Kind) ? valueOf(koefLabel(r.Koef)) : QString();
    case Column::Device:
        return deviceText(e.device);
    case Column::Report:
        // A reportId of 0 means the entry is in no report, so any name is ignored.
        return e.reportId ? e.reportName : QString();
    }
    return {};
}

QString exactText(const Entry& e, Column column) {
    const TIzmResult& r = e.result;
    if (column == Column::R && carriesR(r.Kind) && !isNoValue(r.RkOmSent))
        return text::exactResistance(r.RkOmSent);
    if (column == Column::R2 && carriesR2(r.Kind) && !isNoValue(r.R2kOmSent))
        return text::exactResistance(r.R2kOmSent);
    return {};
}

SqlParts sqlParts(const Filter& f, const Sort& s) {
    SqlParts p;
    QStringList conditions;
    if (f.from) {
        conditions << QStringLiteral("ts >= ?");
        p.values << startOfDay(*f.from);
    }
    if (f.to) {
        conditions << QStringLiteral("ts < ?");
        // The end date is inclusive: to = 05.03 binds ts < the start of 06.03.
        p.values << startOfDay(f.to->addDays(1));
    }
    if (f.kind) {
        conditions << QStringLiteral("kind = ?");
        p.values << int(*f.kind);
    }
    if (!f.text.isEmpty()) {
        // Both sides case folded: SQLite's own LIKE and lower() fold ASCII only.
        conditions << QStringLiteral("(instr(device_key, ?) > 0 OR instr(report_key, ?) > 0)");
        // The same key is bound twice, once for each instr placeholder.
        p.values << searchKey(f.text) << searchKey(f.text);
    }
    if (!conditions.isEmpty())
        p.where = QStringLiteral(" WHERE ") + conditions.join(QLatin1String(" AND "));
    const QString dir =
        s.order == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    QString key;
    // Values a kind does not carry, and the instrument's "no value", come
    // last whichever the direction.
    const auto emptyLast = [&](const char* column, bool orNoValue) {
        const QString c = QLatin1String(column);
        return c + QStringLiteral(" IS NULL") +
               (orNoValue ? QStringLiteral(" OR ") + c + QStringLiteral(" < 0") : QString()) +
               QStringLiteral(", ") + c;
    };
    switch (s.column) {
    case Column::Date:
    case Column::Time:
        key = QStringLiteral("ts");
        break;
    case Column::Kind:
        key = QStringLiteral("kind");
        break;
    case Column::U:
        key = QStringLiteral("u");
        break;
    // By the adjusted kilo-ohms, the order the window has always had (1500
    // and 1501 sent are equal there, the id decides).
    case Column::R:
        key = emptyLast("r_kom", true);
        break;
    case Column::R2:
        key = emptyLast("r2_kom", true);
        break;
    case Column::K:
        key = emptyLast("koef", false);
        break;
    case Column::Device:
        key = QStringLiteral("serial_letter") + dir + QStringLiteral(", serial_number");
        break;
    case Column::Report:
        key = QStringLiteral("report_name");
        break;
    }
    // The id breaks ties, so that pages never overlap.
    p.orderBy = QStringLiteral(" ORDER BY ") + key + dir + QStringLiteral(", id") + dir;
    return p;
}

Reader::Reader(const QString& path)
    : connection_(QStringLiteral("t5170-journal-read-%1").arg(++readerCounter)) {
    // QSQLITE would create a missing file, so a missing path or a directory is reported instead of
    // opened.
    if (const QFileInfo file(path); !file.isFile()) {
        error_ = text::systemReason(file.isDir() ? EISDIR : ENOENT);
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    if (!db.open()) {
        error_ = sqlReason(db.lastError());
        return;
    }
    QSqlQuery q(db);
    // A different version leaves error_ set, so isOpen is false. A Reader never migrates.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        error_ = sqlReason(q.lastError());
    else if (q.value(0).toInt() != SchemaVersion)
        error_ = QStringLiteral("версия журнала %1, ожидалась %2")
                     .arg(q.value(0).toInt())
                     .arg(SchemaVersion);
}

Reader::~Reader() {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// tail follows "SELECT Columns FROM entries", and values bind positionally in order. A prepare or
// exec failure returns an empty vector.
std::vector<Entry> Reader::select(const QString& tail, const QVariantList& values) {
    std::vector<Entry> out;
    if (!isOpen())
        return out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM entries").arg(Columns) + tail))
        return out;
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return out;
    while (q.next()) {
        Entry e;
        e.id = q.value(0).toLongLong();
        TIzmResult& r = e.result;
        r.Time = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong());
        readResult(q, 2, r);
        constexpr int next = 2 + ResultColumnCount;
        e.device.letter = q.value(next).toString();
        // A NULL serial_number leaves the default number, a NULL series_id leaves series empty,
        // and a NULL sheet becomes -1.
        if (!q.isNull(next + 1))
            e.device.number = q.value(next + 1).toInt();
        if (!q.isNull(next + 2))
            e.series = SeriesRef{q.value(next + 2).toLongLong(), q.value(next + 3).toInt()};
        // A NULL report_id reads as 0, meaning in no report.
        e.reportId = q.value(next + 4).toLongLong();
        e.reportName = q.value(next + 5).toString();
        e.sheet = q.isNull(next + 6) ? -1 : q.value(next + 6).toInt();
        e.row = q.value(next + 7).toInt();
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Entry> Reader::page(const Filter& filter, const Sort& sort, qint64 offset, int limit) {
    const SqlParts p = sqlParts(filter, sort);
    QVariantList values = p.values;
    // limit and offset are added after the filter values, in the order of the tail's placeholders.
    values << limit << offset;
    return select(p.where + p.orderBy + QStringLiteral(" LIMIT ? OFFSET ?"), values);
}

qint64 Reader::count(const Filter& filter) {
    if (!isOpen())
        return 0;
    // Only where and values are used, so the default Sort is enough.
    const SqlParts p = sqlParts(filter, Sort{});
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM entries") + p.where);
    for (const QVariant& v : p.values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

std::vector<Entry> Reader::entries(const std::vector<qint64>& ids) {
    std::vector<Entry> out;
    std::unordered_map<qint64, Entry> found;
    // Rows are collected into a map by id and the output is rebuilt in the order of ids. Ids with
    // no row are skipped.
    for (std::size_t i = 0; i < ids.size(); i += IdChunk) {
        const auto [marks, values] = idChunk(ids, i);
        for (Entry& e : select(QStringLiteral(" WHERE id IN (%1)").arg(marks), values))
            found.emplace(e.id, std::move(e));
    }
    for (qint64 id : ids)
        if (const auto it = found.find(id); it != found.end())
            out.push_back(it->second);
    return out;
}

std::vector<TimedResult> Reader::results(const Filter& filter) {
    std::vector<TimedResult> out;
    if (!isOpen())
        return out;
    // Oldest first: ts ascending, then id ascending.
    const SqlParts p = sqlParts(filter, Sort{Column::Date, Qt::AscendingOrder});
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    if (!q.prepare(
            (QStringLiteral("SELECT ts, ") + ResultColumns + QStringLiteral(" FROM entries")) +
            p.where + p.orderBy))
        return out;
    for (const QVariant& v : p.values)
        q.addBindValue(v);
    if (!q.exec())
        return out;
    while (q.next()) {
        TimedResult t;
        t.ms = q.value(0).toLongLong();
        readResult(q, 1, t.result);
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<Entry> Reader::series(qint64 seriesId) {
    return select(QStringLiteral(" WHERE series_id = ? ORDER BY series_index, id"), {seriesId});
}

// Placeholders come first, then reportId, then path. An 'added' row counts if its report is
// reportId, or if a later 'saved' row of the same report has this non-empty path. Rows come in
// query order, not in ids order. A failure in a later chunk returns the ids found so far.
std::vector<qint64> Reader::inReport(const std::vector<qint64>& ids, qint64 reportId,
                                     const QString& path) {
    std::vector<qint64> out;
    if (!isOpen())
        return out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    for (std::size_t i = 0; i < ids.size(); i += IdChunk) {
        auto [marks, values] = idChunk(ids, i);
        values << reportId << path;
        if (!q.prepare(QStringLiteral("SELECT DISTINCT a.entry_id FROM report_log a "
                                      "WHERE a.entry_id IN (%1) AND a.event = 'added' "
                                      "AND (a.report_id = ? OR EXISTS (SELECT 1 FROM report_log s "
                                      "WHERE s.report_id = a.report_id AND s.seq > a.seq "
                                      "AND s.event = 'saved' AND s.path = ? AND s.path <> ''))")
                           .arg(marks)))
            return out;
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            return out;
        while (q.next())
            out.push_back(q.value(0).toLongLong());
    }
    return out;
}

// Newest means the largest ts, with the largest id breaking ties.
std::optional<qint64> Reader::latestSeries() {
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral(
            "SELECT series_id FROM entries WHERE series_id IS NOT NULL ORDER BY ts DESC, id DESC "
            "LIMIT 1")) ||
        !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

} // namespace t5170::journal
