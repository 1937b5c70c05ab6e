/*
 * Rewrites one worksheet's XML so it carries the model's touched cells and changed column widths,
 * while every other byte of the part stays as it was. sheetXmlEdits walks the XML once with
 * XmlPull and collects TextEdit ranges. Rows holding touched cells are rebuilt from their original
 * cells plus the written ones. Touched rows the file lacks are inserted in row order. Other rows
 * are skipped, gaining only an explicit r. The dimension ref and the cols block are updated too.
 * editSheetXml applies the edits, and styles for written numbers go through the StyleEditor.
 */
#include "sheet/xlsx/XlsxSheetEdit.h"

#include "sheet/xlsx/XlsxCommon.h"
#include "sheet/xlsx/XlsxStyles.h"
#include "sheet/xlsx/XlsxXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace t5170::sheet::xlsx {

namespace {

using Token = XmlPull::Token;

std::string numberText(double v) {
    // to_chars without a precision gives the shortest text that reads back to the same double, for
    // example 0.1 gives "0.1"; 40 bytes is enough for any double in that form.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A written cell. `base` is the style the cell had, -1 for a new one.
std::string cellXml(const std::string& pfx, int row, int col, const std::optional<Cell>& cell,
                    int base, StyleEditor& styles) {
    const std::string ref = cellRef(row, col);
    std::string out;
    // Empty text is treated as no value. A cleared cell that had a style other than 0 keeps an
    // empty styled c element; otherwise the cell is dropped and the empty string is returned.
    if (!cell || cell->kind == Cell::Kind::Empty ||
        (cell->kind == Cell::Kind::Text && cell->text.isEmpty())) {
        // Clearing a value keeps the cell's formatting.
        if (base > 0)
            out = "<" + pfx + "c r=\"" + ref + "\" s=\"" + std::to_string(base) + "\"/>";
        return out;
    }
    out = "<" + pfx + "c r=\"" + ref + "\"";
    if (cell->kind == Cell::Kind::Number) {
        // The number's display format is combined with the cell's old style; style 0 is the
        // default, so no s attribute is written for it.
        const int style = styles.styleFor(base, cell->format);
        if (style > 0)
            out += " s=\"" + std::to_string(style) + "\"";
        // A non-finite value cannot be written as a number value, so NaN and infinities become a
        // #NUM! error cell.
        if (!std::isfinite(cell->number))
            out += " t=\"e\"><" + pfx + "v>#NUM!</" + pfx + "v></" + pfx + "c>";
        else
            out += "><" + pfx + "v>" + numberText(cell->number) + "</" + pfx + "v></" + pfx + "c>";
        return out;
    }
    // Text keeps the old style unchanged and is written inline, so the shared-string part never
    // has to change.
    if (base > 0)
        out += " s=\"" + std::to_string(base) + "\"";
    const std::string text = cell->text.toStdString();
    // text is non-empty here because of the early return above, so front() and back() are valid.
    // Leading or trailing spaces, tabs and newlines need xml:space="preserve" to survive reading.
    const bool preserve = text.front() == ' ' || text.back() == ' ' ||
                          text.find_first_of("\t\n") != std::string::npos;
    out += " t=\"inlineStr\"><" + pfx + "is><" + pfx + "t";
    if (preserve)
        out += " xml:space=\"preserve\"";
    out += ">";
    appendXmlEscaped(out, text);
    out += "</" + pfx + "t></" + pfx + "is></" + pfx + "c>";
    return out;
}

// One col element of the cols block. min and max are clamped to 1..kMaxCols. raw is its original
// text, copied when the range is unchanged; attrs are used to re-emit it with other bounds.
struct ColDef {
    long min = 0;
    long max = 0;
    std::string raw;
    // Local name and the whole attribute text (name="value").
    std::vector<std::pair<std::string, std::string>> attrs;
    // Set only when customWidth is true and width parses as greater than 0.
    std::optional<double> customWidth; // file units
};

std::string colXml(const std::string& pfx, const ColDef* from, long min, long max,
                   std::optional<double> width) {
    // Copies the attributes of `from` in order, replacing min and max and, when width is given,
    // width and customWidth; any that are missing are appended. With no width, the old width text
    // is kept, so the split-off parts of a range keep their old width.
    std::string out = "<" + pfx + "col";
    bool haveMin = false, haveMax = false, haveWidth = false, haveCustom = false;
    if (from) {
        for (const auto& [name, text] : from->attrs) {
            if (name == "min") {
                out += " min=\"" + std::to_string(min) + "\"";
                haveMin = true;
            } else if (name == "max") {
                out += " max=\"" + std::to_string(max) + "\"";
                haveMax = true;
            } else if (name == "width" && width) {
                out += " width=\"" + numberText(*width) + "\"";
                haveWidth = true;
            } else if (name == "customWidth" && width) {
                out += " customWidth=\"1\"";
                haveCustom = true;
            } else {
                out += " " + text;
            }
        }
    }
    if (!haveMin)
        out += " min=\"" + std::to_string(min) + "\"";
    if (!haveMax)
        out += " max=\"" + std::to_string(max) + "\"";
    if (width && !haveWidth)
        out += " width=\"" + numberText(*width) + "\"";
    if (width && !haveCustom)
        out += " customWidth=\"1\"";
    out += "/>";
    return out;
}

std::optional<std::string> newColsXml(const std::string& pfx, const std::vector<ColDef>& cols,
                                      const Sheet& sheet) {
    std::map<long, double> changes; // 1-based column -> file width
    // Model columns are 0-based and file columns are 1-based. A later col covering the same column
    // overrides an earlier one, because the inner loop does not break.
    for (const auto& [col, chars] : sheet.columnWidths) {
        if (col < 0 || col >= kMaxCols)
            continue;
        const long c = col + 1;
        std::optional<double> current;
        for (const auto& d : cols)
            if (d.min <= c && c <= d.max && d.customWidth)
                current = widthFromFile(*d.customWidth);
        // The 0.004 tolerance avoids rewriting widths that differ only by unit-conversion
        // rounding; a file width reading back as 12.001 against a model 12.0 is left alone.
        if (!current || std::abs(*current - chars) > 0.004)
            changes[c] = widthToFile(chars);
    }
    if (changes.empty())
        return std::nullopt;
    std::vector<std::pair<long, std::string>> out;
    std::set<long> placed;
    // Each range is split around its changed columns. For example, 2..10 with a change at 5
    // becomes 2..4 with the old attributes, 5..5 with the new width, and 6..10 with the old
    // attributes. Ranges with no change keep their raw text.
    for (const auto& d : cols) {
        auto it = changes.lower_bound(d.min);
        if (it == changes.end() || it->first > d.max) {
            out.emplace_back(d.min, d.raw);
            continue;
        }
        long cur = d.min;
        for (; it != changes.end() && it->first <= d.max; ++it) {
            if (cur < it->first)
                out.emplace_back(cur, colXml(pfx, &d, cur, it->first - 1, std::nullopt));
            out.emplace_back(it->first, colXml(pfx, &d, it->first, it->first, it->second));
            placed.insert(it->first);
            cur = it->first + 1;
        }
        if (cur <= d.max)
            out.emplace_back(cur, colXml(pfx, &d, cur, d.max, std::nullopt));
    }
    // Changed columns that no col range covers get a col element of their own.
    for (const auto& [c, width] : changes)
        if (!placed.count(c))
            out.emplace_back(c, colXml(pfx, nullptr, c, c, width));
    // Elements are ordered by their first column; the sort is stable, so ties keep the order in
    // which they were produced.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string xml = "<" + pfx + "cols>";
    for (const auto& [c, text] : out)
        xml += text;
    xml += "</" + pfx + "cols>";
    return xml;
}

} // namespace

SheetEdit editSheetXml(std::string_view xml, const Sheet& sheet, StyleEditor& styles,
                       bool editWidths) {
    SheetEdits e = sheetXmlEdits(xml, sheet, styles, editWidths);
    SheetEdit out;
    out.replacedFormula = e.replacedFormula;
    // With no edits the input is returned as a copy.
    out.xml = e.edits.empty() ? std::string(xml) : applyEdits(xml, std::move(e.edits));
    return out;
}

SheetEdits sheetXmlEdits(std::string_view xml, const Sheet& sheet, StyleEditor& styles,
                         bool editWidths) {
    // The map orders touched rows ascending. The merge below relies on this, and on the file's
    // rows also coming in ascending order, to insert missing rows in place.
    std::map<int, std::vector<int>> touched;
    // The bounding box covers only non-empty touched cells, so clearing cells never shrinks the
    // dimension.
    int minRow = kMaxRows, minCol = kMaxCols, maxRow = -1, maxCol = -1;
    for (const auto& [r, c] : sheet.touchedCells()) {
        if (r < 0 || c < 0 || r >= kMaxRows || c >= kMaxCols)
            throw SheetError("Ячейка за пределами листа");
        touched[r].push_back(c);
        if (sheet.kind(r, c) != Cell::Kind::Empty) {
            minRow = std::min(minRow, r);
            minCol = std::min(minCol, c);
            maxRow = std::max(maxRow, r);
            maxCol = std::max(maxCol, c);
        }
    }

    SheetEdits result;
    std::vector<TextEdit>& edits = result.edits;
    std::string pfx;
    std::optional<XmlPull::Span> dimValue;
    std::string dimRef;
    std::optional<std::size_t> colsBegin, colsEnd;
    std::vector<ColDef> cols;
    std::size_t colBegin = 0;
    std::optional<std::size_t> sheetDataBegin;
    bool sheetDataSelfClosing = false;
    bool inData = false;
    // The next touched row not yet written. It advances as file rows pass, so every touched row is
    // handled exactly once: rebuilt, inserted before a later row, or appended at the sheetData
    // end.
    auto pending = touched.begin();

    // Builds a row that the file lacks. If every cell in it is empty, nothing is written, so
    // clearing cells that never existed adds no empty row.
    auto newRow = [&](int r, const std::vector<int>& columns) {
        std::string body;
        for (const int c : columns)
            body += cellXml(pfx, r, c, sheet.find(r, c), -1, styles);
        if (body.empty())
            return std::string();
        return "<" + pfx + "row r=\"" + std::to_string(r + 1) + "\">" + body + "</" + pfx + "row>";
    };

    // An existing cell of a rebuilt row: its column, text span, style s (0 when absent), whether
    // it had r, and where r can be inserted. formula marks an f child. blocking marks a shared or
    // array formula whose range spans several cells.
    struct CellState {
        int col;
        std::size_t begin, end;
        int style;
        bool hasRef;
        std::size_t nameEnd;
        bool formula = false;
        bool blocking = false;
    };
    struct RowState {
        bool rebuild = false;
        int number = -1;
        std::size_t begin = 0, startEnd = 0, nameEnd = 0;
        bool selfClosing = false, hasRef = false;
        std::optional<XmlPull::Span> spans;
        const std::vector<int>* columns = nullptr;
    } row;
    std::vector<CellState> cells;
    int cellCol = -1;

    // Replaces the row's whole text, from its start tag up to rowEnd, with the start tag followed
    // by the merged cells and a closing tag.
    auto rebuildRow = [&](std::size_t rowEnd) {
        std::string start(xml.substr(row.begin, row.startEnd - row.begin));
        // A self-closing start tag loses its trailing '/>' and whitespace so it can hold cells;
        // for example, <row r="3"/> becomes <row r="3">.
        if (row.selfClosing) {
            while (!start.empty() &&
                   (start.back() == '>' || start.back() == '/' || start.back() == ' ' ||
                    start.back() == '\t' || start.back() == '\n' || start.back() == '\r'))
                start.pop_back();
            start += '>';
        }
        // Spans are a hint that no longer holds once cells are added.
        if (row.spans) {
            // Offsets here are relative to row.begin. nameEnd lies before every attribute, so
            // erasing spans does not shift the r insertion point used below.
            std::size_t b = row.spans->begin - row.begin;
            const std::size_t e = row.spans->end - row.begin;
            while (b > 0 && (start[b - 1] == ' ' || start[b - 1] == '\t' || start[b - 1] == '\n' ||
                             start[b - 1] == '\r'))
                --b;
            start.erase(b, e - b);
        }
        if (!row.hasRef)
            start.insert(row.nameEnd - row.begin, " r=\"" + std::to_string(row.number + 1) + "\"");

        std::vector<std::pair<int, std::string>> parts;
        std::set<int> wanted(row.columns->begin(), row.columns->end());
        // Wanted columns are rewritten with the old style as base; the others are copied raw. A
        // copied cell gains an r when it lacked one, since its position may no longer follow from
        // cell order.
        for (const auto& c : cells) {
            if (wanted.count(c.col)) {
                // Writing into a cell of a multi-cell shared or array formula would break that
                // formula, so the save stops with an error.
                if (c.blocking)
                    throw SheetError(
                        QStringLiteral("Ячейка %1 листа «%2» входит в общую формулу: "
                                       "запись в неё не сохранить")
                            .arg(QString::fromStdString(cellRef(row.number, c.col)), sheet.name)
                            .toStdString());
                result.replacedFormula |= c.formula;
                parts.emplace_back(c.col, cellXml(pfx, row.number, c.col,
                                                  sheet.find(row.number, c.col), c.style, styles));
                wanted.erase(c.col);
            } else {
                std::string raw(xml.substr(c.begin, c.end - c.begin));
                if (!c.hasRef)
                    raw.insert(c.nameEnd - c.begin, " r=\"" + cellRef(row.number, c.col) + "\"");
                parts.emplace_back(c.col, std::move(raw));
            }
        }
        // Touched columns the row did not contain become new cells with no base style.
        for (const int c : wanted)
            parts.emplace_back(c,
                               cellXml(pfx, row.number, c, sheet.find(row.number, c), -1, styles));
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text = std::move(start);
        for (const auto& [c, part] : parts)
            text += part;
        text += "</" + pfx + "row>";
        edits.push_back({row.begin, rowEnd, std::move(text)});
    };

    XmlPull p(xml);
    for (Token t; (t = p.next()) != Token::End;) {
        const int depth = p.depth();
        const std::string_view name = p.name();
        if (t == Token::StartElement) {
            if (depth == 1) {
                // The root's namespace prefix, reused on every written element so new XML matches
                // the file's own prefix.
                pfx = std::string(p.prefix());
            } else if (depth == 2 && name == "dimension") {
                dimValue = p.attributeValueSpan("ref");
                dimRef = p.attribute("ref");
            } else if (depth == 2 && name == "cols") {
                colsBegin = p.begin();
            } else if (depth == 3 && colsBegin && !colsEnd && name == "col") {
                ColDef d;
                // A missing min counts as 1, and a missing max equals min.
                d.min = std::max(1L, parseIndex(p.attribute("min"), 1));
                d.max =
                    std::min(static_cast<long>(kMaxCols), parseIndex(p.attribute("max"), d.min));
                for (const auto& a : p.attributes())
                    d.attrs.emplace_back(std::string(a.name),
                                         std::string(xml.substr(a.begin, a.end - a.begin)));
                if (truthy(p.attribute("customWidth")))
                    if (const double w = std::atof(p.attribute("width").c_str()); w > 0)
                        d.customWidth = w;
                colBegin = p.begin();
                cols.push_back(std::move(d));
            } else if (depth == 2 && name == "sheetData") {
                sheetDataBegin = p.begin();
                sheetDataSelfClosing = p.selfClosing();
                // For a self-closing sheetData there are no rows to walk; the rows to add are
                // written at the sheetData end branch below.
                inData = !p.selfClosing();
            } else if (inData && depth == 3 && name == "row") {
                const auto* r = p.rawAttribute("r");
                // r is 1-based. Without r, the row follows the previous one; the first row of the
                // sheet falls to 0 because row.number starts at -1.
                const int number = r ? static_cast<int>(parseIndex(*r, 0)) - 1 : row.number + 1;
                if (number < 0 || number >= kMaxRows)
                    throw SheetError("Файл повреждён: номер строки за пределами листа");
                // Touched rows numbered below this row, which the file lacks, are inserted just
                // before this row's start tag.
                while (pending != touched.end() && pending->first < number) {
                    if (auto text = newRow(pending->first, pending->second); !text.empty())
                        edits.push_back({p.begin(), p.begin(), std::move(text)});
                    ++pending;
                }
                row = RowState{};
                row.number = number;
                row.hasRef = r != nullptr;
                if (pending != touched.end() && pending->first == number) {
                    row.rebuild = true;
                    row.begin = p.begin();
                    row.startEnd = p.end();
                    row.nameEnd = p.nameEnd();
                    row.selfClosing = p.selfClosing();
                    row.spans = p.attributeSpan("spans");
                    row.columns = &pending->second;
                    ++pending;
                } else {
                    if (!r) {
                        // Rows are numbered explicitly from here on, so
                        // rows inserted above cannot shift this one.
                        edits.push_back({p.nameEnd(), p.nameEnd(),
                                         " r=\"" + std::to_string(number + 1) + "\""});
                    }
                    // A row that stays as it is: no need to look inside.
                    p.skipFlatElement();
                }
                cells.clear();
                cellCol = -1;
            } else if (inData && depth == 4 && name == "c" && row.rebuild) {
                // Without r, a cell follows the previous cell; cellCol is reset to -1 for each
                // row, so the first such cell is column A.
                const auto* r = p.rawAttribute("r");
                if (r) {
                    const auto ref = parseCellRef(*r);
                    if (!ref)
                        throw SheetError("Файл повреждён: адрес ячейки за пределами листа");
                    cellCol = ref->second;
                } else {
                    ++cellCol;
                }
                cells.push_back({cellCol, p.begin(), p.end(),
                                 static_cast<int>(parseIndex(p.attribute("s"), 0)), r != nullptr,
                                 p.nameEnd()});
            } else if (inData && depth == 5 && name == "f" && row.rebuild && !cells.empty()) {
                cells.back().formula = true;
                // A shared or array formula with a single-cell ref such as B2 still only sets
                // formula. A range such as B2:B9 makes the cell blocking.
                const std::string kind = p.attribute("t");
                if ((kind == "shared" || kind == "array") &&
                    p.attribute("ref").find(':') != std::string::npos)
                    cells.back().blocking = true;
            }
        } else if (t == Token::EndElement) {
            if (depth == 2 && name == "cols") {
                colsEnd = p.end();
            } else if (depth == 3 && colsBegin && !colsEnd && name == "col" && !cols.empty()) {
                cols.back().raw = std::string(xml.substr(colBegin, p.end() - colBegin));
            } else if (inData && depth == 4 && name == "c" && row.rebuild && !cells.empty()) {
                cells.back().end = p.end();
            } else if (inData && depth == 3 && name == "row" && row.rebuild) {
                rebuildRow(p.end());
                row.rebuild = false;
            } else if (depth == 2 && name == "sheetData") {
                // Touched rows below the last file row are appended before </sheetData>.
                std::string rest;
                for (; pending != touched.end(); ++pending)
                    rest += newRow(pending->first, pending->second);
                // A self-closing sheetData is replaced as a whole by an open and close pair
                // holding the new rows.
                if (sheetDataSelfClosing) {
                    if (!rest.empty()) {
                        std::string data;
                        data.append("<").append(pfx).append("sheetData>").append(rest);
                        data.append("</").append(pfx).append("sheetData>");
                        edits.push_back({p.begin(), p.end(), std::move(data)});
                    }
                } else if (!rest.empty()) {
                    edits.push_back({p.begin(), p.begin(), std::move(rest)});
                }
                inData = false;
            }
        }
    }
    if (!sheetDataBegin)
        throw SheetError("Файл повреждён: в листе нет данных");

    // The dimension only grows to take in new non-empty cells; for example, A1:C5 with a new value
    // in E7 becomes A1:E7. A single ref without a colon serves as both ends.
    if (dimValue && maxRow >= 0) {
        const auto colon = dimRef.find(':');
        const auto first = parseCellRef(std::string_view(dimRef).substr(0, colon));
        const auto last =
            parseCellRef(colon == std::string::npos ? std::string_view(dimRef)
                                                    : std::string_view(dimRef).substr(colon + 1));
        if (first && last) {
            const int r0 = std::min(first->first, minRow), c0 = std::min(first->second, minCol);
            const int r1 = std::max(last->first, maxRow), c1 = std::max(last->second, maxCol);
            const std::string ref = cellRef(r0, c0) + ":" + cellRef(r1, c1);
            if (ref != dimRef)
                edits.push_back({dimValue->begin, dimValue->end, ref});
        }
    }

    // An existing cols block is replaced. Otherwise the new block goes just before sheetData,
    // which is where the worksheet schema places cols.
    if (editWidths) {
        if (auto text = newColsXml(pfx, cols, sheet)) {
            if (colsBegin && colsEnd)
                edits.push_back({*colsBegin, *colsEnd, std::move(*text)});
            else
                edits.push_back({*sheetDataBegin, *sheetDataBegin, std::move(*text)});
        }
    }

    return result;
}

} // namespace t5170::sheet::xlsx
