/*
 * Turns system and Qt file errors into short Russian reasons for messages to the operator.
 * systemReason maps errno values, several sharing one text, and numbers any other; fileErrorReason
 * maps QFileDevice codes. fileReason combines them for a device that failed: an errno recovered
 * from Qt's error text first, then the errno the caller passes, then the Qt code.
 */
#include "core/ErrorTexts.h"

#include <QHash>

#include <cerrno>

namespace t5170::text {

namespace {

// Qt words a failed call's errno through qt_error_string(); the highest
// errno Linux defines is below this.
constexpr int ErrnoLimit = 256;

} // namespace

QString systemReason(int errorNumber) {
    switch (errorNumber) {
    case EPERM:
        return QStringLiteral("операция не разрешена");
    case ENOENT:
        return QStringLiteral("нет такого файла или папки");
    case EINTR:
        return QStringLiteral("операция прервана");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ENXIO:
    // Both mean the device is absent, so they share one text.
    case ENODEV:
        return QStringLiteral("нет такого устройства");
    case EBADF:
        return QStringLiteral("файл не открыт");
    case EAGAIN:
        return QStringLiteral("ресурс временно недоступен");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case EACCES:
        return QStringLiteral("нет прав доступа");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл или устройство занято");
    case EEXIST:
        return QStringLiteral("файл уже существует");
    case EXDEV:
        return QStringLiteral("файлы на разных дисках");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case EINVAL:
        return QStringLiteral("недопустимое значение");
    case ENFILE:
    case EMFILE:
        return QStringLiteral("открыто слишком много файлов");
    case EFBIG:
        return QStringLiteral("файл слишком велик");
    case ENOSPC:
        return QStringLiteral("нет места на диске");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EMLINK:
        return QStringLiteral("слишком много ссылок на файл");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case ENOLCK:
        return QStringLiteral("нет свободных блокировок файлов");
    case ENOTEMPTY:
        return QStringLiteral("папка не пуста");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок");
    case ETIMEDOUT:
        return QStringLiteral("время ожидания истекло");
    case ESTALE:
        return QStringLiteral("сетевой файл больше недоступен");
    case EDQUOT:
        return QStringLiteral("превышена квота на диске");
    default:
        // Any errno not listed is shown by number, e.g. 200 gives "системная ошибка 200".
        return QStringLiteral("системная ошибка %1").arg(errorNumber);
    }
}

QString fileErrorReason(QFileDevice::FileError error) {
    switch (error) {
    case QFileDevice::NoError:
        // No error yields an empty reason.
        return {};
    case QFileDevice::ReadError:
        return QStringLiteral("ошибка чтения");
    case QFileDevice::WriteError:
        return QStringLiteral("ошибка записи");
    case QFileDevice::FatalError:
        return QStringLiteral("неустранимая ошибка");
    case QFileDevice::ResourceError:
        return QStringLiteral("недостаточно системных ресурсов");
    case QFileDevice::OpenError:
        return QStringLiteral("файл не открывается");
    case QFileDevice::AbortError:
        return QStringLiteral("операция прервана");
    case QFileDevice::TimeOutError:
        return QStringLiteral("время ожидания истекло");
    case QFileDevice::RemoveError:
        return QStringLiteral("файл не удаляется");
    case QFileDevice::RenameError:
        return QStringLiteral("файл не переименовывается");
    case QFileDevice::PositionError:
        return QStringLiteral("ошибка перехода по файлу");
    case QFileDevice::ResizeError:
        return QStringLiteral("размер файла не меняется");
    case QFileDevice::PermissionsError:
        return QStringLiteral("права доступа к файлу не меняются");
    case QFileDevice::CopyError:
        return QStringLiteral("файл не копируется");
    case QFileDevice::UnspecifiedError:
        // UnspecifiedError, like any value outside the enum, falls through to the generic text
        // below.
        break;
    }
    return QStringLiteral("неизвестная ошибка");
}

QString fileReason(const QIODevice& device, int systemError) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    // Any device that is not a QFileDevice has no error code to consult and gets the generic
    // input-output reason.
    if (!file)
        return systemReason(EIO);
    if (file->error() == QFileDevice::NoError)
        return {};
    // Qt keeps only the system's text of the errno; the same text made here
    // gives the errno back.
    static const QHash<QString, int> errnoOfText = [] {
        QHash<QString, int> h;
        // Going downward means that when two errnos share a text, the lower number is stored last
        // and wins; zero is skipped.
        for (int e = ErrnoLimit - 1; e > 0; --e)
            h.insert(qt_error_string(e), e);
        return h;
    }();
    // Only an error string identical to one of the system texts recovers an errno.
    if (const auto it = errnoOfText.constFind(file->errorString()); it != errnoOfText.cend())
        return systemReason(*it);
    // Zero means the caller has no errno to offer, so the Qt code decides.
    if (systemError != 0)
        return systemReason(systemError);
    return fileErrorReason(file->error());
}

} // namespace t5170::text
