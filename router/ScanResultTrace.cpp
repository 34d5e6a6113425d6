// ScanResultTrace - the verdict trace text (see ScanResultTrace.h).
#include "router/ScanResultTrace.h"

#include <stdexcept>

#include "common/DominoApiTools.h"

#include "router/ScanResult.h"

// Puts a title line before three blocks built elsewhere and hands the same indent to each, so they
// line up as one entry.
std::wstring TraceScanResult(NOTEHANDLE note, WORD updateFlags, const ScanResult &scanResult, std::int32_t indent) {
    if (indent < 0)
        throw std::length_error("negative indent");
    // With the indent of 6 that NoteUpdateRoad passes, this is a line break and six tabs.
    const std::wstring prefix = L"\n" + std::wstring(static_cast<std::size_t>(indent), L'\t');
    return prefix + L"TRACE INFO:" + scanResult.ToString(indent) + DominoApiTools::NoteFlagsText(note, indent) +
           DominoApiTools::UpdateFlagsText(updateFlags, indent);
}
