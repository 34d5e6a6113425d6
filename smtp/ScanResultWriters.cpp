// ScanResultWriters - verdict dispatch and the four item writers.
#include "smtp/ScanResultWriters.h"

#include "quarto/unicode.h"

#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/RVLConfiguration.h"
#include "common/ScanResultItemNames.h"
#include "common/SenderColor.h"
#include "common/TextHelpers.h"

#include "smtp/MessageScanResult.h"

namespace {

// Turns a finished scan result into items on the message's note. WriteScanResult takes one branch,
// decided first by language, then by sender colour, then by probability, and adds the infection
// afterwards whichever branch ran. The writers keep no state of their own: note and logger are
// handed through, and each item is set as its line is reached. A refused item ends the whole
// dispatch by exception, so after a failure in the first writer the infection items are not
// attempted.
const char kYes[] = "Yes";

} // namespace

void WriteScanResult(NsfNote &note, const MessageScanResult &result, const RVLConfiguration &configuration,
                     Logger &logger) {
    // A non-zero language goes before the sender's colour, which this branch does not look at.
    // With language 1031 and a black sender the note gets the language items and no sender-filter
    // item.
    if (result.language != 0) {
        WriteLanguageResult(note, result.language, configuration, logger);
        if (logger.level >= LogLevel::Normal) {
            logger.LogNormal(L"Message is written in " + configuration.GetLanguageName(result.language));
        }
        // With the spam check on, the probability is judged beside the language even when moving
        // or deleting is on too. With it off and a move or delete on, the language items are the
        // whole verdict and no probability is written.
        if (configuration.languageCheckForSpamFlag) {
            WriteSpamResult(note, result.probability, configuration, logger);
            // Reached only when the spam items were accepted, since the writer throws otherwise.
            LogProbability(result.probability, logger);
        } else if (!configuration.languageMoveFlag && !configuration.languageDeleteFlag) {
            // No language action is configured: the message must still be judged on its probability.
            WriteSpamResult(note, result.probability, configuration, logger);
        }
    } else if (result.senderColor == kSenderBlack) {
        WriteSenderFilterResult(note, logger);
    } else if (result.senderColor == kSenderWhite) {
        // A white-listed sender gets no verdict.
    } else {
        WriteSpamResult(note, result.probability, configuration, logger);
    }
    // Stands outside the chain, so an infection is recorded for a white-listed sender too.
    if (result.infected) {
        WriteVirusResult(note, result.infectedFile, result.virusInfection, logger);
    }
}

void WriteAddresses(NsfNote &note, const std::string &sender, const std::string &recipient) {
    note.SetTextItem(ScanResultItem::From, sender);
    note.SetTextItem(ScanResultItem::To, recipient);
}

void WriteSpamResult(NsfNote &note, std::int32_t probability, const RVLConfiguration &configuration, Logger &logger) {
    try {
        note.SetTextItem(ScanResultItem::Processed, kYes);
        note.SetTextItem(ScanResultItem::Scanned, kYes);
        note.SetNumberItem(ScanResultItem::SpamProbability, static_cast<NUMBER>(probability));
        // The comparison includes the threshold itself: with 80 configured, 80 sets the spam item
        // and 79 does not. The negative case writes no value, so a reader has to test for the
        // missing item.
        const std::int32_t threshold = configuration.spamThreshold;
        if (probability >= threshold) {
            note.SetTextItem(ScanResultItem::Spam, kYes);
            if (logger.level >= LogLevel::Normal) {
                logger.LogNormal(L"SPAM-probability(" + NumberToWString(probability) + L") >= Threshold(" +
                                 NumberToWString(threshold) + L"). SPAM(Yes).");
            }
        } else if (logger.level >= LogLevel::Normal) {
            logger.LogNormal(L"SPAM-probability(" + NumberToWString(probability) + L") < Threhold(" +
                             NumberToWString(threshold) + L"). SPAM(No).");
        }
    } catch (NsfNote::DominoApiError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not set scan-results: " + error.Message());
        throw error;
    }
}

void LogProbability(std::int32_t probability, Logger &logger) {
    if (logger.level >= LogLevel::High) {
        logger.LogHigh(L"Setting SPAM-probability to: " + NumberToWString(static_cast<std::uint32_t>(probability)));
    }
}

void WriteLanguageResult(NsfNote &note, std::int32_t language, const RVLConfiguration &configuration, Logger &logger) {
    try {
        note.SetTextItem(ScanResultItem::Scanned, kYes);
        // The unsigned step keeps a value with its top bit set positive: -1 would be stored as
        // 4294967295.
        note.SetNumberItem(ScanResultItem::Language, static_cast<NUMBER>(static_cast<std::uint32_t>(language)));
        // The mail-file hook files or deletes on RavelinMove by its own delete switch, so both actions need it.
        if (configuration.languageMoveFlag || configuration.languageDeleteFlag) {
            note.SetTextItem(ScanResultItem::Move, kYes);
        }
    } catch (NsfNote::DominoApiError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not set language-filter result: " + error.Message());
        throw error;
    }
}

void WriteSenderFilterResult(NsfNote &note, Logger &logger) {
    try {
        note.SetTextItem(ScanResultItem::Scanned, kYes);
        note.SetTextItem(ScanResultItem::CaughtInSenderFilter, kYes);
        if (logger.level >= LogLevel::Debug) {
            logger.LogDebug(L"Message blacklisted by SenderFilter. Message will be treated as spam.");
        }
    } catch (NsfNote::DominoApiError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not set sender-filter result: " + error.Message());
        throw error;
    }
}

void WriteVirusResult(NsfNote &note, const std::wstring &infectedFile, const std::wstring &virusInfection,
                      Logger &logger) {
    try {
        // If the second item is refused, the note keeps the infection without its file name.
        note.SetTextItem(ScanResultItem::FileInfection,
                         quarto::unicode::to_multibyte(virusInfection, quarto::unicode::utf8_code_page, true));
        note.SetTextItem(ScanResultItem::FileInfected,
                         quarto::unicode::to_multibyte(infectedFile, quarto::unicode::utf8_code_page, true));
        if (logger.level >= LogLevel::Normal) {
            // A line break inside a file name would split the log line, so both names are escaped
            // here, while the items above keep them unescaped.
            logger.LogNormal(L"Message infected. File: " + EscapeControlCharacters(infectedFile) +
                             L" with infection: " + EscapeControlCharacters(virusInfection));
        }
    } catch (NsfNote::DominoApiError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not set virus-scan result: " + error.Message());
        throw error;
    }
}
