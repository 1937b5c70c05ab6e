/*
 * Plays the instrument on a Unix pseudo-terminal: the program under test opens the slave device,
 * or the optional symlink to it, as its serial port, while this side reads and writes the master
 * end. Incoming bytes are logged with a monotonic time and fed one by one to InstrumentCore, whose
 * replies are sent back. Each outgoing message passes send, which cuts it into chunks, then pump,
 * which paces chunks with a timer when split writes are on, then flush, which writes without
 * blocking and waits on the write notifier when the pty is full. A measurement started by the wire
 * or by keys runs on measureTimer_ until onMeasureTimeout sends the core's result.
 */
#include "PtySimulator.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace t5170::sim {

namespace {

// Output the PC never reads piles up; beyond this it is dropped as a real
// line would lose it.
constexpr qsizetype MaxPending = qsizetype{64} * 1024;

} // namespace

qint64 PtySimulator::nowMs() {
    // Milliseconds from the monotonic clock, so log times do not jump when the wall clock is
    // changed; only differences between them mean anything.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

PtySimulator::PtySimulator(QObject* parent)
    : QObject(parent), measureTimer_(new QTimer(this)), paceTimer_(new QTimer(this)),
      retryTimer_(new QTimer(this)) {
    // All three timers are single-shot, so each start arms one timeout; the retry timer only
    // re-enables reading after the backoff in onReadable.
    measureTimer_->setSingleShot(true);
    paceTimer_->setSingleShot(true);
    retryTimer_->setSingleShot(true);
    connect(measureTimer_, &QTimer::timeout, this, &PtySimulator::onMeasureTimeout);
    connect(paceTimer_, &QTimer::timeout, this, &PtySimulator::pump);
    connect(retryTimer_, &QTimer::timeout, this, [this] {
        if (readNotifier_)
            readNotifier_->setEnabled(true);
    });
}

PtySimulator::~PtySimulator() {
    closeFds();
    removeLink();
}

bool PtySimulator::start(const QString& linkPath) {
    // Returns false if a pty is already open or any step fails; members are assigned only after
    // every fallible step has passed, so a failed start leaves the object unplugged and nothing
    // half set up.
    if (master_ >= 0)
        return false;
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0)
        return false;
    // Closes what has been opened so far; the slave is passed as -1 before it exists.
    auto fail = [&](int slave) {
        if (slave >= 0)
            ::close(slave);
        ::close(m);
        return false;
    };
    fcntl(m, F_SETFD, FD_CLOEXEC);
    // The master is non-blocking so read and write return EAGAIN instead of stalling the event
    // loop.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    char name[PATH_MAX] = {};
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0)
        return fail(-1);
    // This slave fd stays open for the whole session, which keeps the tty alive across the
    // program's own opens and closes of the port.
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (s < 0)
        return fail(-1);
    termios tio{};
    if (tcgetattr(s, &tio) != 0)
        return fail(s);
    // Raw mode at 9600 baud both ways, so bytes pass unaltered, with no echo or line editing.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(s, TCSANOW, &tio) != 0)
        return fail(s);

    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        const QFileInfo info(linkPath);
        // An existing symlink at the link path is replaced, but a regular file or anything else
        // already there makes start fail rather than be overwritten.
        if (info.isSymLink())
            ::unlink(link.constData());
        else if (info.exists())
            return fail(s);
        if (::symlink(name, link.constData()) != 0)
            return fail(s);
    }

    master_ = m;
    slave_ = s;
    devicePath_ = QString::fromLocal8Bit(name);
    linkPath_ = linkPath;
    readNotifier_ = std::make_unique<QSocketNotifier>(m, QSocketNotifier::Read);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, &PtySimulator::onReadable);
    writeNotifier_ = std::make_unique<QSocketNotifier>(m, QSocketNotifier::Write);
    // The write notifier stays off until a write hits EAGAIN; left on, it would fire whenever the
    // master is writable.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &PtySimulator::onWritable);
    // Close watching is optional: if inotify cannot be set up, start still succeeds, only without
    // the exclusive-mode reset in onSlaveClosed.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 &&
        inotify_add_watch(inotify_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        closeNotifier_ = std::make_unique<QSocketNotifier>(inotify_, QSocketNotifier::Read);
        connect(closeNotifier_.get(), &QSocketNotifier::activated, this,
                &PtySimulator::onSlaveClosed);
    }
    return true;
}

