/*
 * Opens the SQLite measurement journal and turns each result, series link and report event into a
 * queued SQL statement. open() first checks the folder. It then probes the file (integrity check,
 * WAL mode, schema migration), puts a damaged file aside and probes once more. start() reads the
 * highest ids and the last report's log on a short-lived connection, then launches the writer
 * thread. From then on, the calling thread hands out ids from these counters and passes statements
 * to the writer through submit(), each with a rising sequence number that flush() and committed()
 * refer to.
 */
#include "journal/Journal.h"

#include "core/ErrorTexts.h"
#include "core/Texts.h"
#include "journal/JournalWriter.h"
#include "journal/SqlErrorTexts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <cerrno>

namespace t5170::journal {

namespace {

// Shared by all roles so that each probe, start and writer connection gets its own name; Qt keys
// database connections by name across the process, and adding a name already in use replaces that
// connection.
std::atomic<int> connectionCounter{0};

QString newConnectionName(const char* role) {
    return QStringLiteral("t5170-journal-%1-%2").arg(QLatin1String(role)).arg(++connectionCounter);
}

// SQLite result codes that mean the file itself is damaged.
constexpr int SqliteCorrupt = 11;
// 11 is SQLITE_CORRUPT and 26 is SQLITE_NOTADB. Only these two make a failed query count as damage
// and lead to the file being put aside; any other failure makes the journal unavailable.
constexpr int SqliteNotADatabase = 26;

bool isDamage(const QSqlError& e) {
    const int code = sqliteCode(e);
    return code == SqliteCorrupt || code == SqliteNotADatabase;
}

struct Probe {
    // Damaged makes open() rename the file and start afresh; Failed makes the journal unavailable;
    // in both cases error holds the operator's reason.
    enum { Ok, Damaged, Failed } status = Ok;
    QString error;
};

// Opens the file, checks it and brings its schema up to date.
Probe probe(const QString& path) {
    Probe p;
    const QString name = newConnectionName("open");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            p = {Probe::Failed, sqlReason(db.lastError())};
        } else {
            QSqlQuery q(db);
            // quick_check answers with a single row "ok" when the file is sound; any other answer
            // text is reported as corruption.
            if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                p = {isDamage(q.lastError()) ? Probe::Damaged : Probe::Failed,
                     sqlReason(q.lastError())};
            } else if (q.value(0).toString() != QLatin1String("ok")) {
                p = {Probe::Damaged, sqliteReason(SqliteCorrupt)};
            } else {
                q.finish();
                // journal_mode returns the mode actually in effect, so anything but "wal" (case
                // ignored) means the switch did not happen. Without an SQL error, the reason given
                // is that the file does not take the mode.
                if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
                    q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                    p = {isDamage(q.lastError()) ? Probe::Damaged : Probe::Failed,
                         q.lastError().isValid()
                             ? sqlReason(q.lastError())
                             : QStringLiteral("файл не поддерживает журнал упреждающей записи")};
                q.finish();
                // Migration runs only on a sound file in WAL mode, and reaches the still-open
                // connection through its name.
                if (p.status == Probe::Ok) {
                    const QString error = migrate(name);
                    if (!error.isEmpty())
                        p = {Probe::Failed, error};
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return p;
}

// A null text would be bound as NULL.
QString notNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

QString stamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

// The damaged file and its companions, renamed with the date and time.
std::optional<QString> putAside(const QString& path) {
    const QFileInfo info(path);
    const QString base = info.dir().filePath(info.completeBaseName());
    // For t5170.journal.sqlite this gives t5170.journal.damaged-<stamp>.sqlite in the same folder.
    // If that name is taken, -2, -3 and so on follow the stamp, with the stamp taken afresh on
    // each try.
    QString target = QStringLiteral("%1.damaged-%2.%3").arg(base, stamp(), info.suffix());
    for (int i = 2; QFileInfo::exists(target); ++i)
        target = QStringLiteral("%1.damaged-%2-%3.%4").arg(base, stamp()).arg(i).arg(info.suffix());
    // If the main file cannot be renamed, nothing else is touched, and open() reports the journal
    // unavailable with the probe's reason.
    if (!QFile::rename(path, target))
        return std::nullopt;
    for (const char* companion : {"-wal", "-shm"}) {
        const QString from = path + QLatin1String(companion);
        // SQLite finds these files by the database's name plus the suffix, so a -wal or -shm file
        // left at the old path would be taken up by the new file created there; one that cannot
        // follow the renamed file is deleted instead.
        if (QFileInfo::exists(from) && !QFile::rename(from, target + QLatin1String(companion)))
            QFile::remove(from);
    }
    return target;
}

// Write permission on the folder and the file: their mode bits, not only
// what the system would let this user do (an administrator may write
// anywhere). The box names the file already: the reason does not.
std::optional<QString> folderProblem(const QString& path) {
    const QFileInfo dir(QFileInfo(path).absolutePath());
    // The folder is checked before the file, so a missing or read-only folder is reported even
    // when the file is there.
    if (!dir.isDir())
        return QStringLiteral("нет такой папки");
    const auto anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!dir.isWritable() || !(dir.permissions() & anyWrite))
        return QStringLiteral("нет права записи в папку");
    const QFileInfo file(path);
    if (file.isDir())
        return text::systemReason(EISDIR);
    // A file that does not exist yet passes, because the folder check already showed that it can
    // be created.
    if (file.exists() && (!file.isWritable() || !(file.permissions() & anyWrite)))
        return QStringLiteral("нет права записи в файл");
    return std::nullopt;
}

} // namespace

QString journalPathFor(const QString& iniPath) {
    const QFileInfo ini(iniPath);
    return ini.dir().filePath(ini.completeBaseName() + QStringLiteral(".journal.sqlite"));
}

QString OpenOutcome::message() const {
    switch (status) {
    case Damaged:
        return QStringLiteral("Журнал измерений поврежден и сохранен как ") +
               QDir::toNativeSeparators(movedTo) + QLatin1Char('\n') + NewJournalStarted;
    case Unavailable:
        return QStringLiteral("Журнал измерений недоступен") + QLatin1Char('\n') +
               QDir::toNativeSeparators(path) + QLatin1Char('\n') + reason + QLatin1Char('\n') +
               RunningWithoutJournal;
    case Ok:
        break;
    }
    return {};
}

QString deviceText(const Device& device) {
    // Letter "А" with number 123 gives "А123"; without a number only the letter remains.
    return device.letter + (device.number ? text::decimal(*device.number) : QString());
}

QString searchKey(const QString& text) {
    return text.toCaseFolded();
}

QString writeFailedMessage(const QString& reason) {
    return QStringLiteral("Не удалось записать в журнал измерений") + QLatin1Char('\n') + reason +
           QLatin1Char('\n') + WritesKeptInMemory;
}

// ---- the journal ----

Journal::Journal(QString path, QString connection)
    : path_(std::move(path)), readConnection_(std::move(connection)) {}

std::unique_ptr<Journal> Journal::open(const QString& path, OpenOutcome& outcome) {
    outcome = OpenOutcome{};
    outcome.path = path;
    // Permissions are checked before SQLite touches anything, so a read-only place is reported in
    // plain words rather than as an SQL error.
    if (const auto problem = folderProblem(path)) {
        outcome.status = OpenOutcome::Unavailable;
        outcome.reason = *problem;
        return nullptr;
    }
    Probe p = probe(path);
    if (p.status == Probe::Damaged) {
        const std::optional<QString> moved = putAside(path);
        if (!moved) {
            outcome.status = OpenOutcome::Unavailable;
            outcome.reason = p.error;
            return nullptr;
        }
        outcome.status = OpenOutcome::Damaged;
        outcome.movedTo = *moved;
        // The second probe runs at the path the damaged file left, so SQLite creates a fresh file
        // there. If this probe fails too, the status becomes Unavailable while movedTo still names
        // where the damaged file went.
        p = probe(path);
    }
    if (p.status != Probe::Ok) {
        outcome.status = OpenOutcome::Unavailable;
        outcome.reason = p.error;
        return nullptr;
    }
    std::unique_ptr<Journal> journal(new Journal(path, newConnectionName("start")));
    QString error;
    if (!journal->start(error)) {
        outcome.status = OpenOutcome::Unavailable;
        outcome.reason = error;
        return nullptr;
    }
    return journal;
}

bool Journal::start(QString& error) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), readConnection_);
        db.setDatabaseName(path_);
        if (!db.open()) {
            error = sqlReason(db.lastError());
        } else {
            QSqlQuery q(db);
            // Each scalar query sets error on failure and yields 0, and all three queries still
            // run, so error holds the text of the last one that failed.
            const auto scalar = [&](const QString& sql) -> qint64 {
                if (!q.exec(sql) || !q.next()) {
                    error = sqlReason(q.lastError());
                    return 0;
                }
                const qint64 v = q.value(0).toLongLong();
                q.finish();
                return v;
            };
            // The counters continue from the highest ids on disk, so ids handed out by append(),
            // newSeries() and reportBegan() follow on from the last run without asking the
            // database again.
            lastEntry_ = scalar(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM entries"));
            lastSeries_ = scalar(QStringLiteral("SELECT COALESCE(MAX(series_id), 0) FROM entries"));
            lastReport_ =
                scalar(QStringLiteral("SELECT COALESCE(MAX(report_id), 0) FROM report_log"));
            // Only the last report's story counts (RecoveryRule.h): its rows
            // are all the rule needs.
            if (error.isEmpty() && lastReport_ > 0) {
                q.prepare(QStringLiteral("SELECT event, path, entry_id FROM report_log "
                                         "WHERE report_id = ? ORDER BY seq"));
                q.addBindValue(lastReport_);
                if (!q.exec())
                    error = sqlReason(q.lastError());
                std::vector<LoggedEvent> log;
                // Rows whose event name eventFromName does not recognise are skipped rather than
                // failing the start.
                while (q.next())
                    if (const auto event = eventFromName(q.value(0).toString()))
                        log.push_back(
                            {lastReport_, *event, q.value(1).toString(), q.value(2).toLongLong()});
                recovery_ = recoveryFrom(log);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(readConnection_);
    if (!error.isEmpty())
        return false;

    // The thread is a child of this object and goes with it. The writer has no parent, as
    // moveToThread() requires, and is deleted in its own thread once that thread finishes.
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("JournalWriter"));
    writer_ = new Writer(path_, newConnectionName("writer"));
    writer_->moveToThread(thread_);
    connect(thread_, &QThread::finished, writer_, &QObject::deleteLater);
    connect(writer_, &Writer::failed, this, &Journal::writeFailed, Qt::QueuedConnection);
    connect(writer_, &Writer::committed, this, &Journal::committed, Qt::QueuedConnection);
    thread_->start();
    // The blocking call waits until the writer thread has opened its connection, which lets the
    // lambda write into the local error through a reference.
    QMetaObject::invokeMethod(
        writer_, [this, &error] { error = writer_->openConnection(); },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        QMetaObject::invokeMethod(
            writer_, [this] { writer_->closeConnection(); }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        return false;
    }
    return true;
}

Journal::~Journal() {
    if (!thread_)
        return;
    // Whatever is queued is tried once more before the thread ends.
    QMetaObject::invokeMethod(
        writer_, [w = writer_] { w->closeConnection(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void Journal::submit(QString sql, QVariantList values) {
    // Every statement gets the next sequence number; queued() and flush() read seq_, and
    // committed(seq) reports progress in the same numbering.
    writer_->enqueue(Op{++seq_, std::move(sql), std::move(values)});
}

qint64 Journal::append(const TIzmResult& r, const Device& device, std::optional<SeriesRef> series) {
    // The id comes from the counter rather than from the database, so the caller has it at once
    // even though the insert is committed later on the writer thread.
    const qint64 id = ++lastEntry_;
    const auto carried = [](bool has, const QVariant& value) {
        // A value the kind does not carry becomes a null QVariant of the same type, which binds as
        // SQL NULL; a voltage result therefore stores NULL in every R, R2 and K column.
        return has ? value : QVariant(value.metaType());
    };
    const bool hasR = carriesR(r.Kind);
    const bool hasR2 = carriesR2(r.Kind);
    // The 18 values must follow the column list in order. K goes with R2, so only absorption and
    // polarization results store it.
    submit(QStringLiteral("INSERT INTO entries(id, ts, kind, u, r, r_unit, r_kom, r_kom_sent, r2, "
                          "r2_unit, r2_kom, r2_kom_sent, koef, serial_letter, serial_number, "
                          "series_id, series_index, device_key) "
                          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
           {id, r.Time.toMSecsSinceEpoch(), int(r.Kind), r.U, carried(hasR, r.R),
            carried(hasR, int(r.RUnit)), carried(hasR, r.RkOm), carried(hasR, r.RkOmSent),
            carried(hasR2, r.R2), carried(hasR2, int(r.R2Unit)), carried(hasR2, r.R2kOm),
            carried(hasR2, r.R2kOmSent), carried(hasR2, r.Koef), notNull(device.letter),
            device.number ? QVariant(*device.number) : QVariant(QMetaType(QMetaType::Int)),
            series ? QVariant(series->id) : QVariant(QMetaType(QMetaType::LongLong)),
            series ? QVariant(series->index) : QVariant(QMetaType(QMetaType::Int)),
            notNull(searchKey(deviceText(device)))});
    return id;
}

void Journal::inSeries(qint64 entryId, SeriesRef ref) {
    submit(QStringLiteral("UPDATE entries SET series_id = ?, series_index = ? WHERE id = ?"),
           {ref.id, ref.index, entryId});
}

namespace {
const QString LogInsert =
    QStringLiteral("INSERT INTO report_log(report_id, event, path, at, entry_id, sheet, row) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?)");
// entry_id, sheet and row start as NULL. placed() overwrites positions 4 to 6, so this order must
// match LogInsert's column list.
QVariantList logValues(qint64 reportId, ReportEvent event, const QString& path) {
    return {reportId,
            eventName(event),
            notNull(path),
            QDateTime::currentMSecsSinceEpoch(),
            QVariant(QMetaType(QMetaType::LongLong)),
            QVariant(QMetaType(QMetaType::Int)),
            QVariant(QMetaType(QMetaType::Int))};
}
} // namespace

qint64 Journal::reportBegan(ReportEvent how, const QString& path) {
    const qint64 id = ++lastReport_;
    submit(LogInsert, logValues(id, how, path));
    return id;
}

void Journal::reportEvent(qint64 reportId, ReportEvent event, const QString& path) {
    submit(LogInsert, logValues(reportId, event, path));
    // Only a save with a path renames: it rewrites the report name and its search key on every
    // entry placed in this report, including a "saved as" to a new file.
    if (event == ReportEvent::Saved && !path.isEmpty()) {
        const QString name = reportNameFor(path);
        submit(QStringLiteral("UPDATE entries SET report_name = ?, report_key = ? "
                              "WHERE report_id = ?"),
               {name, searchKey(name), reportId});
    }
}

void Journal::placed(qint64 entryId, qint64 reportId, TIzmType kind, int row,
                     const QString& reportName) {
    // The entry is logged as an Added event with its entry id, the sheet number of its kind and
    // its row, and then the entry row itself is updated; both reach the writer in this order.
    QVariantList values = logValues(reportId, ReportEvent::Added, QString());
    values[4] = entryId;
    values[5] = int(kind);
    values[6] = row;
    submit(LogInsert, std::move(values));
    submit(
        QStringLiteral("UPDATE entries SET report_id = ?, report_name = ?, report_key = ?, "
                       "report_sheet = ?, report_row = ? WHERE id = ?"),
        {reportId, notNull(reportName), notNull(searchKey(reportName)), int(kind), row, entryId});
}

void Journal::flush() {
    // Waits for seq_ as it stands now; writes submitted after the call are not waited for.
    writer_->waitFor(seq_);
}

void Journal::setPageLimit(qint64 pages) {
    // The call blocks until the writer thread has applied the limit, so the limit is in force
    // there when this returns.
    QMetaObject::invokeMethod(
        writer_, [w = writer_, pages] { w->setPageLimit(pages); }, Qt::BlockingQueuedConnection);
}

int Journal::pending() const {
    return writer_->pending();
}

} // namespace t5170::journal
