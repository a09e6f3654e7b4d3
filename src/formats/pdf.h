#pragma once
// PDF: the objects follow one another from the header to the last %%EOF,
// each Flate stream inflates to its endstream, the last startxref points at
// a cross-reference table or stream, and every in-use offset of it and of
// its /Prev chain points at its "N G obj".

#include <cstdint>
#include <span>

#include "formats/format_check.h"

namespace zelk {

bool pdf_signature(std::span<const uint8_t> head);
FormatVerdict check_pdf(std::span<const uint8_t> bytes);

extern const FileFormat kPdfFormat;

}  // namespace zelk
