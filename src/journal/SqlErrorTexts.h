#pragma once
// Why an SQLite call failed, in the operator's language, from its result
// code: SQLite and the Qt driver word their errors in English.

#include <QString>

class QSqlDatabase;
class QSqlError;

namespace t5170::journal {

// The primary SQLite result code of `error` (extended codes folded to their
// primary one); 0 when it carries none.
int sqliteCode(const QSqlError& error);

// The reason for a primary (or extended) SQLite result code:
// SQLITE_FULL -> "диск заполнен". An unknown code: "ошибка базы данных (код N)".
QString sqliteReason(int code);

// The reason for `error`; an error without a code is a generic reason.
QString sqlReason(const QSqlError& error);

// The reason for `error`, taken before the transaction of `db` is rolled
// back: what a failed step of a transaction returns.
QString rollBack(QSqlDatabase& db, const QSqlError& error);

} // namespace t5170::journal
