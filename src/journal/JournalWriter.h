#pragma once
// The journal's writer: its own connection in its own thread. Any thread
// queues a statement with its values; the writer commits what has queued
// up in one transaction, and after a failure keeps the batch, in its
// order, and tries again.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <deque>

class QTimer;

namespace t5170::journal {

// One queued write; `seq` counts them from 1.
struct Op {
    qint64 seq = 0;
    QString sql;
    QVariantList values;
};

class Writer : public QObject {
    Q_OBJECT
public:
    Writer(QString path, QString connection);

    // In the writer's thread: open and set up the connection (the error
    // text, empty on success), and commit what is left, then close it.
    QString openConnection();
    void closeConnection();
    // A cap on the file's size in pages (0: none), in the writer's thread.
    void setPageLimit(qint64 pages);

    // Any thread.
    void enqueue(Op op);
    // Until the `seq`-th write is committed or a commit fails.
    void waitFor(qint64 seq);
    // Queued and not yet committed.
    int pending() const;

Q_SIGNALS:
    void failed(const QString& reason);
    void committed(qint64 seq);

private:
    void drain();
    QString commit(const std::deque<Op>& batch);

    QString path_;
    QString name_;
    QHash<QString, QSqlQuery> statements_;
    QTimer* retry_ = nullptr;
    bool failing_ = false;

    mutable QMutex mutex_;
    QWaitCondition changed_;
    std::deque<Op> queue_;
    bool scheduled_ = false;
    int inFlight_ = 0;    // taken from the queue, being committed
    qint64 done_ = 0;     // committed up to
    qint64 failures_ = 0; // failed commits so far
};

} // namespace t5170::journal
