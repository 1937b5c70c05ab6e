/*
 * Reads one named stream out of a compound file container and writes a container holding a single
 * stream. Reading goes through Reader. Its constructor checks the 512-byte header, counts sectors,
 * loads the FAT from the header's list and the chained DIFAT sectors, and reads the directory
 * chain. stream() then finds a stream entry by name, case-insensitive. A stream at least as long
 * as the cutoff is read along FAT chains; a shorter one is read in 64-byte pieces of the root
 * entry's mini stream. Every index taken from the file is range-checked and every chain walk is
 * bounded by the sector count, so damage surfaces as SheetError. Writing lays out a 512-byte
 * header, then the stream's sectors, one directory sector, the FAT and any DIFAT sectors.
 */
#include "sheet/xls/CompoundFile.h"

#include "core/ErrorTexts.h"
#include "sheet/SheetModel.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace t5170::sheet {

namespace {

// Special FAT values marking free, end-of-chain, FAT and DIFAT sectors; kNoStream is the
// directory's empty link.
constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFatSect = 0xFFFFFFFD;
constexpr quint32 kDifSect = 0xFFFFFFFC;
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr int kHeaderDifat = 109;
constexpr int kDirEntrySize = 128;
// Bytes of one entry of the FAT, the DIFAT and the mini FAT; offsets are
// computed in size_t so that no product of 32-bit numbers can wrap.
constexpr std::size_t kEntryBytes = 4;
constexpr quint32 kMiniCutoff = 4096;

// Every structural problem is thrown as a SheetError whose message starts with the same fixed
// prefix.
[[noreturn]] void damaged(const char* what) {
    throw SheetError(std::string("Файл повреждён: ") + what);
}

// Numbers in the container are little-endian.
quint16 u16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

// Reads the container's tables and then only the sectors asked for, so that
// a stream read from a file is held once, not next to a copy of the file.
class Reader {
public:
    explicit Reader(QIODevice& file) : f_(file), fileSize_(file.size()) {
        // A file under 512 bytes cannot hold a header and is refused before any read.
        if (fileSize_ < 512)
            damaged("нет заголовка");
        header_ = readAt(0, 512);
        const char* h = header_.constData();
        if (std::memcmp(h, kCompoundSignature, 8) != 0)
            damaged("нет подписи составного файла");
        const quint16 major = u16(h + 0x1A);
        const quint16 shift = u16(h + 0x1E);
        // Only major version 3 with 512-byte sectors, or version 4 with 4096-byte sectors, is
        // accepted. The fixed values at 0x1C and 0x20 must match as well.
        if (u16(h + 0x1C) != 0xFFFE ||
            !((major == 3 && shift == 9) || (major == 4 && shift == 12)) || u16(h + 0x20) != 6)
            damaged("неверный заголовок");
        sector_ = qsizetype(1) << shift;
        // Sector i starts at byte (i+1)*sector, since the header fills the first sector's span.
        // Example: a 1636-byte file with 512-byte sectors has (1636-512)/512 = 2 whole sectors
        // plus 100 bytes left over, so it counts 3.
        sectorCount_ = quint32(std::max<qsizetype>(0, (fileSize_ - sector_) / sector_));
        // A last sector cut short still counts: files are often not padded.
        if ((fileSize_ - sector_) % sector_ != 0 && fileSize_ > sector_)
            ++sectorCount_;
        // The cutoff is read from the header, so the split between mini and regular streams
        // follows the file rather than kMiniCutoff.
        miniCutoff_ = u32(h + 0x38);
        readFat(u32(h + 0x2C), u32(h + 0x44), u32(h + 0x48));
        // The directory chain is read whole, with expected 0. The mini FAT start is only stored,
        // because only short streams need it.
        dir_ = readChain(u32(h + 0x30), 0);
        miniFatStart_ = u32(h + 0x3C);
    }

