// t5170-measure: the instrument from the command line. Connects on a serial
// port through the same session the main window uses, runs a number of
// measurements one after another and prints each complete result the moment
// it arrives; optionally journals them as the program does.

#include "core/Texts.h"
#include "journal/Journal.h"
#include "journal/JournalCsv.h"
#include "journal/JournalQuery.h"
#include "link/InstrumentSession.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace {

using namespace t5170;

// Exit codes. A signal ends the run with 128 + its number (SIGINT 130,
// SIGTERM 143), as shells report a program killed by it.
constexpr int kExitSystem = 1; // the journal, or the system itself
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitLost = 4;
constexpr int kExitFailed = 5;
constexpr int kExitSignal = 128;

// From opening the port to the instrument's first answer: the first poll
// goes out after one poll interval and is judged at the next, so about two
// intervals when it answers at all.
constexpr int kConnectTimeoutMs = 5000;

const char* const kUsage =
    "Использование: t5170-measure --port ПОРТ [--kind u|r|a|p] [--voltage В]\n"
    "                     [--count N] [--interval СЕКУНДЫ] [--journal ФАЙЛ]\n"
    "                     [--format text|csv|json]\n"
    "\n"
    "Подключается к мегаомметру T5170 на последовательном порту, выполняет\n"
    "измерения одно за другим и выводит каждый результат, как только он получен.\n"
    "\n"
    "Параметры:\n"
    "  --port ПОРТ        порт прибора: путь к устройству (/dev/ttyUSB0) или COM1…COM8\n"
    "  --kind u|r|a|p     вид измерения: u напряжение, r сопротивление (по умолчанию),\n"
    "                     a абсорбция, p поляризация\n"
    "  --voltage В        установить измерительное напряжение, 50…2500 вольт\n"
    "  --count N          число измерений, по умолчанию 1\n"
    "  --interval СЕКУНДЫ пауза между концом измерения и началом следующего,\n"
    "                     по умолчанию 0; можно с дробной частью (0,5)\n"
    "  --journal ФАЙЛ     дописывать результаты в журнал измерений программы\n"
    "                     (t5170.journal.sqlite), как это делает сама программа\n"
    "  --format ВИД       text — строка с текстами главного окна (по умолчанию),\n"
    "                     csv — столбцы экспорта журнала в CSV,\n"
    "                     json — объект JSON на строку\n"
    "  --help             эта справка\n"
    "\n"
    "Код выхода: 0 — все измерения выполнены, 1 — журнал недоступен или сбой системы,\n"
    "2 — неверные параметры, 3 — порт не открывается, 4 — прибор не отвечает\n"
    "или потерян, 5 — ошибка измерения, 130 — прервано Ctrl+C, 143 — сигналом\n"
    "завершения.\n";

void writeTo(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void err(const QString& text) {
    writeTo(stderr, QStringLiteral("t5170-measure: %1\n").arg(text).toUtf8());
}

enum class Format { Text, Csv, Json };

struct Options {
    QString port;
    TIzmType kind = izmR;
    std::optional<int> voltage;
    int count = 1;
    int intervalMs = 0;
    QString journal;
    Format format = Format::Text;
};

struct Help {};
// The options, the help asked for, or why the arguments are wrong.
using Parsed = std::variant<Options, Help, QString>;

Parsed parse(QStringList args) {
    Options o;
    bool havePort = false;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--help") || option == QLatin1String("-h"))
            return Help{};
        static const QStringList valued = {
            QStringLiteral("--port"),  QStringLiteral("--kind"),     QStringLiteral("--voltage"),
            QStringLiteral("--count"), QStringLiteral("--interval"), QStringLiteral("--journal"),
            QStringLiteral("--format")};
        if (!valued.contains(option))
            return QStringLiteral("неизвестный параметр «%1»").arg(option);
        if (args.isEmpty())
            return QStringLiteral("параметру %1 нужно значение").arg(option);
        const QString value = args.takeFirst();
        const auto wrong = [&] {
            return QStringLiteral("неверное значение параметра %1: «%2»").arg(option, value);
        };
        if (option == QLatin1String("--port")) {
            if (value.isEmpty())
                return QStringLiteral("параметру --port нужно имя порта");
            o.port = value;
            havePort = true;
        } else if (option == QLatin1String("--kind")) {
            const std::optional<TIzmType> kind = text::kindFromLetter(value);
            if (!kind)
                return wrong();
            o.kind = *kind;
        } else if (option == QLatin1String("--voltage")) {
            const std::optional<long long> v = testVoltageFromText(value);
            if (!v)
                return wrong();
            if (*v < MinTestVoltage || *v > MaxTestVoltage)
                return QStringLiteral("--voltage: измерительное напряжение %1 вне диапазона "
                                      "%2…%3 вольт")
                    .arg(value)
                    .arg(MinTestVoltage)
                    .arg(MaxTestVoltage);
            o.voltage = static_cast<int>(*v);
        } else if (option == QLatin1String("--count")) {
            bool ok = false;
            o.count = value.toInt(&ok);
            if (!ok || o.count < 1)
                return wrong();
        } else if (option == QLatin1String("--interval")) {
            // A decimal comma as the operator writes it, or a point.
            bool ok = false;
            const double seconds =
                QString(value).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
            // Up to a day: a longer pause is a typing error, and the
            // milliseconds must fit an int.
            if (!ok || !(seconds >= 0.0 && seconds <= 86400.0))
                return wrong();
            o.intervalMs = static_cast<int>(std::lround(seconds * 1000.0));
        } else if (option == QLatin1String("--journal")) {
            if (value.isEmpty())
                return wrong();
            o.journal = value;
        } else {
            if (value == QLatin1String("text"))
                o.format = Format::Text;
            else if (value == QLatin1String("csv"))
                o.format = Format::Csv;
            else if (value == QLatin1String("json"))
                o.format = Format::Json;
            else
                return wrong();
        }
    }
    if (!havePort)
        return QStringLiteral("не задан порт прибора (--port)");
    return o;
}

