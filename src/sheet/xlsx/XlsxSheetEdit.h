#pragma once
// Editing one worksheet's XML in place: the touched cells of a sheet and,
// when asked, its column widths are written over the original text; every
// other byte of the part stays as it was.

#include "sheet/SheetModel.h"
#include "sheet/xlsx/XlsxXml.h"

#include <string>
#include <string_view>
#include <vector>

namespace t5170::sheet::xlsx {

class StyleEditor;

// One worksheet's XML with the touched cells (and, when asked, the column
// widths) of `sheet` applied.
struct SheetEdit {
    std::string xml;
    // A touched cell held a formula before: the calculation chain must go.
    bool replacedFormula = false;
};
SheetEdit editSheetXml(std::string_view xml, const Sheet& sheet, StyleEditor& styles,
                       bool editWidths);
// The same as the edits of `xml` that make it (applyEdits).
struct SheetEdits {
    std::vector<TextEdit> edits;
    bool replacedFormula = false;
};
SheetEdits sheetXmlEdits(std::string_view xml, const Sheet& sheet, StyleEditor& styles,
                         bool editWidths);

} // namespace t5170::sheet::xlsx
