#pragma once
// Saving a workbook back into the .xlsx package it was read from: only the
// changed cells of the changed sheets, the styles they need, the changed
// column widths and sheet names are rewritten; every other part of the
// package (other sheets, charts, comments, drawings, formulas, formatting)
// is copied unchanged.

#include "sheet/SheetModel.h"

#include <QString>

namespace t5170::sheet {
struct XlsxOrigin;
}

namespace t5170::sheet::xlsx {

void editXlsxPackage(const Workbook& book, const XlsxOrigin& origin, const QString& outPath);

} // namespace t5170::sheet::xlsx