// ---- a result as printed ----

// The latest-result group's texts on one line, led by the date and time.
QByteArray textLine(const journal::Entry& e) {
    const TIzmResult& r = e.result;
    QStringList parts{text::dateNoZeros(r.Time.date()) + QLatin1Char(' ') +
                          text::timeNoZeros(r.Time.time()),
                      text::kindCaption(r.Kind), voltageLabel(r.U)};
    // The window's R label keeps a blank before mega-ohms for its layout.
    if (journal::carriesR(r.Kind))
        parts << resistanceLabel({r.RkOm, r.R, r.RUnit}).trimmed();
    if (journal::carriesR2(r.Kind))
        parts << resistance2Label({r.R2kOm, r.R2, r.R2Unit}) << koefLabel(r.Koef);
    return (parts.join(QStringLiteral("; ")) + QLatin1Char('\n')).toUtf8();
}

// Numbers as numbers in named units, the kilo-ohms as the instrument sent
// them; the instrument's "no value" is null and a value the kind does not
// carry is left out.
QByteArray jsonLine(const journal::Entry& e) {
    const TIzmResult& r = e.result;
    const auto megaOhms = [](std::int32_t kOm) {
        return journal::isNoValue(kOm) ? QJsonValue(QJsonValue::Null) : QJsonValue(kOm / 1000.0);
    };
    QJsonObject o;
    o.insert(QStringLiteral("time"), r.Time.toString(Qt::ISODate));
    o.insert(QStringLiteral("kind"), text::kindLetter(r.Kind));
    o.insert(QStringLiteral("voltage_V"), r.U);
    if (journal::carriesR(r.Kind))
        o.insert(QStringLiteral("R_MOhm"), megaOhms(r.RkOmSent));
    if (journal::carriesR2(r.Kind)) {
        o.insert(QStringLiteral("R2_MOhm"), megaOhms(r.R2kOmSent));
        o.insert(QStringLiteral("K"), r.Koef / 1000.0);
    }
    o.insert(QStringLiteral("device"), journal::deviceText(e.device));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// ---- signals ----

// SIGINT and SIGTERM only write their number here; the event loop reads it
// and ends the run between two bytes on the wire.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
    errno = saved;
}

bool catchSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

// ---- the run ----

class Run {
public:
    Run(Options options, std::unique_ptr<journal::Journal> journal)
        : o_(std::move(options)), journal_(std::move(journal)) {}

    // Returns the exit code.
    int exec();

private:
    void onConnected();
    void startNext();
    void resultCompleted(const TIzmResult& r);
    void measurementFinished();
    // Ends the run with `code`: the port closed, `message` told.
    void finish(int code, const QString& message = {});

    Options o_;
    std::unique_ptr<journal::Journal> journal_;
    InstrumentSession session_;
    QTimer connectTimer_;
    QTimer pauseTimer_;
    bool started_ = false;
    bool measuring_ = false;
    bool headerWritten_ = false;
    bool finished_ = false;
    int done_ = 0;
};

