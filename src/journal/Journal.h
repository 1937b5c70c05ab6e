#pragma once
// The measurement journal: every complete result and the report's life,
// kept in an SQLite file beside the configuration file. The window's thread
// only queues what is to be written; a writer thread with its own
// connection commits it, so that no disk wait ever reaches the window.

#include "core/Measurement.h"
#include "journal/JournalSchema.h"
#include "journal/RecoveryRule.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace t5170::journal {

// The values a result of `kind` carries besides its voltage: R for all but
// a voltage, R2 and K for absorption and polarization. The others are kept
// as NULL.
inline bool carriesR(TIzmType kind) {
    return kind != izmU;
}
inline bool carriesR2(TIzmType kind) {
    return kind == izmAbs || kind == izmPol;
}

// The instrument's "no value": a resistance of -1 kilo-ohm.
inline bool isNoValue(std::int32_t kOm) {
    return kOm < 0;
}

// What the text filter compares: case folded, for Cyrillic as for Latin.
QString searchKey(const QString& text);

// `t5170.journal.sqlite` beside `t5170.INI`: the configuration file's
// folder and base name.
QString journalPathFor(const QString& iniPath);

// The instrument as it last reported itself (status panels 2 and 3).
struct Device {
    QString letter;
    std::optional<int> number;
    bool operator==(const Device&) const = default;
};
// "А123": the serial letter and number as last reported.
QString deviceText(const Device& device);

// The periodic series a result belongs to: its id and the result's place
// in it, counted from 1.
struct SeriesRef {
    qint64 id = 0;
    int index = 0;
};

// The last line of the journal's boxes: how the program goes on.
inline const QString RunningWithoutJournal =
    QStringLiteral("Программа работает без журнала: результаты не сохраняются на диск, "
                   "восстановление после сбоя недоступно.");
inline const QString NewJournalStarted = QStringLiteral("Начат новый журнал.");
inline const QString WritesKeptInMemory =
    QStringLiteral("Результаты ждут записи в памяти и будут записаны, как только это станет "
                   "возможно; при сбое программы до этого они будут потеряны.");

// The box of a failed write, told once per spell of failures.
QString writeFailedMessage(const QString& reason);

// How opening went: in use, started afresh after a damaged file was put
// aside, or not available at all (the program then runs without it).
struct OpenOutcome {
    enum Status { Ok, Damaged, Unavailable } status = Ok;
    QString path;    // the journal's file
    QString movedTo; // Damaged: where the damaged file went
    QString reason;  // Unavailable: why
    // The one box text for the operator; empty when all is well.
    QString message() const;
};

class Writer;

class Journal : public QObject {
    Q_OBJECT
public:
    // Opens (creating or migrating) the journal at `path`. A damaged file is
    // renamed aside and a fresh one started; nothing comes back when the
    // journal cannot be used. `outcome` says which.
    static std::unique_ptr<Journal> open(const QString& path, OpenOutcome& outcome);
    ~Journal() override;

    const QString& path() const { return path_; }

    // ---- writes: queued on the calling thread, committed by the writer ----

    // A complete result; returns its entry id.
    qint64 append(const TIzmResult& result, const Device& device,
                  std::optional<SeriesRef> series = std::nullopt);
    // A new series id.
    qint64 newSeries() { return ++lastSeries_; }
    // Entry `entryId` is the `ref.index`-th result of series `ref.id`.
    void inSeries(qint64 entryId, SeriesRef ref);
    // A report came into being (created, or opened from `path`); returns its id.
    qint64 reportBegan(ReportEvent how, const QString& path = {});
    // Saved (also "saved as", with its new path), closed, declined, recovered.
    // Once saved, the report's entries carry its file's name.
    void reportEvent(qint64 reportId, ReportEvent event, const QString& path = {});
    // Entry `entryId` went into report `reportId`, sheet of `kind`, `row`.
    void placed(qint64 entryId, qint64 reportId, TIzmType kind, int row, const QString& reportName);

    // Waits until everything queued so far is committed or a commit fails.
    // For the shutdown and for tests; the window never calls it otherwise.
    void flush();

    // What the last run left unsaved, as found when the journal was opened.
    const std::optional<Recovery>& recovery() const { return recovery_; }

    // A cap on the file's size in pages (0: none). Writes past it fail as
    // on a full disk.
    void setPageLimit(qint64 pages);

    // Writes queued and not yet committed.
    int pending() const;
    // Writes queued so far; committed(seq) with seq at least this means all
    // of them are on the disk.
    qint64 queued() const { return seq_; }

Q_SIGNALS:
    // The first failure after a success (a full disk); the writer keeps trying.
    void writeFailed(const QString& reason);
    // Everything up to the `seq`-th queued write is on the disk.
    void committed(qint64 seq);

private:
    Journal(QString path, QString connection);
    void submit(QString sql, QVariantList values);
    bool start(QString& error);

    QString path_;
    QString readConnection_;
    qint64 lastEntry_ = 0;
    qint64 lastReport_ = 0;
    qint64 lastSeries_ = 0;
    qint64 seq_ = 0;
    std::optional<Recovery> recovery_;
    QThread* thread_ = nullptr;
    Writer* writer_ = nullptr; // lives in thread_
};

} // namespace t5170::journal
