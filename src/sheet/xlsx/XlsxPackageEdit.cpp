// Saving into the package a workbook was read from: each changed worksheet
// edited in place (XlsxSheetEdit.h), the workbook part's sheet names, the
// styles part, the relationships and content types as they need, and a new
// container written with every other entry's stored bytes as they were.

#include "sheet/xlsx/XlsxPackageEdit.h"

#include "core/ErrorTexts.h"
#include "sheet/xlsx/XlsxCommon.h"
#include "sheet/xlsx/XlsxDeflate.h"
#include "sheet/xlsx/XlsxOrigin.h"
#include "sheet/xlsx/XlsxSheetEdit.h"
#include "sheet/xlsx/XlsxStyles.h"
#include "sheet/xlsx/XlsxXml.h"
#include "sheet/xlsx/XlsxZip.h"

#include <QFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace t5170::sheet::xlsx {

namespace {

using Token = XmlPull::Token;

// Renames the <sheet> elements whose names changed.
std::optional<std::string> renameSheets(const std::string& xml, const Workbook& book,
                                        const XlsxOrigin& origin) {
    std::map<std::string, const Sheet*> byRel;
    for (const Sheet& s : book.sheets)
        if (s.nameTouched)
            byRel[origin.sheets[static_cast<std::size_t>(s.originSheet)].relId] = &s;
    if (byRel.empty())
        return std::nullopt;
    std::vector<TextEdit> edits;
    XmlPull p(xml);
    for (Token t; (t = p.next()) != Token::End;) {
        // Only <sheet> elements at depth 3, children of a child of the root, are considered, and
        // each is matched to a touched sheet by its relationship id rather than by its name.
        if (t != Token::StartElement || p.depth() != 3 || p.name() != "sheet")
            continue;
        const auto it = byRel.find(p.attribute("id"));
        // The span covers just the attribute's value, so the edit replaces the text between the
        // quotes and keeps the other attributes and their order as they were.
        const auto span = p.attributeValueSpan("name");
        if (it == byRel.end() || !span)
            continue;
        const std::string name = it->second->name.toStdString();
        // A sheet whose name was touched but ends up equal to the stored name gives no edit.
        if (name == p.attribute("name"))
            continue;
        std::string escaped;
        // The new name is XML-escaped, so a name such as A&B is written as A&amp;B.
        appendXmlEscaped(escaped, name);
        edits.push_back({span->begin, span->end, std::move(escaped)});
    }
    // Returning nullopt when nothing differs keeps the workbook part out of the replaced parts, so
    // its stored bytes are copied unchanged.
    if (edits.empty())
        return std::nullopt;
    return applyEdits(xml, std::move(edits));
}

// Removes the elements named `element` whose attribute `attr` satisfies `match`.
template <typename Match>
std::string removeElements(const std::string& xml, std::string_view element, std::string_view attr,
                           Match match) {
    std::vector<TextEdit> edits;
    XmlPull p(xml);
    std::size_t begin = 0;
    bool removing = false;
    // Only direct children of the root (depth 2) count. begin remembers each one's start and
    // removing records whether match accepted its attribute, so the edit made at the end tag spans
    // the whole element with an empty replacement.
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
            // Cutting at the last '/' turns <Types a="x"/> into <Types a="x", which then gets ">",
            // the text and an end tag built from the qualified name, so a prefixed root closes
            // under its own prefix.
            open.erase(open.rfind('/'));
            std::string out = xml.substr(0, p.begin());
            out.append(open).append(">").append(text).append("</").append(p.qname()).append(">");
            out.append(xml, p.end());
            return out;
        }
        if (t == Token::EndElement && p.depth() == 1) {
            std::string out = xml;
            // Otherwise the text goes right before the root's end tag, after every existing child.
            out.insert(p.begin(), text);
            return out;
        }
    }
    // Reaching the end with neither form means there was no root element to add to.
    throw SheetError("Файл повреждён: неверная разметка XML");
}

