/*
 * Edits a package's cell styles part so that cells can carry number formats the part lacks. The
 * constructor scans the XML once with XmlPull. It keeps the custom formats, a copy of each cellXfs
 * xf with the offsets of its numFmtId value, and the offsets of the counts and closing tags it
 * will later need. styleFor maps a base style and a format code to an xf index, reusing an xf that
 * differs only in its format or cloning one, and numFmtIdFor adds format ids along the way.
 * result() splices every addition into the original text as TextEdits, so nothing outside them
 * changes.
 */
#include "sheet/xlsx/XlsxStyles.h"

#include "sheet/SheetModel.h"
#include "sheet/xlsx/XlsxCommon.h"
#include "sheet/xlsx/XlsxXml.h"

#include <algorithm>
#include <utility>

namespace t5170::sheet::xlsx {

namespace {

using Token = XmlPull::Token;

// What a package without a styles part gets when a cell needs a format.
constexpr std::string_view kMinimalStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
    "val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
    "borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

} // namespace

// An empty text means the package has no styles part: nothing is parsed here, and styleFor builds
// the minimal part when it first needs one.
StyleEditor::StyleEditor(std::string xml) : xml_(std::move(xml)) {
    if (xml_.empty())
        return;
    XmlPull p(xml_);
    std::string_view section;
    std::size_t xfBegin = 0;
    std::size_t xfStartEnd = 0;
    bool xfSelfClosing = false;
    Xf xf;
    std::vector<std::string> attrs;
    // Depth follows the reader: the root is 1, its sections 2 and their entries 3. An end token
    // carries the depth of its start tag.
    for (Token t; (t = p.next()) != Token::End;) {
        const int depth = p.depth();
        if (t == Token::StartElement) {
            if (depth == 1) {
                prefix_ = std::string(p.prefix());
                // rootStartEnd_ is where a new numFmts element goes when the part has none: right
                // after the root's start tag.
                rootStartEnd_ = p.end();
            } else if (depth == 2) {
                section = p.name();
                const auto count = p.attributeValueSpan("count");
                if (section == "numFmts") {
                    // A self-closing numFmts has no end tag to insert before, so result() replaces
                    // the whole tag. Only a numFmts with content has a count worth updating in
                    // place.
                    if (p.selfClosing())
                        numFmtsSelfClosing_ = std::make_pair(p.begin(), p.end());
                    else if (count)
                        numFmtsCount_ = std::make_pair(count->begin, count->end);
                } else if (section == "cellXfs") {
                    // Kept so that result() can add a count attribute right after the name when
                    // cellXfs has none.
                    cellXfsNameEnd_ = p.nameEnd();
                    if (count)
                        cellXfsCount_ = std::make_pair(count->begin, count->end);
                }
            } else if (depth == 3 && section == "numFmts" && p.name() == "numFmt") {
                numFmts_[parseIndex(p.attribute("numFmtId"), -1)] = p.attribute("formatCode");
                ++numFmtsExisting_;
            } else if (depth == 3 && section == "cellXfs" && p.name() == "xf") {
                xf = Xf{};
                xfBegin = p.begin();
                xfStartEnd = p.end();
                xfSelfClosing = p.selfClosing();
                // Offsets inside the xf are kept relative to its begin, so they stay valid in raw
                // and in any clone copied from it.
                xf.nameEnd = p.nameEnd() - xfBegin;
                xf.numFmtId = parseIndex(p.attribute("numFmtId"), 0);
                if (const auto v = p.attributeValueSpan("numFmtId")) {
                    xf.numFmtValueBegin = v->begin - xfBegin;
                    xf.numFmtValueEnd = v->end - xfBegin;
                }
                // The signature holds every attribute except the two this editor rewrites, sorted
                // so that attribute order does not matter, plus the xf's inner markup. Two xfs
                // with equal signatures differ at most in their number format.
                attrs.clear();
                for (const auto& a : p.attributes())
                    if (a.name != "numFmtId" && a.name != "applyNumberFormat")
                        attrs.push_back(std::string(a.name) + "=" + std::string(a.value));
                std::sort(attrs.begin(), attrs.end());
            }
        } else if (t == Token::EndElement) {
            if (depth == 3 && section == "cellXfs" && p.name() == "xf") {
                // For a self-closing xf the end token is the synthetic one, whose end() is still
                // that of the start tag, so raw is the whole tag either way.
                xf.raw = xml_.substr(xfBegin, p.end() - xfBegin);
                for (const auto& a : attrs)
                    xf.signature += a + '\x1f';
                if (!xfSelfClosing)
                    xf.signature += xml_.substr(xfStartEnd, p.begin() - xfStartEnd);
                xfs_.push_back(std::exchange(xf, Xf{}));
            } else if (depth == 2) {
                // Offsets of the closing tags: new entries are inserted just before them.
                if (section == "numFmts" && !numFmtsSelfClosing_)
                    numFmtsEndTag_ = p.begin();
                else if (section == "cellXfs")
                    cellXfsEndTag_ = p.begin();
                section = {};
            }
        }
    }
    originalXfs_ = xfs_.size();
}

// A custom numFmt entry wins over a built-in id. A style outside the xfs gives an empty format.
QString StyleEditor::formatOf(int style) const {
    if (style < 0 || static_cast<std::size_t>(style) >= xfs_.size())
        return {};
    const long id = xfs_[static_cast<std::size_t>(style)].numFmtId;
    const auto custom = numFmts_.find(id);
    return custom != numFmts_.end() ? formatCode(custom->second)
                                    : builtinFormat(static_cast<int>(id));
}

// Matching is case-insensitive, first against the part's custom codes and then against the
// built-in table. A new code gets an id one above both 163 and the last id held, so the first new
// code in a part whose custom ids are all below 164 gets 164, and one holding 170 gives 171. New
// codes are queued for result().
long StyleEditor::numFmtIdFor(const QString& format) {
    if (format.isEmpty() || format.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return 0;
    const std::string code = format.toStdString();
    for (const auto& [id, existing] : numFmts_)
        if (QString::fromStdString(existing).compare(format, Qt::CaseInsensitive) == 0)
            return id;
    if (const int builtin = builtinFormatId(format); builtin >= 0)
        return builtin;
    long next = 163;
    if (!numFmts_.empty())
        next = std::max(next, numFmts_.rbegin()->first);
    ++next;
    numFmts_[next] = code;
    newNumFmts_.emplace_back(next, code);
    return next;
}

// Returns the xf index for a cell that should look like `base` but show `format`. A negative or
// unknown base means xf 0.
int StyleEditor::styleFor(int base, const QString& format) {
    if (base < 0 && format.isEmpty())
        return 0;
    // A styles part that exists but has no cellXfs entries cannot be extended. A missing part is
    // replaced by kMinimalStyles, whose single xf becomes index 0.
    if (xfs_.empty()) {
        if (!xml_.empty())
            throw SheetError("Не удалось сохранить книгу: в её стилях нет стилей ячеек");
        *this = StyleEditor(std::string(kMinimalStyles));
        created_ = true;
    }
    if (base < 0 || static_cast<std::size_t>(base) >= xfs_.size())
        base = 0;
    // Nothing needs adding when the base already shows this format.
    if (formatOf(base).compare(format, Qt::CaseInsensitive) == 0)
        return base;
    const long id = numFmtIdFor(format);
    const Xf& from = xfs_[static_cast<std::size_t>(base)];
    // Reuses any xf, original or cloned earlier, with the same signature and the new id, so
    // repeated requests add only one xf.
    for (std::size_t i = 0; i < xfs_.size(); ++i)
        if (xfs_[i].numFmtId == id && xfs_[i].signature == from.signature)
            return static_cast<int>(i);

    Xf clone = from;
    clone.numFmtId = id;
    const std::string value = std::to_string(id);
    // numFmtValueEnd of 0 means the xf had no numFmtId attribute. One is then inserted after the
    // element name, and 11 covers its leading space, name, equals sign and opening quote.
    if (from.numFmtValueEnd > 0) {
        clone.raw.replace(from.numFmtValueBegin, from.numFmtValueEnd - from.numFmtValueBegin,
                          value);
        clone.numFmtValueEnd = from.numFmtValueBegin + value.size();
    } else {
        const std::string attr = " numFmtId=\"" + value + "\"";
        clone.raw.insert(from.nameEnd, attr);
        clone.numFmtValueBegin = from.nameEnd + 11;
        clone.numFmtValueEnd = clone.numFmtValueBegin + value.size();
    }
    // The number format must be applied, whatever the base said.
    const auto apply = clone.raw.find("applyNumberFormat=");
    const auto tagEnd = clone.raw.find('>');
    if (apply != std::string::npos && apply < tagEnd) {
        // 18 is the length of applyNumberFormat= so this is its opening quote, and the value after
        // it becomes 1. Only a match before the first '>' counts, so child markup is left alone.
        const char quote = clone.raw[apply + 18];
        const auto close = clone.raw.find(quote, apply + 19);
        clone.raw.replace(apply + 19, close - apply - 19, "1");
    } else {
        // Otherwise the attribute goes right after the closing quote of the numFmtId value.
        clone.raw.insert(clone.numFmtValueEnd + 1, " applyNumberFormat=\"1\"");
    }
    xfs_.push_back(std::move(clone));
    // Only clones are listed in newXfs_, and result() appends their raw text in this order.
    newXfs_.push_back(xfs_.size() - 1);
    return static_cast<int>(xfs_.size() - 1);
}

// Builds one edit list against the original text, using offsets taken by the constructor, and
// applies it in a single pass. With no additions the text comes back unchanged.
std::string StyleEditor::result() const {
    std::vector<TextEdit> edits;
    if (!newNumFmts_.empty()) {
        std::string added;
        for (const auto& [id, code] : newNumFmts_) {
            added += "<" + prefix_ + "numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"";
            appendXmlEscaped(added, code);
            added += "\"/>";
        }
        // The new count is the entries read plus those added. A numFmts without a count attribute
        // keeps none.
        const std::string count = std::to_string(numFmtsExisting_ + newNumFmts_.size());
        if (numFmtsEndTag_) {
            edits.push_back({*numFmtsEndTag_, *numFmtsEndTag_, added});
            if (numFmtsCount_)
                edits.push_back({numFmtsCount_->first, numFmtsCount_->second, count});
        } else {
            // When there is no numFmts element with content, a full one either replaces a
            // self-closing tag or goes right after the root's start tag.
            const std::string element = "<" + prefix_ + "numFmts count=\"" + count + "\">" + added +
                                        "</" + prefix_ + "numFmts>";
            if (numFmtsSelfClosing_)
                edits.push_back({numFmtsSelfClosing_->first, numFmtsSelfClosing_->second, element});
            else
                edits.push_back({rootStartEnd_, rootStartEnd_, element});
        }
    }
    if (!newXfs_.empty()) {
        std::string added;
        for (const std::size_t i : newXfs_)
            added += xfs_[i].raw;
        // The cellXfs count is the total after cloning. Clones are appended at the end, so their
        // indexes match their positions.
        const std::string count = std::to_string(xfs_.size());
        if (cellXfsCount_)
            edits.push_back({cellXfsCount_->first, cellXfsCount_->second, count});
        else
            edits.push_back({cellXfsNameEnd_, cellXfsNameEnd_, " count=\"" + count + "\""});
        edits.push_back({cellXfsEndTag_, cellXfsEndTag_, added});
    }
    return applyEdits(xml_, std::move(edits));
}

} // namespace t5170::sheet::xlsx