    QByteArray stream(const QString& name) {
        // Entries are 128 bytes each. Only type-2 entries whose name length, terminator included,
        // is 2 to 64 bytes are compared.
        const qsizetype entries = dir_.size() / kDirEntrySize;
        if (entries == 0)
            damaged("нет каталога");
        for (qsizetype i = 0; i < entries; ++i) {
            const char* e = dir_.constData() + i * kDirEntrySize;
            const quint16 nameBytes = u16(e + 0x40);
            if (e[0x42] != 2 || nameBytes < 2 || nameBytes > 64)
                continue;
            const QString entryName =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(e), nameBytes / 2 - 1);
            if (entryName.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            const quint32 start = u32(e + 0x74);
            const quint32 size = u32(e + 0x78);
            // A size larger than the whole file is refused before anything is allocated.
            if (size > quint32(fileSize_))
                damaged("поток длиннее файла");
            // Short streams are read from the mini stream. Others are read along the FAT and cut
            // to their size, since the last sector is usually only partly used.
            if (size < miniCutoff_)
                return miniStream(start, size);
            QByteArray s = readChain(start, size);
            s.truncate(size);
            return s;
        }
        // A missing stream is reported with its name, as a separate error from damage.
        throw SheetError("В файле нет книги (потока " + name.toStdString() + ")");
    }

private:
    qsizetype sectorOffset(quint32 i) const {
        // An index taken from the FAT or the header that lies at or past the sector count is
        // refused here, before any seek.
        if (i >= sectorCount_)
            damaged("ссылка за пределы файла");
        return (qsizetype(i) + 1) * sector_;
    }
    // Only the file's last sector can come out shorter than sector_.
    qsizetype sectorBytes(quint32 i) const {
        return std::min<qsizetype>(sector_, fileSize_ - (qsizetype(i) + 1) * sector_);
    }
    QByteArray readAt(qsizetype offset, qsizetype bytes) const {
        QByteArray out(bytes, Qt::Uninitialized);
        readInto(offset, out.data(), bytes);
        return out;
    }
    void readInto(qsizetype offset, char* to, qsizetype bytes) const {
        // A failed seek and a short read both end in the same truncated-or-unreadable error.
        if (!f_.seek(offset) || f_.read(to, bytes) != bytes)
            damaged("файл не читается или обрезан");
    }
    QByteArray sector(quint32 i) const { return readAt(sectorOffset(i), sectorBytes(i)); }

    void readFat(quint32 fatSectors, quint32 difatStart, quint32 difatSectors) {
        // Counts larger than the file's sector count are refused before any list is built.
        if (fatSectors > sectorCount_ || difatSectors > sectorCount_)
            damaged("неверная таблица размещения");
        std::vector<quint32> list;
        const char* h = header_.constData();
        // Up to 109 FAT sector numbers come from the header; the rest come from DIFAT sectors.
        // Each DIFAT sector holds sector/4 − 1 numbers (127 for 512-byte sectors) and keeps the
        // next DIFAT sector's number in its last slot.
        for (quint32 i = 0; i < std::min<quint32>(fatSectors, kHeaderDifat); ++i)
            list.push_back(u32(h + 0x4C + kEntryBytes * i));
        quint32 next = difatStart;
        const quint32 perDifat = quint32(sector_ / 4) - 1;
        for (quint32 k = 0; k < difatSectors && list.size() < fatSectors; ++k) {
            // A DIFAT sector cut short by the end of the file is damage, because its link slot
            // would be missing.
            if (sectorBytes(next) < sector_)
                damaged("неполная таблица размещения");
            const QByteArray difat = sector(next);
            const char* d = difat.constData();
            for (quint32 i = 0; i < perDifat && list.size() < fatSectors; ++i)
                list.push_back(u32(d + kEntryBytes * i));
            next = u32(d + kEntryBytes * perDifat);
        }
        if (list.size() < fatSectors)
            damaged("неполная таблица размещения");
        fat_.reserve(std::size_t(fatSectors) * std::size_t(sector_ / 4));
        // Each FAT sector adds sector/4 entries. Entries past the end of a short last sector are
        // filled as free, so fat_ indexes stay in line with sector numbers.
        for (quint32 s : list) {
            const QByteArray table = sector(s);
            const char* d = table.constData();
            const qsizetype bytes = table.size();
            for (qsizetype i = 0; i < sector_ / 4; ++i)
                fat_.push_back(4 * i + 4 <= bytes ? u32(d + 4 * i) : kFreeSect);
        }
    }

    // The sectors of a chain, concatenated; `expected` bytes (0: as long as
    // the chain runs) must be covered. The chain is checked whole before
    // anything is read, and sectors that follow each other in the file are
    // read at once.
    QByteArray readChain(quint32 start, quint32 expected) const {
        // Sectors that follow each other in the file are merged into runs. Example: chain 4→5→6→9
        // becomes two reads, one of sectors 4–6 and one of sector 9.
        struct Run {
            qsizetype offset, bytes;
        };
        std::vector<Run> runs;
        qsizetype covered = 0;
        quint32 s = start;
        quint32 steps = 0;
        while (s != kEndOfChain) {
            // More steps than there are sectors means a loop, so a cyclic chain stops with an
            // error instead of running forever.
            if (s >= fat_.size() || ++steps > sectorCount_)
                damaged("испорченная цепочка секторов");
            const qsizetype offset = sectorOffset(s);
            const qsizetype bytes = sectorBytes(s);
            if (!runs.empty() && runs.back().offset + runs.back().bytes == offset)
                runs.back().bytes += bytes;
            else
                runs.push_back({offset, bytes});
            covered += bytes;
            // With a known size the walk stops once enough bytes are covered, without needing the
            // chain's end marker.
            if (expected > 0 && covered >= qsizetype(expected))
                break;
            s = fat_[s];
        }
        // The output is allocated only after the whole chain has been checked, so a damaged chain
        // reads no data.
        if (covered < qsizetype(expected))
            damaged("поток обрезан");
        QByteArray out(covered, Qt::Uninitialized);
        qsizetype at = 0;
        for (const Run& run : runs) {
            readInto(run.offset, out.data() + at, run.bytes);
            at += run.bytes;
        }
        return out;
    }

