// MessageScanResult - the in-memory verdict of one incoming message.
//
// Made per message by the handler with probability 0, language 0, no infection and colour None; the sender colour,
// the engine's probability and the chosen language are filled in before the verdict writers read it. ToString gives
// the one-line text of the log, numbers as unsigned decimals. Nothing fails but the standard allocation failure.
#pragma once

#include <cstdint>
#include <string>

class MessageScanResult {
public:
    MessageScanResult(std::int32_t probability, std::int32_t language, std::wstring infectedFile,
                      std::wstring virusInfection, bool infected, std::int32_t senderColor);

    std::wstring ToString() const;

    std::int32_t probability;
    bool infected;
    std::wstring infectedFile;
    std::wstring virusInfection;
    std::int32_t language;    // Windows language id; 0 for none
    std::int32_t senderColor; // a SenderColor
};