void PtySimulator::unplug() {
    if (master_ < 0)
        return;
    // Bytes still queued or buffered are counted as dropped before closeFds discards them.
    dropped_ += static_cast<quint64>(writeBuf_.size());
    for (const Chunk& c : chunks_)
        dropped_ += static_cast<quint64>(c.bytes.size());
    closeFds();
    removeLink();
    emit unplugged();
}

void PtySimulator::closeFds() {
    // Notifiers go before their fds so that none is left watching a closed one.
    readNotifier_.reset();
    writeNotifier_.reset();
    closeNotifier_.reset();
    if (inotify_ >= 0)
        ::close(inotify_);
    inotify_ = -1;
    // Only the pace and retry timers stop; a running measurement still finishes, and send counts
    // its result as dropped while unplugged.
    paceTimer_->stop();
    retryTimer_->stop();
    chunks_.clear();
    writeBuf_.clear();
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = -1;
    master_ = -1;
}

void PtySimulator::removeLink() {
    if (linkPath_.isEmpty())
        return;
    // Only our own link: a file someone put there since is left alone.
    const QFileInfo info(linkPath_);
    if (info.isSymLink() && info.symLinkTarget() == devicePath_)
        ::unlink(QFile::encodeName(linkPath_).constData());
    // Cleared so a second call, e.g. from the destructor after unplug, does nothing.
    linkPath_.clear();
}

void PtySimulator::setAnswerPolls(bool on) {
    // If switching power ends a running measurement in the core, the timer is stopped too, so no
    // result arrives for it later.
    const bool wasMeasuring = core_.measuring();
    core_.setPowered(on);
    if (wasMeasuring && !core_.measuring())
        measureTimer_->stop();
}

void PtySimulator::setMeasureDurationMs(int ms) {
    // Negative durations are clamped to 0, which beginMeasurement treats as finishing at once.
    measureMs_ = ms < 0 ? 0 : ms;
}

void PtySimulator::setAbsTimes(quint8 first, quint8 total) {
    core_.settings().absFirst = first;
    core_.settings().absTotal = total;
}

void PtySimulator::setPolTimes(quint8 first, quint8 total) {
    core_.settings().polFirst = first;
    core_.settings().polTotal = total;
}

void PtySimulator::startFromKeys(int kind) {
    // The core decides whether the key press starts a measurement; only then is measurementStarted
    // emitted and the timer armed.
    if (core_.startMeasurement(kind))
        beginMeasurement(kind);
}

void PtySimulator::sendRaw(const QByteArray& bytes) {
    send(bytes);
}

void PtySimulator::onReadable() {
    ++wakeups_;
    if (master_ < 0)
        return;
    // Drains the master until EAGAIN; all bytes of one read share one timestamp, which is how the
    // console groups them into lines.
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            const qint64 now = nowMs();
            QByteArray reply;
            for (ssize_t i = 0; i < n; ++i) {
                const auto b = static_cast<quint8>(buf[i]);
                log_.push_back({now, b});
                emit byteReceived(b);
                const InstrumentCore::Step step = core_.feed(b);
                // Replies are gathered over the whole read and written together, except where a
                // measurement start forces an earlier send.
                reply += step.reply;
                if (step.started) {
                    // Keep the order on the wire: replies so far go before
                    // an instant result.
                    if (!reply.isEmpty())
                        send(std::exchange(reply, {}));
                    beginMeasurement(*step.started);
                }
            }
            if (!reply.isEmpty())
                send(reply);
            if (master_ < 0) // a slot unplugged us
                return;
            continue;
        }
        // EINTR retries the read; EAGAIN means the pty is drained and the notifier will call
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: nobody holds the slave. Our own slave fd prevents it, but should
        // it happen anyway, back off instead of spinning on the notifier.
        if (readNotifier_)
            readNotifier_->setEnabled(false);
        retryTimer_->start(100);
        return;
    }
}

