// The reasons of failed system calls and file operations as the operator
// reads them: every errno and every kind of file failure in Russian, and the
// reasons of real failures (a missing file, a folder, a full device).
#include "core/ErrorTexts.h"

#include "RussianText.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace t5170;
using t5170::testing::hasLatinLetter;

TEST(ErrorTexts, EveryErrnoHasARussianReason) {
    const struct {
        int errorNumber;
        const char* reason;
    } named[] = {
        {ENOENT, "нет такого файла или папки"},
        {ENOSPC, "нет места на диске"},
        {EACCES, "нет прав доступа"},
        {EPERM, "операция не разрешена"},
        {EROFS, "диск доступен только для чтения"},
        {EISDIR, "это папка, а не файл"},
        {ENOTDIR, "часть пути не является папкой"},
        {EBUSY, "файл или устройство занято"},
        {EDQUOT, "превышена квота на диске"},
        {EIO, "ошибка ввода-вывода"},
    };
    for (const auto& c : named)
        EXPECT_EQ(text::systemReason(c.errorNumber), QString::fromUtf8(c.reason)) << c.errorNumber;
    // Every value the system defines, and some it does not.
    for (int e = 1; e < 300; ++e) {
        const QString reason = text::systemReason(e);
        EXPECT_FALSE(reason.isEmpty()) << e;
        EXPECT_FALSE(hasLatinLetter(reason)) << e << ": " << reason.toStdString();
    }
    EXPECT_EQ(text::systemReason(9999), QStringLiteral("системная ошибка 9999"));
}

TEST(ErrorTexts, EveryKindOfFileFailureHasARussianReason) {
    for (int k = QFileDevice::ReadError; k <= QFileDevice::CopyError; ++k) {
        const QString reason = text::fileErrorReason(static_cast<QFileDevice::FileError>(k));
        EXPECT_FALSE(reason.isEmpty()) << k;
        EXPECT_FALSE(hasLatinLetter(reason)) << k << ": " << reason.toStdString();
    }
    EXPECT_TRUE(text::fileErrorReason(QFileDevice::NoError).isEmpty());
}

// Real failures of QFile and QSaveFile: the system's reason comes back from
// the device, never its English text.
TEST(ErrorTexts, TheReasonsOfRealFileFailures) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const struct {
        QString path;
        QIODevice::OpenMode mode;
        const char* reason;
    } opens[] = {
        {dir.filePath(QStringLiteral("нет.txt")), QIODevice::ReadOnly,
         "нет такого файла или папки"},
        {dir.path(), QIODevice::WriteOnly, "это папка, а не файл"},
        {plain + QStringLiteral("/inside.txt"), QIODevice::WriteOnly,
         "часть пути не является папкой"},
    };
    for (const auto& c : opens) {
        QFile f(c.path);
        ASSERT_FALSE(f.open(c.mode)) << c.path.toStdString();
        EXPECT_EQ(text::fileReason(f), QString::fromUtf8(c.reason))
            << f.errorString().toStdString();
    }
    // A device that is always full.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    const QByteArray bytes(64 * 1024, 'x');
    EXPECT_FALSE(full.write(bytes) == bytes.size() && full.flush());
    EXPECT_EQ(text::fileReason(full), QStringLiteral("нет места на диске"))
        << full.errorString().toStdString();
    // A save into a folder that is not there.
    QSaveFile save(dir.filePath(QStringLiteral("нет/out.csv")));
    EXPECT_FALSE(save.open(QIODevice::WriteOnly));
    EXPECT_EQ(text::fileReason(save), QStringLiteral("нет такого файла или папки"))
        << save.errorString().toStdString();

    QFile fine(plain);
    ASSERT_TRUE(fine.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text::fileReason(fine).isEmpty());
}
