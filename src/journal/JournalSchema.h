#pragma once
// The journal's tables and the steps that bring an older file up to them.

#include <QString>

namespace t5170::journal {

// The schema version this program writes (PRAGMA user_version).
inline constexpr int SchemaVersion = 3;

// Brings the database of `connectionName` from its version up to
// SchemaVersion, each step in its own transaction. Returns the error text,
// empty on success. A version newer than this program's is an error.
QString migrate(const QString& connectionName);

} // namespace t5170::journal
