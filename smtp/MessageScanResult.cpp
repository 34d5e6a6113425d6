// MessageScanResult - construction and the log text.
#include "smtp/MessageScanResult.h"

#include <utility>

#include "common/NumberToWString.h"
#include "common/ProcessAndTextHelpers.h"
#include "common/SenderColor.h"
#include "common/TextHelpers.h"

// Holds the values of one verdict and renders them as a single log line. The two texts are taken
// by value and moved into place, and the initialisers follow the members' declaration order, in
// which C++ runs them.
MessageScanResult::MessageScanResult(std::int32_t probability, std::int32_t language, std::wstring infectedFile,
                                     std::wstring virusInfection, bool infected, std::int32_t senderColor)
    : probability(probability), infected(infected), infectedFile(std::move(infectedFile)),
      virusInfection(std::move(virusInfection)), language(language), senderColor(senderColor) {}

std::wstring MessageScanResult::ToString() const {
    // The casts make a negative number print as a large one: -1 becomes 4294967295. Both texts are
    // escaped first to keep the result on one line.
    return L"SPAM-probability(" + NumberToWString(static_cast<std::uint32_t>(probability)) + L"), Infected(" +
           YesNoText(infected) + L"), Infected file(" + EscapeControlCharacters(infectedFile) + L"), VirusInfection(" +
           EscapeControlCharacters(virusInfection) + L"), Language(" +
           NumberToWString(static_cast<std::uint32_t>(language)) + L"), SenderFilterColor(" +
           SenderListTypeName(static_cast<std::uint32_t>(senderColor)) + L")";
}
