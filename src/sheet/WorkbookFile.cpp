/*
 * Reads and writes workbook files: reading picks the format from the file's first bytes, writing
 * picks it from the target name's extension, and the xls and xlsx readers and writers do the work.
 * Every write goes through writeAtomically, which lets the writer fill a new hidden temporary file
 * beside the target, copies the old file's permission bits, syncs it, renames it over the target
 * and syncs the folder. Failures reach callers as SheetError, with the temporary path replaced by
 * the target's.
 */
#include "sheet/WorkbookFile.h"

#include "core/ErrorTexts.h"

#include "sheet/xls/CompoundFile.h"
#include "sheet/xls/XlsFile.h"
#include "sheet/xlsx/XlsxIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace t5170::sheet {

namespace {

// Reads errno, so it must be called right after the failing system call.
std::string systemError(const char* what, const QString& path) {
    return std::string(what) + " " + path.toStdString() + ": " +
           text::systemReason(errno).toStdString();
}

// Runs `f`, turning every failure into a SheetError.
template <typename F> auto asSheetError(F&& f) -> decltype(f()) {
    // Running out of memory gets its own message; other standard exceptions keep their text.
    try {
        return f();
    } catch (const SheetError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw SheetError("Недостаточно памяти для книги");
    } catch (const std::exception& e) {
        throw SheetError(e.what());
    }
}

} // namespace

// Only 8 bytes are read: the compound-file signature must match all 8, the zip local-header
// signature means xlsx, and anything else is rejected.
FileFormat detectFormat(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        throw SheetError("Файл не найден: " + path.toStdString());
    if (info.isDir())
        throw SheetError("Это папка, а не файл: " + path.toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetError("Невозможно открыть файл " + path.toStdString() + ": " +
                         text::fileReason(file).toStdString());
    const QByteArray head = file.read(8);
    if (head.size() == 8 && std::memcmp(head.constData(), kCompoundSignature, 8) == 0)
        return FileFormat::Xls;
    if (head.startsWith(QByteArrayLiteral("PK\x03\x04")))
        return FileFormat::Xlsx;
    throw SheetError("Файл не является книгой электронной таблицы: " + path.toStdString());
}

// Anything not ending in .xlsx, ignoring case, is written as xls: "a.csv" gives Xls.
FileFormat formatForName(const QString& path) {
    return path.endsWith(u".xlsx", Qt::CaseInsensitive) ? FileFormat::Xlsx : FileFormat::Xls;
}

Workbook openWorkbook(const QString& path) {
    return asSheetError(
        [&] { return detectFormat(path) == FileFormat::Xls ? readXls(path) : readXlsx(path); });
}

void saveWorkbook(const Workbook& book, const QString& path) {
    if (formatForName(path) == FileFormat::Xlsx)
        writeAtomically(path, [&book](const QString& temp) { writeXlsx(book, temp); });
    else
        writeAtomically(path, [&book](const QString& temp) { writeXls(book, temp); });
}

// When the path is a symbolic link, its target is replaced and the link itself is kept.
void writeAtomically(const QString& path,
                     const std::function<void(const QString& tempPath)>& write) {
    if (path.isEmpty())
        throw SheetError("Не задано имя файла");
    QFileInfo info(path);
    QString target = info.absoluteFilePath();
    if (info.isSymLink()) {
        const QString resolved = info.symLinkTarget();
        if (!resolved.isEmpty())
            target = QFileInfo(resolved).absoluteFilePath();
    }
    const QFileInfo targetInfo(target);
    if (targetInfo.isDir())
        throw SheetError("Это папка, а не файл: " + target.toStdString());
    const QString dir = targetInfo.absolutePath();
    if (!QFileInfo(dir).isDir())
        throw SheetError("Нет папки " + dir.toStdString());

    const QByteArray targetLocal = QFile::encodeName(target);
    QString temp;
    QByteArray tempLocal;
    // O_EXCL guarantees a file nobody else holds; a name collision retries with a new random
    // suffix, up to 18 attempts, while any other error fails at once.
    for (int attempt = 0;; ++attempt) {
        temp = dir + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".tmp") +
               QString::number(QRandomGenerator::global()->generate(), 36);
        tempLocal = QFile::encodeName(temp);
        const int fd = ::open(tempLocal.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST || attempt > 16)
            throw SheetError(systemError("Невозможно создать файл в папке", dir));
    }
    try {
        asSheetError([&] { write(temp); });
        struct stat old {};
        // The old file's permission bits are copied only when the target exists; a new file keeps
        // the mode that 0666 and the umask give.
        if (::stat(targetLocal.constData(), &old) == 0)
            ::chmod(tempLocal.constData(), old.st_mode & 07777);
        // The writer wrote by path, so the file is reopened to sync it before the rename.
        const int fd = ::open(tempLocal.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw SheetError(systemError("Невозможно открыть", target));
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced)
            throw SheetError(systemError("Ошибка записи на диск", target));
        // The rename replaces the target in one step within the same folder, so readers see either
        // the old or the new file.
        if (::rename(tempLocal.constData(), targetLocal.constData()) != 0)
            throw SheetError(systemError("Невозможно заменить файл", target));
    } catch (const SheetError& e) {
        // The temporary file is the operator's file as far as anyone is told.
        ::unlink(tempLocal.constData());
        throw SheetError(QString::fromUtf8(e.what()).replace(temp, target).toStdString());
    } catch (...) {
        ::unlink(tempLocal.constData());
        throw;
    }
    // The rename itself reaches the disk with the folder.
    const int dirFd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened skips the sync without failing the save.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace t5170::sheet