// Lower-cases ASCII letters only, for comparing part names. Other bytes, including those of UTF-8
// sequences, are left as they are.
std::string toLowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// libzip's failure in the operator's words: the system's reason when the
// archive failed on a system call, else a failure of the archive itself.
QString zipReason(zip_error_t* error) {
    // Under ZIP_ET_SYS the system code is an errno value, which systemReason turns into the
    // system's own message.
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return text::systemReason(zip_error_code_system(error));
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_MEMORY:
        // libzip running out of memory is reported like the system's ENOMEM, so both cases read
        // the same.
        return text::systemReason(ENOMEM);
    default:
        return QStringLiteral("ошибка архива (код %1)").arg(zip_error_code_zip(error));
    }
}

// The reason is taken before zip_discard because discarding frees the archive that holds the
// error. Discarding drops every pending entry without writing any.
[[noreturn]] void zipFailure(zip_t* archive, const QString& path) {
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
    // Points at an entry of the recompressed map, which has to outlive zip_close, since libzip
    // reads sources then.
    const DeflatedPart* part;
    // Read position, reset on every open so the source can be read more than once.
    std::size_t offset = 0;
    // Holds the failure handed back through ZIP_SOURCE_ERROR.
    zip_error_t error;
};

zip_int64_t precompressed(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<PrecompressedSource*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Each read is clamped to the bytes left. For example, 1000 compressed bytes read with
        // 4096-byte requests give 1000 and then 0, and the 0 marks the end.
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
        // Declaring the compressed size, the method and the CRC tells libzip the data is already
        // deflated, so it copies the bytes instead of compressing them again.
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
    // FREE is the source's last command. From here on the source owns the state that addDeflated
    // allocated.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list ends with -1, and any command outside it falls to the default branch.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

void writePackage(const QByteArray& package, const std::map<std::string, std::string>& replaced,
                  const std::map<std::string, DeflatedPart>& recompressed,
                  const std::set<std::string>& removed, const QString& outPath) {
    // All three lookups are keyed by lower-cased names, so an archive entry whose case differs
    // from the part name still matches.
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
    // With freep 0 the buffer source reads package in place, so package must stay alive as long as
    // from is open.
    zip_source_t* buffer = zip_source_buffer_create(
        package.constData(), static_cast<zip_uint64_t>(package.size()), 0, &error);
    zip_t* from = buffer ? zip_open_from_source(buffer, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!from) {
        // When opening fails, the buffer source still belongs to this code and is freed here. On
        // success the archive owns it, and the guard's zip_discard releases both.
        if (buffer)
            zip_source_free(buffer);
        throw SheetError("Файл книги повреждён: сохранить её правкой нельзя");
    }
    const std::unique_ptr<zip_t, decltype(&zip_discard)> fromGuard(from, &zip_discard);

    int code = 0;
    zip_t* to = zip_open(QFile::encodeName(outPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // The bare int code is wrapped in a zip_error_t so that zipReason words it like every other
    // failure.
    if (!to) {
        zip_error_t openError;
        zip_error_init_with_code(&openError, code);
        const QString detail = zipReason(&openError);
        zip_error_fini(&openError);
        throw SheetError(
            QStringLiteral("Не удалось записать файл %1: %2").arg(outPath, detail).toStdString());
    }
    auto addData = [&](const std::string& name, const std::string& data) {
        // The source points into data without copying. The strings in replaced live until
        // zip_close, which is when libzip reads them.
        zip_source_t* source = zip_source_buffer(to, data.data(), data.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(to, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        // A source the archive did not accept is freed here before the failure is thrown.
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zipFailure(to, outPath);
        }
        // A new entry, so the level holds (libzip's default is its slowest).
        zip_set_file_compression(to, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    };
    auto addDeflated = [&](const std::string& name, const DeflatedPart& part, zip_flags_t flags) {
        // Until zip_source_function succeeds the state is freed here. Afterwards the source's FREE
        // command deletes it, including through zip_source_free when zip_file_add fails.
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
    // Records the replaced parts found in the archive, so that the loop after the copy adds only
    // those that were not there, such as a newly created styles part.
    std::set<std::string> written;
    const zip_int64_t count = zip_get_num_entries(from, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // ZIP_FL_ENC_RAW gives the stored bytes of the name unconverted. The same bytes are
        // written back, so names keep the encoding they had.
        const char* raw = zip_get_name(from, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw)
            zipFailure(to, outPath);
        const std::string name(raw);
        std::string key = toLowerAscii(name);
        // Leading slashes are dropped, so an entry stored as /xl/styles.xml matches the key
        // xl/styles.xml.
        while (!key.empty() && key.front() == '/')
            key.erase(0, 1);
        // The checks run in the order removed, replaced, recompressed, and only then copied.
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
    // These new parts go after all copied entries, named by their lower-case key.
    for (const auto& [key, data] : byName)
        if (!written.count(key))
            addData(key, *data);
    // A failed close leaves the archive open, so zipFailure can still read its error and discard
    // it.
    if (zip_close(to) != 0)
        zipFailure(to, outPath);
}

} // namespace

void editXlsxPackage(const Workbook& book, const XlsxOrigin& origin, const QString& outPath) {
    // origin.sheets[i] supplies the part of book.sheets[i], so the sheets must match one to one
    // and in order. A sheet that was added, removed or moved cannot be saved by editing, and the
    // message points to .xls instead.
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

    // With no styles part, the editor starts from an empty string.
    StyleEditor styles(origin.stylesPart.empty() ? std::string() : zip.read(origin.stylesPart));
    bool formulaReplaced = false;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const Sheet& sheet = book.sheets[i];
        // A sheet with nothing touched and no width change is skipped, and its entry is copied
        // with its stored bytes.
        if (!sheet.anyTouched() && !sheet.widthsTouched)
            continue;
        const std::string& part = origin.sheets[i].part;
        if (auto stored = zip.deflated(part)) {
            // Only what follows the first change is compressed again.
            const InflatedPart xml =
                inflateNotingBlocks(stored->compressed, stored->size, stored->crc);
            // The edits are worked out against the inflated text. replacedFormula records whether
            // a formula cell was overwritten, which decides the calculation-chain step below.
            SheetEdits edit = sheetXmlEdits(xml.text(), sheet, styles, sheet.widthsTouched);
            formulaReplaced |= edit.replacedFormula;
            if (!edit.edits.empty())
                recompressed[part] = deflateEdited(stored->compressed, xml, std::move(edit.edits));
            continue;
        }
        // A part not stored deflated is read whole, edited as text, and replaced only if the text
        // changed.
        const std::string xml = zip.read(part);
        SheetEdit edit = editSheetXml(xml, sheet, styles, sheet.widthsTouched);
        formulaReplaced |= edit.replacedFormula;
        if (edit.xml != xml)
            replaced[part] = std::move(edit.xml);
    }
    if (auto xml = renameSheets(zip.read(origin.workbookPart), book, origin))
        replaced[origin.workbookPart] = std::move(*xml);

    const std::string relsPart = relsPartOf(origin.workbookPart);
    std::optional<std::string> rels;
    std::optional<std::string> types;
    // The relationships and content-types parts are read only on first use, and only the ones read
    // are written back at the end.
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
            // The new styles part goes next to the workbook part. For xl/workbook.xml the
            // directory is xl/, giving xl/styles.xml, or xl/styles2.xml, xl/styles3.xml and so on
            // while the name is taken.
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
            // Takes the first id of the form rIdN that the relationships part does not use. With
            // rId1 and rId2 present, the new one is rId3.
            std::string id = "rId1";
            for (int n = 1; ids.count(id); ++n)
                id = "rId" + std::to_string(n);
            // The relationship target is relative to the workbook's directory (styles.xml). The
            // content-type override takes the absolute part name with a leading slash
            // (/xl/styles.xml).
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
        // Whether the styles part was found or created, the editor's result replaces it.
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
                    relationshipTypeIs(p.attribute("Type"), "calcChain"))
                    calcChain = resolvePartName(origin.workbookPart, p.attribute("Target"));
        }
        if (!calcChain.empty()) {
            // The part, its relationship and its content-type override all go together, so no
            // reference to the dropped part is left.
            removed.insert(calcChain);
            relsXml() =
                removeElements(relsXml(), "Relationship", "Type", [](const std::string& type) {
                    return relationshipTypeIs(type, "calcChain");
                });
            // PartName values carry a leading slash and are compared lower-cased, so
            // /xl/calcChain.xml matches /xl/calcchain.xml.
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

    // Every replaced, recompressed and removed part is applied in one pass over the original
    // entries, in their order.
    writePackage(origin.package, replaced, recompressed, removed, outPath);
}

} // namespace t5170::sheet::xlsx
