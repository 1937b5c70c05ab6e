/*
 * Builds the CSV bytes of journal entries and writes them to a file. csvFields turns an entry into
 * cell texts, csvLine quotes and joins them, csvStart adds the byte-order mark and the header, and
 * csvBytes concatenates a line per entry. saveCsv writes through QSaveFile, so the target is
 * replaced only when commit succeeds.
 */
#include "journal/JournalCsv.h"

#include "core/ErrorTexts.h"
#include "core/Texts.h"

#include <QSaveFile>

#include <cerrno>

namespace t5170::journal {

namespace {

// A field stays as it is unless it holds ';', '"', CR or LF; then inner quotes are doubled and the
// whole is wrapped, so a"b;c becomes "a""b;c".
QString quoted(const QString& field) {
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString f = field;
    f.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + f + QLatin1Char('"');
}

// Empty for a value the kind does not carry and for the instrument's "no value".
QString megaOhms(bool carried, std::int32_t kOm) {
    return carried && !isNoValue(kOm) ? text::megaOhms(kOm) : QString();
}

} // namespace

QStringList csvHeader() {
    return {QStringLiteral("Дата"),     QStringLiteral("Время"),  QStringLiteral("Измерение"),
            QStringLiteral("U, Вольт"), QStringLiteral("R, МОм"), QStringLiteral("R2, МОм"),
            QStringLiteral("K"),        QStringLiteral("Прибор"), QStringLiteral("Отчет")};
}

// The field order must match csvHeader. U, R, R2 and K are numeric texts, not the window's rounded
// cells. K is Koef divided by 1000 with three decimals: 1325 gives 1.325 in text::fixed's form.
QStringList csvFields(const Entry& e) {
    const TIzmResult& r = e.result;
    return {cellText(e, Column::Date),
            cellText(e, Column::Time),
            cellText(e, Column::Kind),
            text::decimal(r.U),
            megaOhms(carriesR(r.Kind), r.RkOmSent),
            megaOhms(carriesR2(r.Kind), r.R2kOmSent),
            carriesR2(r.Kind) ? text::fixed(r.Koef / 1000.0, 3) : QString(),
            cellText(e, Column::Device),
            cellText(e, Column::Report)};
}

QByteArray csvLine(const QStringList& fields) {
    QStringList q;
    for (const QString& f : fields)
        q << quoted(f);
    return q.join(QLatin1Char(';')).toUtf8() + "\r\n";
}

QByteArray csvStart() {
    return QByteArray("\xEF\xBB\xBF") + csvLine(csvHeader());
}

QByteArray csvBytes(const std::vector<Entry>& entries) {
    QByteArray out = csvStart();
    for (const Entry& e : entries)
        out += csvLine(csvFields(e));
    return out;
}

QString saveCsv(const QString& path, const std::vector<Entry>& entries) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return text::fileReason(file);
    const QByteArray bytes = csvBytes(entries);
    // errno is cleared so that the reason reflects this write's failure and not an earlier one.
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        QString error = text::fileReason(file, errno);
        // Cancelling leaves the existing file untouched.
        file.cancelWriting();
        return error;
    }
    errno = 0;
    if (!file.commit())
        return text::fileReason(file, errno);
    return {};
}

} // namespace t5170::journal