    QByteArray miniStream(quint32 start, quint32 size) {
        // The mini stream lives in the root entry's chain; its sectors are
        // listed in the mini allocation table.
        const char* root = dir_.constData();
        // The root is taken to be the first directory entry and must have type 5. Its chain holds
        // the 64-byte mini sectors, which are copied whole and then cut to size.
        if (root[0x42] != 5)
            damaged("нет корневого каталога");
        const QByteArray container = readChain(u32(root + 0x74), 0);
        const QByteArray miniFat =
            miniFatStart_ == kEndOfChain ? QByteArray() : readChain(miniFatStart_, 0);
        const auto entries = quint32(miniFat.size() / 4);
        QByteArray out;
        out.reserve(size);
        quint32 s = start;
        quint32 steps = 0;
        while (out.size() < qsizetype(size)) {
            // Checks the mini sector index against the mini FAT, bounds the steps to catch loops,
            // and makes sure the 64-byte piece lies inside the container.
            if (s >= entries || ++steps > entries || (qsizetype(s) + 1) * 64 > container.size())
                damaged("испорченный мини-поток");
            out.append(container.constData() + qsizetype(s) * 64, 64);
            s = u32(miniFat.constData() + kEntryBytes * s);
        }
        out.truncate(size);
        return out;
    }

    QIODevice& f_;
    qsizetype fileSize_ = 0;
    QByteArray header_;
    qsizetype sector_ = 512;
    quint32 sectorCount_ = 0;
    quint32 miniCutoff_ = kMiniCutoff;
    quint32 miniFatStart_ = kEndOfChain;
    std::vector<quint32> fat_;
    QByteArray dir_;
};

void put16(char* p, quint16 v) {
    qToLittleEndian(v, p);
}
void put32(char* p, quint32 v) {
    qToLittleEndian(v, p);
}

void writeAll(QIODevice& out, const char* data, qsizetype size) {
    // errno is cleared first so that the reason reported belongs to this write; a short write
    // throws with that reason.
    errno = 0;
    if (out.write(data, size) != size) {
        const int systemError = errno;
        throw SheetError("Ошибка записи файла: " +
                         text::fileReason(out, systemError).toStdString());
    }
}

// Builds a 128-byte entry: the name in UTF-16 with a byte length that counts the zero terminator
// left by memset, both sibling links empty, and the given type, child, start and size.
void writeDirEntry(char* e, const QString& name, quint8 type, quint32 child, quint32 start,
                   quint32 size) {
    std::memset(e, 0, kDirEntrySize);
    for (qsizetype i = 0; i < name.size(); ++i)
        put16(e + 2 * i, name[i].unicode());
    put16(e + 0x40, quint16((name.size() + 1) * 2));
    e[0x42] = char(type);
    e[0x43] = 1; // black
    put32(e + 0x44, kNoStream);
    put32(e + 0x48, kNoStream);
    put32(e + 0x4C, child);
    put32(e + 0x74, start);
    put32(e + 0x78, size);
}

} // namespace

QByteArray readCompoundStream(QIODevice& file, const QString& name) {
    Reader reader(file);
    return reader.stream(name);
}

QByteArray readCompoundStream(const QByteArray& file, const QString& name) {
    QBuffer buffer;
    buffer.setData(file); // shared, not copied
    buffer.open(QIODevice::ReadOnly);
    return readCompoundStream(buffer, name);
}

