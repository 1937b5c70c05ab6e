/*
 * Keeps a sheet's cells in one flat slot arena: each row records where its slots begin, how many
 * are in use and how many are reserved, and a slot stores interned ids for its text and format
 * instead of strings. Reads go through slot, which gives null for anything beyond a row's used
 * size, so unwritten cells read as empty with the general format. Writes go through slotAt and
 * extendTo, which grow the row, moving it to the arena's end when its reserved space is full;
 * compact rewrites the arena once moved rows leave too much unused. Sheet-name checks and a
 * large-block allocator backed by huge-page-aligned anonymous mappings sit alongside.
 */
#include "sheet/SheetModel.h"

#include "sheet/Formats.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

namespace t5170::sheet {

void checkSheetName(const QString& name) {
    const auto bad = [&name](const char* why) {
        throw SheetError("Недопустимое имя листа «" + name.left(64).toStdString() + "»: " + why);
    };
    if (name.isEmpty())
        bad("имя пусто");
    if (name.size() > 31)
        bad("длиннее 31 знака");
    for (QChar c : name)
        if (QStringView(u":\\/?*[]").contains(c))
            bad("знаки : \\ / ? * [ ] недопустимы");
    if (name.startsWith(u'\'') || name.endsWith(u'\''))
        bad("апостроф в начале или в конце");
}

bool sameSheetName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Each name is checked, then compared with every earlier one, so of two duplicates the later one
// is reported.
void checkSheetNames(const Workbook& book) {
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        checkSheetName(book.sheets[i].name);
        for (std::size_t j = 0; j < i; ++j)
            if (sameSheetName(book.sheets[i].name, book.sheets[j].name))
                throw SheetError("Два листа с одинаковым именем «" +
                                 book.sheets[i].name.toStdString() + "»");
    }
}

} // namespace t5170::sheet

