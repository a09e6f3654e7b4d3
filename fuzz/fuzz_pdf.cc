// libFuzzer entry: the PDF check over arbitrary bytes. Beyond the
// sanitizers, a verdict never points past the bytes it was given.

#include <cstdio>

#include "formats/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelk::FormatVerdict v = zelk::check_pdf({data, size});
  if (v.bad_offset > size || v.format_end > size) {
    std::fprintf(stderr, "broken invariant: offset beyond the bytes: %s\n", v.text.c_str());
    __builtin_trap();
  }
  (void)zelk::pdf_signature({data, size});
  return 0;
}
