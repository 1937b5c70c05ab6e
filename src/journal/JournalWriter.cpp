/*
 * Queues SQL operations and commits them in batches on the Writer's own thread. enqueue appends
 * under the mutex and posts a single queued drain. drain takes the whole queue, commits it in one
 * transaction, and either records the last seq or puts the batch back and retries after 250 ms.
 * openConnection must run before any drain because it creates retry_, and closeConnection flushes
 * first. waitFor lets another thread block on done_ or a failure. Prepared statements are cached
 * by SQL text.
 */
#include "journal/JournalWriter.h"

#include "journal/SqlErrorTexts.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTimer>

namespace t5170::journal {

Writer::Writer(QString path, QString connection)
    : path_(std::move(path)), name_(std::move(connection)) {}

QString Writer::openConnection() {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path_);
    if (!db.open())
        return sqlReason(db.lastError());
    QSqlQuery q(db);
    // Each commit is on the disk before the next one starts. Appending
    // needs few pages in memory: the cache stays small and bounded.
    for (const char* pragma :
         {"PRAGMA synchronous=FULL", "PRAGMA busy_timeout=5000", "PRAGMA cache_size=-256"})
        if (!q.exec(QLatin1String(pragma)))
            return sqlReason(q.lastError());
    // retry_ is parented to this writer and used by drain, so drain must not run before
    // openConnection.
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(250);
    connect(retry_, &QTimer::timeout, this, &Writer::drain);
    return {};
}

void Writer::closeConnection() {
    // Pending operations are flushed first. The cached statements are cleared before
    // removeDatabase because they still use the connection.
    drain();
    statements_.clear();
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
}

void Writer::enqueue(Op op) {
    QMutexLocker lock(&mutex_);
    queue_.push_back(std::move(op));
    // Only one drain is posted until it runs; later operations join its batch.
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &Writer::drain, Qt::QueuedConnection);
}

void Writer::waitFor(qint64 seq) {
    QMutexLocker lock(&mutex_);
    const qint64 failures = failures_;
    // Returns once seq is done, or once any failure happens after the wait began, so a waiter is
    // not held while a batch is retried.
    while (done_ < seq && failures_ == failures)
        changed_.wait(&mutex_);
}

int Writer::pending() const {
    QMutexLocker lock(&mutex_);
    // Counts the batch being committed, which is no longer in queue_.
    return static_cast<int>(queue_.size()) + inFlight_;
}

void Writer::setPageLimit(qint64 pages) {
    QSqlQuery q(QSqlDatabase::database(name_, false));
    // A page count of zero or less sets the large fixed value instead.
    q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages > 0 ? pages : 1073741823));
}

void Writer::drain() {
    std::deque<Op> batch;
    {
        QMutexLocker lock(&mutex_);
        scheduled_ = false;
        batch.swap(queue_);
        inFlight_ = static_cast<int>(batch.size());
    }
    if (batch.empty())
        return;
    // This drain takes the whole queue, so a pending retry is not needed.
    retry_->stop();
    const QString error = commit(batch);
    // On success done_ becomes the seq of the batch's last operation.
    const qint64 last = batch.back().seq;
    {
        QMutexLocker lock(&mutex_);
        inFlight_ = 0;
        if (error.isEmpty()) {
            done_ = last;
        } else {
            // Kept, in their order, ahead of whatever came meanwhile.
            ++failures_;
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
        }
        changed_.wakeAll();
    }
    if (error.isEmpty()) {
        failing_ = false;
        Q_EMIT committed(last);
        return;
    }
    // failed is emitted once per run of failures; a later success clears failing_.
    if (!failing_) {
        failing_ = true;
        Q_EMIT failed(error);
    }
    retry_->start();
}

QString Writer::commit(const std::deque<Op>& batch) {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.transaction())
        return sqlReason(db.lastError());
    for (const Op& op : batch) {
        // Each SQL text is prepared once, on first use, and then reused.
        auto it = statements_.find(op.sql);
        if (it == statements_.end()) {
            QSqlQuery q(db);
            if (!q.prepare(op.sql)) {
                return rollBack(db, q.lastError());
            }
            it = statements_.insert(op.sql, q);
        }
        QSqlQuery& q = *it;
        for (int i = 0; i < op.values.size(); ++i)
            q.bindValue(i, op.values[i]);
        if (!q.exec()) {
            // The statement is finished before the rollback so that it does not keep the
            // transaction busy.
            q.finish();
            return rollBack(db, q.lastError());
        }
        q.finish();
    }
    if (!db.commit()) {
        return rollBack(db, db.lastError());
    }
    return {};
}

} // namespace t5170::journal
