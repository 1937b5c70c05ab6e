#pragma once
// Why a system call or a file operation failed, in the operator's language.
// The system and Qt word their reasons in English ("No such file or
// directory"); every message of the program and its tools takes the reason
// from here instead.

#include <QFileDevice>
#include <QString>

namespace t5170::text {

// The reason behind an errno value: ENOSPC -> "нет места на диске". A value
// without a text of its own: "системная ошибка N".
QString systemReason(int errorNumber);

// Why an operation on `device` failed. A file: the system's reason behind
// its errorString() when there is one, else `systemError` (errno read right
// after the failed call: Qt keeps no reason for a write cut short, as by a
// full disk) when not 0, else the kind of failure it reports; empty when it
// reports no error. Any other device: a plain read or write failure.
QString fileReason(const QIODevice& device, int systemError = 0);

// The kind of failure alone, for a device whose system reason is gone.
QString fileErrorReason(QFileDevice::FileError error);

} // namespace t5170::text
