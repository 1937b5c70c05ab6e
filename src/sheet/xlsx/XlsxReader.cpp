// Reading OOXML workbooks: the package's relationships lead from the root
// to the workbook part, and from there to the worksheets (in workbook
// order), the shared strings and the styles. This file reads the package
// and those tables; each worksheet is read by XlsxSheetReader.cpp.

#include "sheet/xlsx/XlsxReader.h"

#include "core/ErrorTexts.h"
#include "sheet/xlsx/XlsxCommon.h"
#include "sheet/xlsx/XlsxIo.h"
#include "sheet/xlsx/XlsxOrigin.h"
#include "sheet/xlsx/XlsxSheetReader.h"
#include "sheet/xlsx/XlsxXml.h"
#include "sheet/xlsx/XlsxZip.h"

#include <QFile>

#include <map>
#include <memory>

namespace t5170::sheet {

namespace xlsx {

namespace {

using Token = XmlPull::Token;

struct Rel {
    std::string type;
    std::string target; // resolved part name, or the raw target when external
    bool external = false;
};

// Reads the relationships of sourcePart from its companion .rels part; the empty source part ""
// stands for the package root. A missing .rels part gives an empty map, not an error. Internal
// targets are resolved against sourcePart so they can go straight to the zip reader. If an Id
// repeats, the last entry wins.
std::map<std::string, Rel> readRels(ZipReader& zip, const std::string& sourcePart) {
    std::map<std::string, Rel> rels;
    const auto xml = zip.readIfPresent(relsPartOf(sourcePart));
    if (!xml)
        return rels;
    XmlPull p(*xml);
    for (Token t; (t = p.next()) != Token::End;) {
        if (t != Token::StartElement || p.name() != "Relationship")
            continue;
        Rel rel;
        rel.type = p.attribute("Type");
        rel.external = p.attribute("TargetMode") == "External";
        const std::string target = p.attribute("Target");
        rel.target = rel.external ? target : resolvePartName(sourcePart, target);
        rels[p.attribute("Id")] = std::move(rel);
    }
    return rels;
}

// Builds the shared-string table in file order, because cells refer to strings by position. A
// self-closing si still adds an empty string, so every later index stays aligned.
std::vector<QString> readSharedStrings(std::string_view xml) {
    std::vector<QString> strings;
    std::string text;
    XmlPull p(xml);
    for (Token t; (t = p.next()) != Token::End;) {
        if (t == Token::StartElement && p.name() == "si") {
            if (p.selfClosing()) {
                p.next();
                strings.emplace_back();
            } else {
                readRichText(p, text);
                strings.push_back(QString::fromStdString(text));
            }
        }
    }
    return strings;
}

// The display format of every cell style (cellXfs).
std::vector<QString> readCellFormats(std::string_view xml) {
    // Custom formats by numFmtId. A numFmt without a parsable id is stored under -1, which no xf
    // lookup below uses, since a missing xf id becomes 0.
    std::map<long, QString> numFmts;
    std::vector<QString> formats;
    XmlPull p(xml);
    // Name of the current child of the root (depth 2). Because of it, numFmt and xf are taken only
    // from their own sections, and xf entries in other sections such as cellStyleXfs are ignored.
    // It is cleared when that child ends.
    std::string_view section;
    for (Token t; (t = p.next()) != Token::End;) {
        if (t == Token::StartElement) {
            if (p.depth() == 2)
                section = p.name();
            else if (p.depth() == 3 && section == "numFmts" && p.name() == "numFmt")
                numFmts[parseIndex(p.attribute("numFmtId"), -1)] =
                    formatCode(p.attribute("formatCode"));
            else if (p.depth() == 3 && section == "cellXfs" && p.name() == "xf") {
                // A missing numFmtId counts as 0. A declared custom format takes precedence over
                // the built-in one; for example, an xf with numFmtId 164 uses numFmts[164] if
                // declared, otherwise builtinFormat(164). The position in `formats` is the style
                // index that cells give in s.
                const long id = parseIndex(p.attribute("numFmtId"), 0);
                const auto custom = numFmts.find(id);
                formats.push_back(custom != numFmts.end() ? custom->second
                                                          : builtinFormat(static_cast<int>(id)));
            }
        } else if (t == Token::EndElement && p.depth() == 2) {
            section = {};
        }
    }
    return formats;
}

} // namespace

Workbook readXlsxBytes(const QByteArray& package, ReadLimits limits) {
    // The size limit is checked before the zip is opened, so oversized input is rejected without
    // being parsed.
    if (static_cast<std::size_t>(package.size()) > limits.maxPackageBytes)
        throw SheetError("Книга слишком велика для чтения");
    ZipReader zip(package, limits.zip);

    std::string workbookPart;
    // The root relationships are visited in Id order, and the first internal officeDocument target
    // is taken. If none exists, or the part it names is absent, the conventional part name is
    // tried next.
    for (const auto& [id, rel] : readRels(zip, "")) {
        if (!rel.external && relationshipTypeIs(rel.type, "officeDocument")) {
            workbookPart = rel.target;
            break;
        }
    }
    if (workbookPart.empty() || !zip.contains(workbookPart))
        workbookPart = "xl/workbook.xml";
    if (!zip.contains(workbookPart))
        throw SheetError("Файл не является книгой .xlsx: нет части книги");

    const auto rels = readRels(zip, workbookPart);
    // The origin keeps the original bytes and part names, so that a save can edit this package
    // instead of writing a new one.
    auto origin = std::make_shared<XlsxOrigin>();
    origin->package = package;
    origin->workbookPart = workbookPart;

    Workbook book;
    struct Entry {
        QString name;
        std::string part;
        std::string relId;
    };
    std::vector<Entry> entries;
    {
        const std::string xml = zip.read(workbookPart);
        XmlPull p(xml);
        for (Token t; (t = p.next()) != Token::End;) {
            if (t != Token::StartElement)
                continue;
            if (p.name() == "workbookPr") {
                book.date1904 = truthy(p.attribute("date1904"));
            } else if (p.name() == "sheet" && p.depth() == 3) {
                // The sheet's relationship id links its name to its part; the position in
                // `entries` follows the workbook's sheet order.
                const std::string id = p.attribute("id");
                const auto rel = rels.find(id);
                // Chart and dialog sheets are not worksheets: the worksheet
                // positions skip them.
                if (rel == rels.end() || rel->second.external ||
                    !relationshipTypeIs(rel->second.type, "worksheet"))
                    continue;
                entries.push_back(
                    {QString::fromStdString(p.attribute("name")), rel->second.target, id});
            }
        }
    }

    if (entries.empty())
        throw SheetError("Файл не является книгой .xlsx: в книге нет рабочих листов");

    std::vector<QString> strings;
    std::vector<QString> formats;
    // Relationships are scanned in Id order; if several of the same type are present, the last
    // readable one wins. stylesPart is recorded only when the styles part could actually be read.
    for (const auto& [id, rel] : rels) {
        if (rel.external)
            continue;
        if (relationshipTypeIs(rel.type, "sharedStrings")) {
            if (const auto xml = zip.readIfPresent(rel.target))
                strings = readSharedStrings(*xml);
        } else if (relationshipTypeIs(rel.type, "styles")) {
            if (const auto xml = zip.readIfPresent(rel.target)) {
                formats = readCellFormats(*xml);
                origin->stylesPart = rel.target;
            }
        }
    }

    // One counter is passed to every readWorksheet call, so the cell-slot budget can span the
    // whole workbook rather than each sheet.
    std::size_t cellSlots = 0;
    book.sheets.reserve(entries.size());
    for (const auto& entry : entries) {
        Sheet sheet;
        sheet.name = entry.name;
        // This is the index that the push at the end of this iteration gives the sheet's entry in
        // origin->sheets.
        sheet.originSheet = static_cast<int>(origin->sheets.size());
        // Worksheets are the large parts: read them as they inflate.
        XmlPull p(zip.stream(entry.part));
        readWorksheet(p, strings, formats, book.date1904, cellSlots, limits, sheet);
        book.sheets.push_back(std::move(sheet));
        origin->sheets.push_back({entry.part, entry.relId});
    }
    book.xlsxOrigin = std::move(origin);
    return book;
}

} // namespace xlsx

Workbook readXlsx(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetError(QStringLiteral("Не удалось открыть файл %1: %2")
                             .arg(path, text::fileReason(file))
                             .toStdString());
    const xlsx::ReadLimits limits;
    // The size is checked before readAll so an oversized file is never loaded into memory;
    // readXlsxBytes repeats the check for callers that pass bytes directly.
    if (static_cast<std::size_t>(file.size()) > limits.maxPackageBytes)
        throw SheetError("Книга слишком велика для чтения");
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SheetError(QStringLiteral("Не удалось прочитать файл %1: %2")
                             .arg(path, text::fileReason(file))
                             .toStdString());
    return xlsx::readXlsxBytes(bytes, limits);
}

} // namespace t5170::sheet