void PtySimulator::onSlaveClosed() {
    // Drains the queued inotify events; left unread, they would keep the read notifier firing.
    char buf[4096];
    while (::read(inotify_, buf, sizeof buf) > 0) {
    }
    // Exclusive mode (TIOCEXCL, which QSerialPort sets) belongs to the tty, and
    // our own slave fd keeps the tty alive: a program killed without closing
    // its port would lock out its next start. Clear it once an opener is gone.
    if (slave_ >= 0)
        ::ioctl(slave_, TIOCNXCL);
}

void PtySimulator::beginMeasurement(int kind) {
    emit measurementStarted(kind);
    // With a zero duration the result is produced inside this call, which is why onReadable sends
    // earlier replies first.
    if (measureMs_ == 0)
        onMeasureTimeout();
    else
        measureTimer_->start(measureMs_);
}

void PtySimulator::onMeasureTimeout() {
    const std::optional<int> kind = core_.currentKind();
    // No current kind means the measurement was ended in the meantime, e.g. by switching the
    // instrument off, so nothing is sent.
    if (!kind)
        return;
    const QByteArray bytes = core_.finishMeasurement();
    send(bytes);
    // A lone dev::Failed byte marks a failed measurement; any other reply counts as a result.
    if (bytes.size() == 1 && static_cast<quint8>(bytes[0]) == dev::Failed)
        emit measurementFailed(*kind);
    else
        emit resultSent(*kind);
}

void PtySimulator::send(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // bytesSent is emitted even when unplugged; the bytes then only add to the dropped count.
    emit bytesSent(bytes);
    if (master_ < 0) {
        dropped_ += static_cast<quint64>(bytes.size());
        return;
    }
    if (!split_) {
        chunks_.push_back({bytes, false});
    } else {
        for (qsizetype at = 0; at < bytes.size();) {
            // Split mode cuts pieces of 1, 2 and 3 bytes in rotation, carried across messages by
            // splitPos_; e.g. a 5-byte message with splitPos_ at 0 goes out as 1, 2, 2 bytes, and
            // the next message starts with a 1-byte piece.
            const qsizetype len = std::min<qsizetype>(1 + splitPos_++ % 3, bytes.size() - at);
            chunks_.push_back({bytes.mid(at, len), true});
            at += len;
        }
    }
    pump();
}

void PtySimulator::pump() {
    // Moves chunks into the write buffer while the pace timer is idle; after a split piece with
    // more queued, the timer starts, the loop stops and its timeout calls pump again. Unsplit
    // chunks never pause, so they all go out in one pass.
    while (!chunks_.empty() && !paceTimer_->isActive()) {
        Chunk c = std::move(chunks_.front());
        chunks_.pop_front();
        writeBuf_ += c.bytes;
        flush();
        if (c.pauseAfter && !chunks_.empty())
            paceTimer_->start(splitGapMs_);
    }
    // Only the newest MaxPending bytes are kept; e.g. 70000 buffered bytes lose their oldest 4464,
    // which count as dropped.
    if (writeBuf_.size() > MaxPending) {
        const qsizetype excess = writeBuf_.size() - MaxPending;
        dropped_ += static_cast<quint64>(excess);
        writeBuf_.remove(0, excess);
    }
}

void PtySimulator::flush() {
    // Writes until the buffer is empty or the pty is full. On EAGAIN the write notifier is enabled
    // and onWritable resumes here; any other error discards the whole buffer as dropped.
    while (master_ >= 0 && !writeBuf_.isEmpty()) {
        const ssize_t n =
            ::write(master_, writeBuf_.constData(), static_cast<size_t>(writeBuf_.size()));
        if (n > 0) {
            ++writeCalls_;
            writeBuf_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            writeNotifier_->setEnabled(true);
            return;
        }
        dropped_ += static_cast<quint64>(writeBuf_.size());
        writeBuf_.clear();
    }
    // Disabled once the buffer is empty so the notifier does not keep firing on a writable master.
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

void PtySimulator::onWritable() {
    // Resumes writing the buffer once the pty accepts data again.
    flush();
}

} // namespace t5170::sim
