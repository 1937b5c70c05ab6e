#pragma once
// Reading one worksheet part of an .xlsx package into the model; the
// package, the workbook part and the tables the cells refer to are read by
// XlsxReader.cpp.

#include "sheet/SheetModel.h"
#include "sheet/xlsx/XlsxReader.h"
#include "sheet/xlsx/XlsxXml.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace t5170::sheet::xlsx {

// Reads the worksheet `p` is at the start of into `sheet`: its cells
// against the shared `strings` and the display `formats` of the cell
// styles, its column widths. `cellSlots` counts the slots of every sheet
// read so far against limits.maxCellSlots. Throws SheetError on a damaged
// part or one beyond the caps.
void readWorksheet(XmlPull& p, const std::vector<QString>& strings,
                   const std::vector<QString>& formats, bool date1904, std::size_t& cellSlots,
                   const ReadLimits& limits, Sheet& sheet);

// Text of an <si> or <is> element: its <t> parts, runs included, phonetic
// hints left out, into `out` (cleared first). Called right after the
// element's start. The shared strings are read with it too.
void readRichText(XmlPull& p, std::string& out);

} // namespace t5170::sheet::xlsx