namespace t5170::sheet {

namespace detail {

namespace {
// 2 MiB, the alignment and the extra length of each large mapping.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Running total of bytes handed out by allocateLarge; relaxed order, since it is only a counter.
std::atomic<std::size_t> largeInUse{0};
} // namespace

std::size_t largeBytesInUse() {
    return largeInUse.load(std::memory_order_relaxed);
}

void* allocateLarge(std::size_t bytes) {
    // One huge page more than asked, so that the block can start on a
    // huge-page boundary; the ends are given back.
    const std::size_t mapped = bytes + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    // The boundary is found on the address as a number, but the pointers are
    // made from the mapping's own pointer, so they keep its provenance.
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Worked example: mmap at 0x7f0000101000 rounds up to 0x7f0000200000, so lead is 0xff000; with
    // bytes of 1 MiB the mapping is 3 MiB and trail is 0x101000.
    const std::size_t lead = ((start + kHugePage - 1) & ~(kHugePage - 1)) - start;
    char* const aligned = static_cast<char*>(raw) + lead;
    if (lead > 0)
        munmap(raw, lead);
    const std::size_t trail = mapped - lead - bytes;
    if (trail > 0)
        munmap(aligned + bytes, trail);
#ifdef MADV_HUGEPAGE
    // Only a hint: the result is ignored, and the call is compiled only where the flag exists.
    madvise(aligned, bytes, MADV_HUGEPAGE);
#endif
    largeInUse.fetch_add(bytes, std::memory_order_relaxed);
    return aligned;
}

// bytes must equal the size given to allocateLarge, or the running total drifts.
void deallocateLarge(void* p, std::size_t bytes) {
    munmap(p, bytes);
    largeInUse.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace detail

namespace {
// Returned by reference for absent cells, so callers always get a reference to a live string.
const QString kNoText;
constexpr auto kMaxColumns = static_cast<std::size_t>(MaxColumns);
} // namespace

// Registers the empty format code before any cell, so interning the empty code later returns
// kGeneral without a new entry.
Sheet::Sheet() {
    formats_.emplace_back();
    formatIds_.insert(QString(), kGeneral);
}

// Reports the used size, not the reserved capacity, and 0 for rows outside the sheet.
int Sheet::columnCount(int row) const {
    if (row < 0 || row >= rowCount())
        return 0;
    return rows_[static_cast<std::size_t>(row)].size;
}

const Sheet::Slot* Sheet::slot(int row, int col) const {
    if (row < 0 || col < 0 || row >= rowCount())
        return nullptr;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return col < r.size ? &slots_[r.begin + static_cast<std::size_t>(col)] : nullptr;
}

// Creates the slot if needed; the reference is taken after extendTo, so a compaction during growth
// cannot leave it dangling.
Sheet::Slot& Sheet::slotAt(int row, int col) {
    extendTo(row, col);
    return slots_[rows_[static_cast<std::size_t>(row)].begin + static_cast<std::size_t>(col)];
}

// Worked example: a row with capacity 4, not at the arena's end, needing 5 moves to a new block of
// max(5, 8) = 8 slots, capped at MaxColumns, and its old 4 slots count as unused; a row at the end
// grows in place to exactly what is asked. Only the used slots are copied. The uint32 check keeps
// begin storable in the row. Compaction starts once unused exceeds 4096 and half the arena.
void Sheet::makeRoom(Row& row, std::size_t columns) {
    if (columns <= row.capacity)
        return;
    if (columns > kMaxColumns)
        throw SheetError("Ячейка за пределами листа");
    if (row.begin + row.capacity == slots_.size()) {
        // The last row of the arena grows in place.
        slots_.resize(row.begin + columns);
    } else {
        const std::size_t capacity = std::min<std::size_t>(
            kMaxColumns, std::max<std::size_t>(columns, std::size_t(row.capacity) * 2));
        const std::size_t begin = slots_.size();
        if (begin + capacity > std::numeric_limits<std::uint32_t>::max())
            throw SheetError("Лист слишком велик");
        slots_.resize(begin + capacity);
        std::copy_n(slots_.begin() + row.begin, row.size,
                    slots_.begin() + static_cast<std::ptrdiff_t>(begin));
        unused_ += row.capacity;
        row.begin = static_cast<std::uint32_t>(begin);
        columns = capacity;
    }
    row.capacity = static_cast<std::uint16_t>(columns);
    if (unused_ > 4096 && unused_ > slots_.size() / 2)
        compact();
}

// Every row's capacity is trimmed to its size, so the next growth of a row not at the arena's end
// moves it again.
void Sheet::compact() {
    std::size_t total = 0;
    for (const Row& r : rows_)
        total += r.size;
    decltype(slots_) packed;
    packed.reserve(total);
    for (Row& r : rows_) {
        const auto begin = static_cast<std::uint32_t>(packed.size());
        packed.insert(packed.end(), slots_.begin() + r.begin, slots_.begin() + r.begin + r.size);
        r.begin = begin;
        r.capacity = r.size;
    }
    slots_ = std::move(packed);
    unused_ = 0;
}

// Missing rows are added with size 0, and negative coordinates are rejected before anything
// changes.
void Sheet::extendTo(int row, int col) {
    if (row < 0 || col < 0)
        throw SheetError("Ячейка за пределами листа");
    if (rows_.size() <= static_cast<std::size_t>(row))
        rows_.resize(static_cast<std::size_t>(row) + 1);
    Row& r = rows_[static_cast<std::size_t>(row)];
    const auto need = static_cast<std::size_t>(col) + 1;
    if (need <= r.size)
        return;
    makeRoom(r, need);
    // Slots past the size may hold what a moved or shrunk row left there.
    std::fill(slots_.begin() + r.begin + r.size,
              slots_.begin() + r.begin + static_cast<std::ptrdiff_t>(need), Slot());
    r.size = static_cast<std::uint16_t>(need);
}

// Builds a Cell by copying the interned text and format strings out of the tables.
std::optional<Cell> Sheet::find(int row, int col) const {
    const Slot* s = slot(row, col);
    if (!s)
        return std::nullopt;
    Cell c;
    c.kind = s->kind;
    if (s->kind == Cell::Kind::Number)
        c.number = s->number;
    else if (s->kind == Cell::Kind::Text)
        c.text = texts_[s->text];
    c.format = formats_[s->format];
    return c;
}

Cell::Kind Sheet::kind(int row, int col) const {
    const Slot* s = slot(row, col);
    return s ? s->kind : Cell::Kind::Empty;
}

double Sheet::number(int row, int col) const {
    const Slot* s = slot(row, col);
    return s && s->kind == Cell::Kind::Number ? s->number : 0.0;
}

const QString& Sheet::text(int row, int col) const {
    const Slot* s = slot(row, col);
    return s && s->kind == Cell::Kind::Text ? texts_[s->text] : kNoText;
}

const QString& Sheet::format(int row, int col) const {
    const Slot* s = slot(row, col);
    return s ? formats_[s->format] : kNoText;
}

Sheet::TextId Sheet::textId(int row, int col) const {
    const Slot* s = slot(row, col);
    return s && s->kind == Cell::Kind::Text ? s->text : 0;
}

Sheet::FormatId Sheet::formatId(int row, int col) const {
    const Slot* s = slot(row, col);
    return s ? s->format : kGeneral;
}

// The format is interned even for an empty cell, so an empty cell can carry a format.
void Sheet::set(int row, int col, const Cell& cell) {
    const FormatId format = internFormat(cell.format);
    switch (cell.kind) {
    case Cell::Kind::Empty:
        setEmpty(row, col, format);
        break;
    case Cell::Kind::Number:
        setNumber(row, col, cell.number, format);
        break;
    case Cell::Kind::Text:
        setText(row, col, internText(cell.text), format);
        break;
    }
}

void Sheet::setNumber(int row, int col, double value, FormatId format) {
    Slot& s = slotAt(row, col);
    s.kind = Cell::Kind::Number;
    s.number = value;
    s.format = format;
}

void Sheet::setText(int row, int col, TextId text, FormatId format) {
    Slot& s = slotAt(row, col);
    s.kind = Cell::Kind::Text;
    s.text = text;
    s.format = format;
}

void Sheet::setEmpty(int row, int col, FormatId format) {
    Slot& s = slotAt(row, col);
    s.kind = Cell::Kind::Empty;
    s.number = 0.0;
    s.format = format;
}

// The same text always maps to the same id; ids are never released, so a replaced text stays in
// the table.
Sheet::TextId Sheet::internText(const QString& text) {
    const auto it = textIds_.constFind(text);
    if (it != textIds_.constEnd())
        return *it;
    const auto id = static_cast<TextId>(texts_.size());
    texts_.push_back(text);
    textIds_.insert(text, id);
    return id;
}

Sheet::FormatId Sheet::internFormat(const QString& code) {
    const auto it = formatIds_.constFind(code);
    if (it != formatIds_.constEnd())
        return *it;
    const auto id = static_cast<FormatId>(formats_.size());
    formats_.push_back(code);
    formatIds_.insert(code, id);
    return id;
}

void Sheet::reserveRows(int rows) {
    if (rows > 0)
        rows_.reserve(static_cast<std::size_t>(rows));
}

// Columns are clamped to MaxColumns, and reserving may move the row within the arena.
void Sheet::reserveColumns(int row, int columns) {
    if (row < 0 || columns <= 0)
        return;
    if (rows_.size() <= static_cast<std::size_t>(row))
        rows_.resize(static_cast<std::size_t>(row) + 1);
    makeRoom(rows_[static_cast<std::size_t>(row)],
             std::min<std::size_t>(static_cast<std::size_t>(columns), kMaxColumns));
}

void Sheet::reserveCells(std::size_t cells) {
    slots_.reserve(cells);
}

// Each slot is counted once, so touchedCount_ equals the number of touched slots.
void Sheet::touch(int row, int col) {
    Slot& s = slotAt(row, col);
    if (!s.touched) {
        s.touched = true;
        ++touchedCount_;
    }
}

bool Sheet::touched(int row, int col) const {
    const Slot* s = slot(row, col);
    return s && s->touched;
}

// Row-major order; the scan stops at the first row boundary after all touched slots are found.
std::vector<std::pair<int, int>> Sheet::touchedCells() const {
    std::vector<std::pair<int, int>> out;
    out.reserve(touchedCount_);
    for (std::size_t r = 0; r < rows_.size() && out.size() < touchedCount_; ++r)
        for (std::size_t c = 0; c < rows_[r].size; ++c)
            if (slots_[rows_[r].begin + c].touched)
                out.emplace_back(static_cast<int>(r), static_cast<int>(c));
    return out;
}

} // namespace t5170::sheet