void writeCompoundFile(QIODevice& out, const QString& name, const QByteArray& stream) {
    // At most 31 characters, so that the name and its terminator fit in the 64-byte name field.
    if (name.isEmpty() || name.size() > 31)
        throw SheetError("Недопустимое имя потока");
    if (stream.size() > 0x7FFF0000)
        throw SheetError("Книга слишком велика для файла .xls");
    constexpr quint32 kSector = 512;
    constexpr quint32 kPerFat = kSector / 4;
    constexpr quint32 kPerDifat = kPerFat - 1;
    // A stream shorter than the mini cutoff is still stored in regular sectors, with its recorded
    // size raised to 4096. Readers therefore never look for a mini stream, which this writer does
    // not create. The zero padding past the data becomes part of the stream as read back.
    const quint32 size = quint32(std::max<qsizetype>(stream.size(), kMiniCutoff));
    const quint32 streamSectors = (size + kSector - 1) / kSector;
    const quint32 dirSectors = 1;
    quint32 fatSectors = 1;
    quint32 difatSectors = 0;
    // The FAT must also cover its own sectors and the DIFAT's, so its size is recomputed until it
    // stops growing. Example: a 10000-byte stream needs 20 sectors; 20+1+1 = 22 entries fit in one
    // 128-entry FAT sector, so there is one FAT sector and no DIFAT.
    for (;;) {
        difatSectors =
            fatSectors > kHeaderDifat ? (fatSectors - kHeaderDifat + kPerDifat - 1) / kPerDifat : 0;
        const quint32 total = streamSectors + dirSectors + fatSectors + difatSectors;
        const quint32 needed = (total + kPerFat - 1) / kPerFat;
        if (needed <= fatSectors)
            break;
        fatSectors = needed;
    }
    // Sector numbers after the header: the stream from 0, then the directory, the FAT and the
    // DIFAT.
    const quint32 dirStart = streamSectors;
    const quint32 fatStart = dirStart + dirSectors;
    const quint32 difatStart = fatStart + fatSectors;

    QByteArray header(kSector, '\0');
    char* h = header.data();
    std::copy_n(kCompoundSignature, 8, h);
    put16(h + 0x18, 0x003E);
    put16(h + 0x1A, 3);
    put16(h + 0x1C, 0xFFFE);
    put16(h + 0x1E, 9);
    put16(h + 0x20, 6);
    put32(h + 0x2C, fatSectors);
    put32(h + 0x30, dirStart);
    put32(h + 0x38, kMiniCutoff);
    put32(h + 0x3C, kEndOfChain);
    // Without DIFAT sectors the DIFAT start is end-of-chain. Header slots beyond the FAT count are
    // marked free.
    put32(h + 0x44, difatSectors ? difatStart : kEndOfChain);
    put32(h + 0x48, difatSectors);
    for (quint32 i = 0; i < kHeaderDifat; ++i)
        put32(h + 0x4C + kEntryBytes * i, i < fatSectors ? fatStart + i : kFreeSect);
    writeAll(out, header.constData(), header.size());

    writeAll(out, stream.constData(), stream.size());
    // Pads the stream to whole sectors; a 100-byte stream, recorded as 4096, gets 3996 zero bytes.
    const QByteArray pad(qsizetype(streamSectors) * kSector - stream.size(), '\0');
    writeAll(out, pad.constData(), pad.size());

    QByteArray dir(qsizetype(dirSectors) * kSector, '\0');
    // The root entry has no mini stream (start end-of-chain, size 0) and has entry 1, the named
    // stream, as its only child.
    writeDirEntry(dir.data(), QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    writeDirEntry(dir.data() + kDirEntrySize, name, 2, kNoStream, 0, size);
    // Entries 2 and 3 of the directory sector stay unused, with all their links set to none.
    for (int i = 2; i < 4; ++i) {
        char* e = dir.data() + std::size_t(i) * kDirEntrySize;
        put32(e + 0x44, kNoStream);
        put32(e + 0x48, kNoStream);
        put32(e + 0x4C, kNoStream);
    }
    writeAll(out, dir.constData(), dir.size());

    // The FAT starts out all free. Stream sectors are chained in order, the single directory
    // sector ends its own chain, and FAT and DIFAT sectors are marked as such.
    QByteArray fat(qsizetype(fatSectors) * kSector, '\xFF');
    char* fp = fat.data();
    for (quint32 i = 0; i < streamSectors; ++i)
        put32(fp + kEntryBytes * i, i + 1 < streamSectors ? i + 1 : kEndOfChain);
    put32(fp + kEntryBytes * dirStart, kEndOfChain);
    for (quint32 i = 0; i < fatSectors; ++i)
        put32(fp + kEntryBytes * (fatStart + i), kFatSect);
    for (quint32 i = 0; i < difatSectors; ++i)
        put32(fp + kEntryBytes * (difatStart + i), kDifSect);
    writeAll(out, fat.constData(), fat.size());

    if (difatSectors > 0) {
        QByteArray difat(qsizetype(difatSectors) * kSector, '\xFF');
        char* dp = difat.data();
        // DIFAT sectors continue the list after the 109 header slots. Each holds up to 127 FAT
        // sector numbers and links to the next DIFAT sector, the last one ending the chain.
        quint32 listed = kHeaderDifat;
        for (quint32 k = 0; k < difatSectors; ++k) {
            char* d = dp + std::size_t(k) * kSector;
            for (quint32 i = 0; i < kPerDifat && listed < fatSectors; ++i, ++listed)
                put32(d + kEntryBytes * i, fatStart + listed);
            put32(d + kEntryBytes * kPerDifat,
                  k + 1 < difatSectors ? difatStart + k + 1 : kEndOfChain);
        }
        writeAll(out, difat.constData(), difat.size());
    }
}

} // namespace t5170::sheet
