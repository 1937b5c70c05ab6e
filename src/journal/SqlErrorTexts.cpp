/*
 * Turns a failed SQLite call into a Russian reason for the operator: the Qt error's native code is
 * parsed and folded to its primary result code, that code selects a fixed text, and rollBack pairs
 * the reason with rolling back the failed transaction.
 */
#include "journal/SqlErrorTexts.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace t5170::journal {

int sqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // A native code that is empty or not a number gives 0. The mask keeps the primary code of an
    // extended one: 266 & 0xFF is 10, the disk I/O reason.
    return ok ? code & 0xFF : 0;
}

QString sqliteReason(int code) {
    // Masked again, so callers may pass an extended code straight in.
    switch (code & 0xFF) {
    case 2: // SQLITE_INTERNAL
        return QStringLiteral("внутренняя ошибка базы данных");
    case 3: // SQLITE_PERM
        return QStringLiteral("нет прав доступа к файлу");
    case 4: // SQLITE_ABORT
    case 9: // SQLITE_INTERRUPT
        return QStringLiteral("операция прервана");
    case 5: // SQLITE_BUSY
        return QStringLiteral("файл занят другой программой");
    case 6: // SQLITE_LOCKED
        return QStringLiteral("файл заблокирован");
    case 7: // SQLITE_NOMEM
        return QStringLiteral("недостаточно памяти");
    case 8: // SQLITE_READONLY
        return QStringLiteral("файл доступен только для чтения");
    case 10: // SQLITE_IOERR
        return QStringLiteral("ошибка чтения или записи на диске");
    case 11: // SQLITE_CORRUPT
        return QStringLiteral("файл поврежден");
    case 13: // SQLITE_FULL
        return QStringLiteral("диск заполнен");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("файл не открывается");
    case 15: // SQLITE_PROTOCOL
        return QStringLiteral("ошибка блокировки файла");
    case 17: // SQLITE_SCHEMA
        return QStringLiteral("строение базы данных изменилось");
    case 18: // SQLITE_TOOBIG
        return QStringLiteral("слишком большая запись");
    case 19: // SQLITE_CONSTRAINT
        return QStringLiteral("нарушена целостность данных");
    case 20: // SQLITE_MISMATCH
        return QStringLiteral("неверный тип данных");
    case 21: // SQLITE_MISUSE
        return QStringLiteral("неверное обращение к базе данных");
    case 22: // SQLITE_NOLFS
        return QStringLiteral("файл слишком велик для этой системы");
    case 23: // SQLITE_AUTH
        return QStringLiteral("доступ запрещен");
    case 25: // SQLITE_RANGE
        return QStringLiteral("неверный номер параметра запроса");
    case 26: // SQLITE_NOTADB
        return QStringLiteral("файл не является базой данных");
    default:
        // The number shown is the code as passed, unmasked. For example, sqliteReason(1) falls
        // through to here and reads "(код 1)".
        return QStringLiteral("ошибка базы данных (код %1)").arg(code);
    }
}

QString sqlReason(const QSqlError& error) {
    const int code = sqliteCode(error);
    // A zero code, whether absent or unparsable, gets the generic text, never "(код 0)".
    return code ? sqliteReason(code) : QStringLiteral("ошибка базы данных");
}

// The result of the rollback is ignored, so the caller always gets the reason of the step that
// failed.
QString rollBack(QSqlDatabase& db, const QSqlError& error) {
    QString reason = sqlReason(error);
    db.rollback();
    return reason;
}

} // namespace t5170::journal
