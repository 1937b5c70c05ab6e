/*
 * Saves a workbook back into the .xlsx package it was read from, changing only what the model
 * changed. For each sheet with touched cells or widths, sheetXmlEdits walks the sheet XML once
 * with XmlPull and collects byte-range TextEdits: rebuilt rows, inserted rows, an enlarged
 * dimension and a new cols element. One StyleEditor is shared by all sheets. editXlsxPackage then
 * renames sheets in the workbook part, adds a styles part if one was created, drops the
 * calculation chain when a formula was overwritten, and hands everything to writePackage.
 * writePackage copies every other archive entry with its compressed bytes as stored.
 */
#include "sheet/xlsx/XlsxEdit.h"
#include "core/ErrorTexts.h"

#include "sheet/xlsx/XlsxCommon.h"
#include "sheet/xlsx/XlsxDeflate.h"
#include "sheet/xlsx/XlsxOrigin.h"
#include "sheet/xlsx/XlsxStyles.h"
#include "sheet/xlsx/XlsxXml.h"
#include "sheet/xlsx/XlsxZip.h"

#include <QFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace t5170::sheet::xlsx {

namespace {

using Token = XmlPull::Token;

// The whole string must be a base-10 integer; an empty string, a sign such as '+', spaces or
// trailing text give the fallback.
long toLong(std::string_view s, long fallback) {
    long v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && ptr == s.data() + s.size() ? v : fallback;
}

// Writes the shortest text that reads back as the same double, e.g. 0.1 becomes "0.1", not
// 0.10000000000000001.
std::string numberText(double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool truthy(std::string_view v) {
    return v == "1" || v == "true" || v == "on";
}

// A written cell. `base` is the style the cell had, -1 for a new one.
std::string cellXml(const std::string& pfx, int row, int col, const std::optional<Cell>& cell,
                    int base, StyleEditor& styles) {
    // A cleared cell with a base style above 0 stays as an empty styled <c>. With base 0 or -1,
    // the result is the empty string, so the caller writes no cell at all.
    const std::string ref = cellRef(row, col);
    std::string out;
    if (!cell || cell->kind == Cell::Kind::Empty ||
        (cell->kind == Cell::Kind::Text && cell->text.isEmpty())) {
        // Clearing a value keeps the cell's formatting.
        if (base > 0)
            out = "<" + pfx + "c r=\"" + ref + "\" s=\"" + std::to_string(base) + "\"/>";
        return out;
    }
    out = "<" + pfx + "c r=\"" + ref + "\"";
    if (cell->kind == Cell::Kind::Number) {
        // The number's format is merged into the base style through the shared StyleEditor; the
        // index it returns is written only when above 0.
        const int style = styles.styleFor(base, cell->format);
        if (style > 0)
            out += " s=\"" + std::to_string(style) + "\"";
        // Infinity and NaN cannot be written as a <v> number, so the cell is written as the #NUM!
        // error instead.
        if (!std::isfinite(cell->number))
            out += " t=\"e\"><" + pfx + "v>#NUM!</" + pfx + "v></" + pfx + "c>";
        else
            out += "><" + pfx + "v>" + numberText(cell->number) + "</" + pfx + "v></" + pfx + "c>";
        return out;
    }
    // Every kind other than empty and number is written from its text as an inline string, keeping
    // the cell's old style. Text is known to be non-empty here, so front() and back() are valid.
    if (base > 0)
        out += " s=\"" + std::to_string(base) + "\"";
    const std::string text = cell->text.toStdString();
    // Leading or trailing spaces, tabs and line breaks would be dropped by readers unless
    // xml:space="preserve" is set.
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

// One <col> element read from the file. min and max are its 1-based column range, with min at
// least 1 and max capped at the sheet's width. raw is the element's original text, reused verbatim
// when its range has no changes.
struct ColDef {
    long min = 0;
    long max = 0;
    std::string raw;
    // Local name and the whole attribute text (name="value").
    std::vector<std::pair<std::string, std::string>> attrs;
    // Set only when customWidth is true and width parses above 0.
    std::optional<double> customWidth; // file units
};

// Rewrites from's attributes in their original order, putting in the new min and max. width and
// customWidth are replaced only when a new width is given; otherwise the old ones are copied as
// they were. Attributes the original lacked are appended.
std::string colXml(const std::string& pfx, const ColDef* from, long min, long max,
                   std::optional<double> width) {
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

// Returns a whole new cols element, or nullopt when no model width differs from the file's, so an
// unchanged cols element is left alone.
std::optional<std::string> newColsXml(const std::string& pfx, const std::vector<ColDef>& cols,
                                      const Sheet& sheet) {
    // sheet.columnWidths is keyed by 0-based column and measured in characters; the map here is
    // 1-based and holds file units, ordered so ranges can be split in column order.
    std::map<long, double> changes; // 1-based column -> file width
    for (const auto& [col, chars] : sheet.columnWidths) {
        if (col < 0 || col >= kMaxCols)
            continue;
        const long c = col + 1;
        std::optional<double> current;
        // When several definitions cover the column, the last one with a custom width wins.
        for (const auto& d : cols)
            if (d.min <= c && c <= d.max && d.customWidth)
                current = widthFromFile(*d.customWidth);
        // The tolerance lies under the 0.01 rounding step of widthFromFile, so a width that only
        // round-trips (e.g. file 10.7109375 read as 10) is not treated as changed.
        if (!current || std::abs(*current - chars) > 0.004)
            changes[c] = widthToFile(chars);
    }
    if (changes.empty())
        return std::nullopt;
    std::vector<std::pair<long, std::string>> out;
    std::set<long> placed;
    // A definition whose range has changed columns is split. For example, min 2, max 6 with column
    // 4 changed gives 2–3 and 5–6 with the old attributes and 4–4 with the new width.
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
    // Changed columns that no existing definition covered get a bare <col> of their own.
    for (const auto& [c, width] : changes)
        if (!placed.count(c))
            out.emplace_back(c, colXml(pfx, nullptr, c, c, width));
    // The output is ordered by first column; the stable sort keeps the pieces of one definition in
    // the order they were made.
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
    // A single pass collects the edits; applyEdits then splices them into a copy of xml, and the
    // unchanged text is copied back when there are none.
    SheetEdits e = sheetXmlEdits(xml, sheet, styles, editWidths);
    SheetEdit out;
    out.replacedFormula = e.replacedFormula;
    out.xml = e.edits.empty() ? std::string(xml) : applyEdits(xml, std::move(e.edits));
    return out;
}

// Rows not touched by the model are left byte for byte, except that a missing r is added. Touched
// rows are rebuilt whole from their old cells plus the model's. The pass throws SheetError on a
// touched cell outside the sheet, a row or cell address out of range, a missing sheetData, or a
// write into a shared or array formula's range.
SheetEdits sheetXmlEdits(std::string_view xml, const Sheet& sheet, StyleEditor& styles,
                         bool editWidths) {
    // Maps each touched row to its touched columns, with rows in ascending order so they can be
    // merged against the file's rows as they stream by.
    std::map<int, std::vector<int>> touched;
    int minRow = kMaxRows, minCol = kMaxCols, maxRow = -1, maxCol = -1;
    for (const auto& [r, c] : sheet.touchedCells()) {
        if (r < 0 || c < 0 || r >= kMaxRows || c >= kMaxCols)
            throw SheetError("Ячейка за пределами листа");
        touched[r].push_back(c);
        // Only cells that end up non-empty widen the dimension; cleared cells do not shrink it.
        if (sheet.kind(r, c) != Cell::Kind::Empty) {
            minRow = std::min(minRow, r);
            minCol = std::min(minCol, c);
            maxRow = std::max(maxRow, r);
            maxCol = std::max(maxCol, c);
        }
    }

    SheetEdits result;
    std::vector<TextEdit>& edits = result.edits;
    // The root element's prefix, put on every element written here so new markup uses the file's
    // own prefix.
    std::string pfx;
    std::optional<XmlPull::Span> dimValue;
    std::string dimRef;
    std::optional<std::size_t> colsBegin, colsEnd;
    std::vector<ColDef> cols;
    std::size_t colBegin = 0;
    std::optional<std::size_t> sheetDataBegin;
    bool sheetDataSelfClosing = false;
    bool inData = false;
    // Advances through touched rows in step with the file's rows. A touched row found to lie below
    // the current file row is written as a new row before it.
    auto pending = touched.begin();

    // Builds a row that did not exist in the file, with every cell treated as new (base -1).
    // Returns "" if all its cells are clear, so no empty <row> is written.
    auto newRow = [&](int r, const std::vector<int>& columns) {
        std::string body;
        for (const int c : columns)
            body += cellXml(pfx, r, c, sheet.find(r, c), -1, styles);
        if (body.empty())
            return std::string();
        return "<" + pfx + "row r=\"" + std::to_string(r + 1) + "\">" + body + "</" + pfx + "row>";
    };

    // begin and end are the cell element's byte offsets in xml. nameEnd is the offset just after
    // its name, where a missing r is inserted. style is its s attribute, 0 when absent. blocking
    // marks a cell that holds a shared or array formula over a range.
    struct CellState {
        int col;
        std::size_t begin, end;
        int style;
        bool hasRef;
        std::size_t nameEnd;
        bool formula = false;
        bool blocking = false;
    };
    // State of the file row being read. Offsets are into xml. columns points into touched, whose
    // map nodes stay put while the pass runs.
    struct RowState {
        bool rebuild = false;
        int number = -1;
        std::size_t begin = 0, startEnd = 0, nameEnd = 0;
        bool selfClosing = false, hasRef = false;
        std::optional<XmlPull::Span> spans;
        // startEnd is the end of the row's start tag, and nameEnd is just past the row's name.
        const std::vector<int>* columns = nullptr;
    } row;
    std::vector<CellState> cells;
    int cellCol = -1;

    // Replaces the row from its start tag to rowEnd with one edit. Touched columns are rewritten
    // from the model, keeping their old style; other cells are copied verbatim; new cells are
    // added; everything is sorted by column.
    auto rebuildRow = [&](std::size_t rowEnd) {
        std::string start(xml.substr(row.begin, row.startEnd - row.begin));
        // A self-closing row, such as <row r="3"/>, loses its "/>" and trailing white space and
        // gets a plain '>', so cells can follow and an end tag can be appended.
        if (row.selfClosing) {
            while (!start.empty() &&
                   (start.back() == '>' || start.back() == '/' || start.back() == ' ' ||
                    start.back() == '\t' || start.back() == '\n' || start.back() == '\r'))
                start.pop_back();
            start += '>';
        }
        // Spans are a hint that no longer holds once cells are added.
        if (row.spans) {
            // Offsets are made relative to the row's start. spans comes after the name, so erasing
            // it leaves nameEnd − begin valid for the insert below.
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
        // A set, so a column touched twice is written once; whatever remains after the file's
        // cells have been matched gets a new cell.
        std::set<int> wanted(row.columns->begin(), row.columns->end());
        for (const auto& c : cells) {
            if (wanted.count(c.col)) {
                // A cell holding a formula that spans several cells cannot be overwritten alone
                // without breaking the others, so saving stops.
                if (c.blocking)
                    throw SheetError(
                        QStringLiteral("Ячейка %1 листа «%2» входит в общую формулу: "
                                       "запись в неё не сохранить")
                            .arg(QString::fromStdString(cellRef(row.number, c.col)), sheet.name)
                            .toStdString());
                // Records that a formula cell was overwritten, which later removes the calculation
                // chain.
                result.replacedFormula |= c.formula;
                parts.emplace_back(c.col, cellXml(pfx, row.number, c.col,
                                                  sheet.find(row.number, c.col), c.style, styles));
                wanted.erase(c.col);
            } else {
                std::string raw(xml.substr(c.begin, c.end - c.begin));
                // The r is added so the cell keeps its column even if new cells are placed before
                // it.
                if (!c.hasRef)
                    raw.insert(c.nameEnd - c.begin, " r=\"" + cellRef(row.number, c.col) + "\"");
                parts.emplace_back(c.col, std::move(raw));
            }
        }
        for (const int c : wanted)
            parts.emplace_back(c,
                               cellXml(pfx, row.number, c, sheet.find(row.number, c), -1, styles));
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text = std::move(start);
        for (const auto& [c, part] : parts)
            text += part;
        text += "</" + pfx + "row>";
        // The edit covers start tag through end tag, so the original cells are all replaced by the
        // text built here.
        edits.push_back({row.begin, rowEnd, std::move(text)});
    };

    XmlPull p(xml);
    // Depth 1 is the worksheet root, 2 its children, 3 rows and cols, 4 cells and 5 a cell's
    // children.
    for (Token t; (t = p.next()) != Token::End;) {
        const int depth = p.depth();
        const std::string_view name = p.name();
        if (t == Token::StartElement) {
            if (depth == 1) {
                pfx = std::string(p.prefix());
            } else if (depth == 2 && name == "dimension") {
                // Both the value's span and its text are kept; the span is rewritten at the end if
                // the range grows.
                dimValue = p.attributeValueSpan("ref");
                dimRef = p.attribute("ref");
            } else if (depth == 2 && name == "cols") {
                colsBegin = p.begin();
            } else if (depth == 3 && colsBegin && !colsEnd && name == "col") {
                ColDef d;
                // A missing or unreadable min counts as 1; a missing max equals min; max is capped
                // at the sheet's last column.
                d.min = std::max(1L, toLong(p.attribute("min"), 1));
                d.max = std::min(static_cast<long>(kMaxCols), toLong(p.attribute("max"), d.min));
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
                inData = !p.selfClosing();
            } else if (inData && depth == 3 && name == "row") {
                const auto* r = p.rawAttribute("r");
                // A row without r follows the previous one; row.number starts at -1, so the first
                // such row is row 0.
                const int number = r ? static_cast<int>(toLong(*r, 0)) - 1 : row.number + 1;
                if (number < 0 || number >= kMaxRows)
                    throw SheetError("Файл повреждён: номер строки за пределами листа");
                // Touched rows above this one that the file lacks are inserted just before its
                // start tag.
                while (pending != touched.end() && pending->first < number) {
                    if (auto text = newRow(pending->first, pending->second); !text.empty())
                        edits.push_back({p.begin(), p.begin(), std::move(text)});
                    ++pending;
                }
                row = RowState{};
                row.number = number;
                row.hasRef = r != nullptr;
                // The row is rebuilt only when it is the next touched row; its start-tag offsets
                // are kept for rebuildRow.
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
                // Columns restart per row: a cell without r follows the previous cell, so the
                // first such cell is column A.
                cells.clear();
                cellCol = -1;
            } else if (inData && depth == 4 && name == "c" && row.rebuild) {
                const auto* r = p.rawAttribute("r");
                if (r) {
                    // A cell's r sets its column; the row part of the address is not compared with
                    // the row's number.
                    const auto ref = parseCellRef(*r);
                    if (!ref)
                        throw SheetError("Файл повреждён: адрес ячейки за пределами листа");
                    cellCol = ref->second;
                } else {
                    ++cellCol;
                }
                cells.push_back({cellCol, p.begin(), p.end(),
                                 static_cast<int>(toLong(p.attribute("s"), 0)), r != nullptr,
                                 p.nameEnd()});
            } else if (inData && depth == 5 && name == "f" && row.rebuild && !cells.empty()) {
                cells.back().formula = true;
                const std::string kind = p.attribute("t");
                if ((kind == "shared" || kind == "array") &&
                    p.attribute("ref").find(':') != std::string::npos)
                    cells.back().blocking = true;
            }
        } else if (t == Token::EndElement) {
            if (depth == 2 && name == "cols") {
                colsEnd = p.end();
            } else if (depth == 3 && colsBegin && !colsEnd && name == "col" && !cols.empty()) {
                // raw spans from the col's start tag to its end, so an unchanged definition is
                // copied exactly.
                cols.back().raw = std::string(xml.substr(colBegin, p.end() - colBegin));
            } else if (inData && depth == 4 && name == "c" && row.rebuild && !cells.empty()) {
                cells.back().end = p.end();
            } else if (inData && depth == 3 && name == "row" && row.rebuild) {
                rebuildRow(p.end());
                row.rebuild = false;
            } else if (depth == 2 && name == "sheetData") {
                // Touched rows still pending lie below every row of the file and are written just
                // before </sheetData>.
                std::string rest;
                for (; pending != touched.end(); ++pending)
                    rest += newRow(pending->first, pending->second);
                // A self-closing <sheetData/> is replaced whole by an open and close pair with the
                // new rows between.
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

    // The dimension is widened to include the new non-empty cells. For example, "A1:C5" with a
    // value written at E8 becomes "A1:E8". A single-cell ref such as "A1" serves as both corners,
    // and an unreadable ref is left as it is.
    if (dimValue && maxRow >= 0) {
        const auto colon = dimRef.find(':');
        const auto first = parseCellRef(std::string_view(dimRef).substr(0, colon));
        const auto last =
            parseCellRef(colon == std::string::npos ? std::string_view(dimRef)
                                                    : std::string_view(dimRef).substr(colon + 1));
        if (first && last) {
            const int r0 = std::min(first->first, minRow), c0 = std::min(first->second, minCol);
            const int r1 = std::max(last->first, maxRow), c1 = std::max(last->second, maxCol);
            // The ref is always written as a range, so a grown "A1" becomes e.g. "A1:B2".
            const std::string ref = cellRef(r0, c0) + ":" + cellRef(r1, c1);
            if (ref != dimRef)
                edits.push_back({dimValue->begin, dimValue->end, ref});
        }
    }

    if (editWidths) {
        // Existing cols are replaced in place. Otherwise the new element goes just before
        // sheetData, the place the worksheet schema gives cols.
        if (auto text = newColsXml(pfx, cols, sheet)) {
            if (colsBegin && colsEnd)
                edits.push_back({*colsBegin, *colsEnd, std::move(*text)});
            else
                edits.push_back({*sheetDataBegin, *sheetDataBegin, std::move(*text)});
        }
    }

    return result;
}

namespace {

// Renames the <sheet> elements whose names changed.
std::optional<std::string> renameSheets(const std::string& xml, const Workbook& book,
                                        const XlsxOrigin& origin) {
    // Keyed by each renamed sheet's relationship id in the workbook, as recorded when the package
    // was read.
    std::map<std::string, const Sheet*> byRel;
    for (const Sheet& s : book.sheets)
        if (s.nameTouched)
            byRel[origin.sheets[static_cast<std::size_t>(s.originSheet)].relId] = &s;
    if (byRel.empty())
        return std::nullopt;
    std::vector<TextEdit> edits;
    XmlPull p(xml);
    // Only <sheet> elements at depth 3 (workbook, sheets, sheet) are examined; just the name
    // value's span is replaced, escaped for XML.
    for (Token t; (t = p.next()) != Token::End;) {
        if (t != Token::StartElement || p.depth() != 3 || p.name() != "sheet")
            continue;
        const auto it = byRel.find(p.attribute("id"));
        const auto span = p.attributeValueSpan("name");
        if (it == byRel.end() || !span)
            continue;
        const std::string name = it->second->name.toStdString();
        if (name == p.attribute("name"))
            continue;
        std::string escaped;
        appendXmlEscaped(escaped, name);
        edits.push_back({span->begin, span->end, std::move(escaped)});
    }
    // nullopt leaves the workbook part out of the replaced parts, so it is copied unchanged.
    if (edits.empty())
        return std::nullopt;
    return applyEdits(xml, std::move(edits));
}

// Removes the elements named `element` whose attribute `attr` satisfies `match`.
template <typename Match>
std::string removeElements(const std::string& xml, std::string_view element, std::string_view attr,
                           Match match) {
    // Only direct children of the root, at depth 2, are considered. Each matching element is cut
    // from its start tag through its end.
    std::vector<TextEdit> edits;
    XmlPull p(xml);
    std::size_t begin = 0;
    bool removing = false;
    for (Token t; (t = p.next()) != Token::End;) {
        if (t == Token::StartElement && p.depth() == 2 && p.name() == element) {
            begin = p.begin();
            removing = match(p.attribute(attr));
        } else if (t == Token::EndElement && p.depth() == 2 && p.name() == element && removing) {
            edits.push_back({begin, p.end(), {}});
            removing = false;
        }
    }
    return applyEdits(xml, std::move(edits));
}

// Inserts `text` before the root element's end tag.
std::string appendToRoot(const std::string& xml, const std::string& text) {
    XmlPull p(xml);
    for (Token t; (t = p.next()) != Token::End;) {
        if (t == Token::StartElement && p.depth() == 1 && p.selfClosing()) {
            // An empty root written as <Root/>: open it.
            std::string open = xml.substr(p.begin(), p.end() - p.begin());
            // The last '/' is the one in "/>", since none can follow it; removing from there
            // leaves the open start tag without its '>'.
            open.erase(open.rfind('/'));
            std::string out = xml.substr(0, p.begin());
            out.append(open).append(">").append(text).append("</").append(p.qname()).append(">");
            out.append(xml, p.end());
            return out;
        }
        if (t == Token::EndElement && p.depth() == 1) {
            std::string out = xml;
            // Inserting at the end tag's start puts text after every existing child.
            out.insert(p.begin(), text);
            return out;
        }
    }
    // Reached when no root element is found.
    throw SheetError("Файл повреждён: неверная разметка XML");
}

bool endsWithType(const std::string& type, std::string_view kind) {
    const auto slash = type.rfind('/');
    return slash != std::string::npos && std::string_view(type).substr(slash + 1) == kind;
}

// Entry names in the package are compared ignoring ASCII case only.
std::string toLowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// libzip's failure in the operator's words: the system's reason when the
// archive failed on a system call, else a failure of the archive itself.
QString zipReason(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return text::systemReason(zip_error_code_system(error));
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_MEMORY:
        // A memory failure is reported with the system's wording for ENOMEM.
        return text::systemReason(ENOMEM);
    default:
        return QStringLiteral("ошибка архива (код %1)").arg(zip_error_code_zip(error));
    }
}

[[noreturn]] void zipFailure(zip_t* archive, const QString& path) {
    // The reason is read first because zip_discard frees the archive together with its error;
    // discarding closes the output without writing it.
    const QString detail = zipReason(zip_get_error(archive));
    zip_discard(archive);
    throw SheetError(
        QStringLiteral("Не удалось записать файл %1: %2").arg(path, detail).toStdString());
}

// Writes a new container holding every entry of `package` in its order:
// the `replaced` parts freshly compressed, the `removed` ones left out, and
// every other entry with its stored bytes exactly as they were.
// A part compressed beforehand (XlsxDeflate.h), handed to libzip as it is:
// its stat says deflated, with size and checksum, so nothing is redone.
struct PrecompressedSource {
    // Not owned: the DeflatedPart must outlive zip_close, which is when libzip reads the data. The
    // state itself is deleted on ZIP_SOURCE_FREE.
    const DeflatedPart* part;
    std::size_t offset = 0;
    zip_error_t error;
};

zip_int64_t precompressed(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<PrecompressedSource*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Copies at most len bytes from the current offset; once the data is used up, this returns
        // 0, which ends the read.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(len), s->part->data.size() - s->offset);
        std::memcpy(data, s->part->data.data() + s->offset, n);
        s->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
            zip_error_set(&s->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // With a compression method, compressed size and CRC all declared, libzip stores the bytes
        // as given instead of compressing them.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = s->part->size;
        st->comp_size = s->part->data.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->crc = s->part->crc;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Part names are keyed in lower case, and a leading '/' on an archive entry name is ignored, so
// "/XL/Worksheets/sheet1.xml" matches "xl/worksheets/sheet1.xml". Removal is checked before
// replacement, and replacement before recompression.
void writePackage(const QByteArray& package, const std::map<std::string, std::string>& replaced,
                  const std::map<std::string, DeflatedPart>& recompressed,
                  const std::set<std::string>& removed, const QString& outPath) {
    std::map<std::string, const std::string*> byName; // lower case
    for (const auto& [part, data] : replaced)
        byName[toLowerAscii(part)] = &data;
    std::map<std::string, const DeflatedPart*> deflatedByName;
    for (const auto& [part, data] : recompressed)
        deflatedByName[toLowerAscii(part)] = &data;
    std::set<std::string> gone;
    for (const auto& part : removed)
        gone.insert(toLowerAscii(part));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(
        package.constData(), static_cast<zip_uint64_t>(package.size()), 0, &error);
    // On success, the opened archive takes over buffer; only when opening fails is it freed here.
    zip_t* from = buffer ? zip_open_from_source(buffer, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!from) {
        if (buffer)
            zip_source_free(buffer);
        throw SheetError("Файл книги повреждён: сохранить её правкой нельзя");
    }
    // The source archive must stay open until zip_close(to), since copied entries are read from it
    // then; the guard closes it when the function returns.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> fromGuard(from, &zip_discard);

    int code = 0;
    // ZIP_TRUNCATE overwrites any existing file; nothing is written until zip_close.
    zip_t* to = zip_open(QFile::encodeName(outPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!to) {
        zip_error_t openError;
        zip_error_init_with_code(&openError, code);
        const QString detail = zipReason(&openError);
        zip_error_fini(&openError);
        throw SheetError(
            QStringLiteral("Не удалось записать файл %1: %2").arg(outPath, detail).toStdString());
    }
    auto addData = [&](const std::string& name, const std::string& data) {
        // The buffer is not copied (freep 0), so data must stay alive until zip_close; it points
        // into replaced, which outlives this call.
        zip_source_t* source = zip_source_buffer(to, data.data(), data.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(to, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zipFailure(to, outPath);
        }
        // A new entry, so the level holds (libzip's default is its slowest).
        zip_set_file_compression(to, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    };
    auto addDeflated = [&](const std::string& name, const DeflatedPart& part, zip_flags_t flags) {
        // Once zip_source_function succeeds, the source owns state, and freeing the source deletes
        // it through ZIP_SOURCE_FREE.
        auto* state = new PrecompressedSource{&part, 0, {}};
        zip_error_init(&state->error);
        zip_source_t* source = zip_source_function(to, precompressed, state);
        if (!source) {
            zip_error_fini(&state->error);
            delete state;
            zipFailure(to, outPath);
        }
        if (zip_file_add(to, name.c_str(), source, flags) < 0) {
            zip_source_free(source);
            zipFailure(to, outPath);
        }
    };
    std::set<std::string> written;
    const zip_int64_t count = zip_get_num_entries(from, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(from, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw)
            zipFailure(to, outPath);
        const std::string name(raw);
        std::string key = toLowerAscii(name);
        while (!key.empty() && key.front() == '/')
            key.erase(0, 1);
        if (gone.count(key))
            continue;
        if (const auto it = byName.find(key); it != byName.end()) {
            addData(name, *it->second);
            written.insert(key);
            continue;
        }
        if (const auto it = deflatedByName.find(key); it != deflatedByName.end()) {
            addDeflated(name, *it->second, ZIP_FL_ENC_RAW);
            continue;
        }
        zip_source_t* source =
            zip_source_zip(to, from, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED, 0, -1);
        if (!source || zip_file_add(to, name.c_str(), source, ZIP_FL_ENC_RAW) < 0) {
            if (source)
                zip_source_free(source);
            zipFailure(to, outPath);
        }
    }
    // Replaced parts that are not in the source archive, such as a newly created styles part, are
    // added after all copied entries.
    for (const auto& [key, data] : byName)
        if (!written.count(key))
            addData(key, *data);
    // The archive is written here; on failure zipFailure discards it and throws with the reason.
    if (zip_close(to) != 0)
        zipFailure(to, outPath);
}

} // namespace

void editXlsxPackage(const Workbook& book, const XlsxOrigin& origin, const QString& outPath) {
    // Edits are only possible when the model's sheets are exactly the file's sheets, in the same
    // order; otherwise sheet i could not be matched to its part.
    if (book.sheets.size() != origin.sheets.size())
        throw SheetError("Листы книги не совпадают с листами её файла: сохраните её как .xls");
    for (std::size_t i = 0; i < book.sheets.size(); ++i)
        if (book.sheets[i].originSheet != static_cast<int>(i))
            throw SheetError("Листы книги не совпадают с листами её файла: сохраните её как .xls");
    checkSheetNames(book);

    ZipReader zip(origin.package);
    std::map<std::string, std::string> replaced; // part -> new content
    std::map<std::string, DeflatedPart> recompressed;
    std::set<std::string> removed;

    // One editor for the whole book, so styles added by any sheet end up in a single styles part.
    StyleEditor styles(origin.stylesPart.empty() ? std::string() : zip.read(origin.stylesPart));
    bool formulaReplaced = false;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const Sheet& sheet = book.sheets[i];
        // Untouched sheets are neither parsed nor recompressed; their entries are copied as
        // stored.
        if (!sheet.anyTouched() && !sheet.widthsTouched)
            continue;
        const std::string& part = origin.sheets[i].part;
        if (auto stored = zip.deflated(part)) {
            // Only what follows the first change is compressed again.
            const InflatedPart xml =
                inflateNotingBlocks(stored->compressed, stored->size, stored->crc);
            SheetEdits edit = sheetXmlEdits(xml.text(), sheet, styles, sheet.widthsTouched);
            formulaReplaced |= edit.replacedFormula;
            if (!edit.edits.empty())
                recompressed[part] = deflateEdited(stored->compressed, xml, std::move(edit.edits));
            continue;
        }
        const std::string xml = zip.read(part);
        SheetEdit edit = editSheetXml(xml, sheet, styles, sheet.widthsTouched);
        formulaReplaced |= edit.replacedFormula;
        // Unchanged text is not written back, so the original compressed entry is copied instead.
        if (edit.xml != xml)
            replaced[part] = std::move(edit.xml);
    }
    if (auto xml = renameSheets(zip.read(origin.workbookPart), book, origin))
        replaced[origin.workbookPart] = std::move(*xml);

    const std::string relsPart = relsPartOf(origin.workbookPart);
    std::optional<std::string> rels;
    std::optional<std::string> types;
    // The relationships and content-types parts are read only when something edits them, and only
    // then written back; the lambdas return references so successive edits build on each other.
    auto relsXml = [&]() -> std::string& {
        if (!rels)
            rels = zip.read(relsPart);
        return *rels;
    };
    auto typesXml = [&]() -> std::string& {
        if (!types)
            types = zip.read("[Content_Types].xml");
        return *types;
    };

    if (styles.changed()) {
        std::string part = origin.stylesPart;
        if (styles.created()) {
            // A new styles part goes in the workbook part's folder, e.g. "xl/workbook.xml" gives
            // "xl/styles.xml", or "xl/styles2.xml" and up when that name is taken.
            const auto slash = origin.workbookPart.rfind('/');
            const std::string dir = slash == std::string::npos
                                        ? std::string()
                                        : origin.workbookPart.substr(0, slash + 1);
            part = dir + "styles.xml";
            for (int n = 2; zip.contains(part); ++n)
                part = dir + "styles" + std::to_string(n) + ".xml";
            std::set<std::string> ids;
            {
                XmlPull p(relsXml());
                for (Token t; (t = p.next()) != Token::End;)
                    if (t == Token::StartElement && p.name() == "Relationship")
                        ids.insert(p.attribute("Id"));
            }
            // The first "rId<n>" not already used among the workbook's relationships.
            std::string id = "rId1";
            for (int n = 1; ids.count(id); ++n)
                id = "rId" + std::to_string(n);
            // Target is written relative to the workbook's folder; the content-types override
            // needs the absolute name with a leading '/'.
            relsXml() = appendToRoot(
                relsXml(), "<Relationship Id=\"" + id +
                               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                               "relationships/styles\" Target=\"" +
                               part.substr(dir.size()) + "\"/>");
            typesXml() = appendToRoot(
                typesXml(), "<Override PartName=\"/" + part +
                                "\" ContentType=\"application/vnd.openxmlformats-officedocument."
                                "spreadsheetml.styles+xml\"/>");
        }
        replaced[part] = styles.result();
    }

    // The calculation chain lists the formula cells; one overwritten by a
    // value would make it wrong, and the applications rebuild a missing one.
    if (formulaReplaced) {
        std::string calcChain;
        {
            XmlPull p(relsXml());
            for (Token t; (t = p.next()) != Token::End;)
                if (t == Token::StartElement && p.name() == "Relationship" &&
                    endsWithType(p.attribute("Type"), "calcChain"))
                    calcChain = resolvePartName(origin.workbookPart, p.attribute("Target"));
        }
        if (!calcChain.empty()) {
            removed.insert(calcChain);
            relsXml() =
                removeElements(relsXml(), "Relationship", "Type", [](const std::string& type) {
                    return endsWithType(type, "calcChain");
                });
            // Override PartName values begin with '/' and are compared in lower case, matching how
            // part names are compared in writePackage.
            const std::string partName = toLowerAscii("/" + calcChain);
            typesXml() =
                removeElements(typesXml(), "Override", "PartName", [&](const std::string& name) {
                    return toLowerAscii(name) == partName;
                });
        }
    }
    if (rels)
        replaced[relsPart] = std::move(*rels);
    if (types)
        replaced["[Content_Types].xml"] = std::move(*types);

    // The original package bytes are the source for every entry not replaced, recompressed or
    // removed.
    writePackage(origin.package, replaced, recompressed, removed, outPath);
}

} // namespace t5170::sheet::xlsx