int Run::exec() {
    QSocketNotifier signalReader(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&signalReader, &QSocketNotifier::activated, &session_, [this] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) == 1)
            finish(kExitSignal + byte, QStringLiteral("Прервано"));
    });

    TComChannel& channel = session_.channel();
    QObject::connect(&channel, &TComChannel::writeFailed, &session_, [this] {
        finish(kExitLost, QStringLiteral("Ошибка записи в порт «%1»").arg(o_.port));
    });
    QObject::connect(&session_, &InstrumentSession::connectionChanged, &session_,
                     [this](bool connected) {
                         if (!connected) {
                             finish(kExitLost, QStringLiteral("Прибор не отвечает"));
                             return;
                         }
                         onConnected();
                     });
    QObject::connect(&session_, &InstrumentSession::resultCompleted, &session_,
                     [this](const TIzmResult& r) { resultCompleted(r); });
    QObject::connect(&session_, &InstrumentSession::measurementFinished, &session_,
                     [this] { measurementFinished(); });
    QObject::connect(&session_, &InstrumentSession::measurementFailed, &session_,
                     [this] { finish(kExitFailed, QStringLiteral("Ошибка измерения")); });
    if (journal_)
        QObject::connect(journal_.get(), &journal::Journal::writeFailed, &session_,
                         [](const QString& reason) { err(journal::writeFailedMessage(reason)); });

    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(kConnectTimeoutMs);
    QObject::connect(&connectTimer_, &QTimer::timeout, &session_, [this] {
        finish(kExitLost, QStringLiteral("Прибор не отвечает на порту «%1»").arg(o_.port));
    });
    pauseTimer_.setSingleShot(true);
    QObject::connect(&pauseTimer_, &QTimer::timeout, &session_, [this] { startNext(); });

    if (!session_.open(o_.port)) {
        err(QStringLiteral("Невозможно открыть COM порт «%1»").arg(o_.port));
        return kExitPort;
    }
    connectTimer_.start();
    int code = QCoreApplication::exec();
    if (journal_) {
        journal_->flush();
        if (journal_->pending() > 0) {
            err(QStringLiteral("не все результаты записаны в журнал «%1»").arg(journal_->path()));
            if (code == 0)
                code = kExitSystem;
        }
    }
    return code;
}

void Run::onConnected() {
    if (std::exchange(started_, true))
        return;
    connectTimer_.stop();
    err(QStringLiteral("Прибор подключен"));
    // Queued behind the requests for the serial number and letter, which the
    // instrument answers in order, so each result finds them known; and
    // ahead of the start code, so the instrument measures at this voltage.
    if (o_.voltage)
        session_.setTestVoltage(*o_.voltage);
    startNext();
}

void Run::startNext() {
    if (finished_)
        return;
    err(text::measuringStatus(o_.kind));
    measuring_ = true;
    session_.startMeasurement(o_.kind);
}

void Run::resultCompleted(const TIzmResult& r) {
    // A result the instrument's own keys started between ours is not ours.
    if (!measuring_)
        return;
    journal::Entry entry;
    entry.result = r;
    entry.device = {session_.serialLetter(), session_.serialNumber()};
    if (journal_)
        entry.id = journal_->append(r, entry.device);
    switch (o_.format) {
    case Format::Text:
        writeTo(stdout, textLine(entry));
        break;
    case Format::Csv:
        if (!std::exchange(headerWritten_, true))
            writeTo(stdout, journal::csvStart());
        writeTo(stdout, journal::csvLine(journal::csvFields(entry)));
        break;
    case Format::Json:
        writeTo(stdout, jsonLine(entry));
        break;
    }
}

void Run::measurementFinished() {
    if (!measuring_)
        return;
    measuring_ = false;
    if (++done_ < o_.count) {
        pauseTimer_.start(o_.intervalMs);
        return;
    }
    // The session acknowledges the end right after telling it; the run ends
    // once that acknowledgement has left, so the instrument is not left
    // waiting for it.
    QTimer::singleShot(0, &session_, [this] { session_.whenSent([this] { finish(0); }); });
}

void Run::finish(int code, const QString& message) {
    if (std::exchange(finished_, true))
        return;
    if (!message.isEmpty())
        err(message);
    connectTimer_.stop();
    pauseTimer_.stop();
    session_.ReadTimer->stop();
    session_.closePort();
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const Parsed parsed = parse(args);
    if (std::holds_alternative<Help>(parsed)) {
        writeTo(stdout, QByteArray(kUsage));
        return 0;
    }
    if (const auto* why = std::get_if<QString>(&parsed)) {
        err(*why);
        writeTo(stderr, QStringLiteral("Справка: t5170-measure --help\n").toUtf8());
        return kExitUsage;
    }
    const Options& options = *std::get_if<Options>(&parsed);
    if (!catchSignals()) {
        err(QStringLiteral("не удалось перехватить сигналы завершения"));
        return kExitSystem;
    }

    std::unique_ptr<journal::Journal> journal;
    if (!options.journal.isEmpty()) {
        journal::OpenOutcome outcome;
        journal = journal::Journal::open(options.journal, outcome);
        if (const QString message = outcome.message(); !message.isEmpty())
            err(message);
        if (!journal)
            return kExitSystem;
    }
    Run run(options, std::move(journal));
    return run.exec();
}
