// MessageHandler - the accept handler, its already-scanned test, the settings reload and the verdict stage.
#include "smtp/MessageHandler.h"

#include <memory>

#include "quarto/path_join.h"

#include "common/CustomerProfile.h"
#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/RVLConfiguration.h"
#include "common/ScanResultItemNames.h"
#include "common/ScanningEngine.h"
#include "common/SenderColor.h"
#include "common/SenderFilterCache.h"
#include "common/SharedConfiguration.h"
#include "common/TextEncoding.h"

#include "smtp/EmRecord.h"
#include "smtp/ExtensionContext.h"
#include "smtp/ExtractAddress.h"
#include "smtp/GetSenderColor.h"
#include "smtp/MessageScanResult.h"
#include "smtp/MimeNote.h"
#include "smtp/ScanResultWriters.h"

namespace {

// Takes one accepted message from its event record to a verdict on its note, with one return
// status for every outcome. OnSmtpMessageAccept calls the helpers in a fixed order: IsScanned and
// the MIME test may end the call early, ReloadSettings may bring in new settings, and ScanMessage
// works from the snapshot taken after that. The mark on the note and the logger's level are shared
// state: the mark decides whether a later call scans again, and a reload changes the level for the
// lines that follow.
constexpr STATUS kContinue = ERR_EM_CONTINUE;
// Behind the line of a verdict written in part whose mark stays on the note.
constexpr wchar_t kMarkKept[] =
    L" The verdict mark could not be removed: the message goes on with its verdict in part.";

} // namespace

STATUS OnSmtpMessageAccept(ExtensionContext &context, const EMRECORD *record) {
    Logger &logger = context.logger;
    if (logger.level >= LogLevel::Normal)
        logger.LogNormal(L"Starting scan.");
    if (logger.level >= LogLevel::Debug)
        logger.LogDebug(context.customerProfile.ToString(6));
    EmRecord copy(record);
    if (!copy.valid) {
        if (logger.level >= LogLevel::Low)
            logger.LogLow(L"Message not handled. Invalid EMRECORD.");
        return kContinue;
    }
    NsfNote note(copy.noteHandle);
    // This test and the MIME test stand before the try, so an exception from either leaves the
    // function instead of reaching the handlers below.
    if (IsScanned(note, logger))
        return kContinue;
    // The message text keeps a reference to the header names: this snapshot lives as long as it does.
    const std::shared_ptr<const RVLConfiguration> headerConfiguration = context.configuration.Get();
    MimeNote message(copy.noteHandle, headerConfiguration->MimeHeaderNames);
    if (message.IsMime() == 0) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Message is not MIME-formatted.");
        return kContinue;
    }
    try {
        // The message still holds the header names of the earlier snapshot, so a changed header
        // list counts from the next message; languages and log level already count for this one.
        ReloadSettings(context);
        const std::shared_ptr<const RVLConfiguration> configuration = context.configuration.Get();
        // Passing false skips the completeness test, so a partial or truncated message is still
        // scanned. The sender, the debug copy and the scan all use what this call stores.
        message.Read(false);
        const std::string sender = ExtractAddress(message.GetFrom());
        std::int32_t colour = kSenderNone;
        GetSenderColor(sender, colour, context.senderFilter, logger);
        if (logger.level >= LogLevel::Debug) {
            message.WriteToFile(WideToNarrow(quarto::path_join(context.productFolder, L"RV-last-scanned.eml")));
        }
        ScanMessage(context, note, message, sender, colour, *configuration);
    } catch (MimeNote::MimeNoteError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not read Mime-message: " + error.Message());
    } catch (MimeNote::MessageTypeNotMime error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(error.Message());
    } catch (ScanningEngine::EngineError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not scan message: " + error.Message());
    } catch (ScanningEngine::InvalidCredentials error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Ravelin login was invalid: " + error.Message());
    } catch (NsfNote::DominoApiError error) {
        // A verdict written in part must not keep the mark that makes the next run take the note as scanned. A mark
        // the API will not remove either (a delete answers false for an absent item too) is said, for the message
        // goes on with its verdict in part.
        const std::size_t failedReads = note.FailedReads();
        // The order matters: HasItem must run before the second FailedReads, because its false can
        // also mean a failed read. With a count of 3 before and after, the mark is absent and
        // markKept is false; a count of 4 means that its absence is not proved, so markKept is
        // true.
        const bool markKept = !note.DeleteItem(ScanResultItem::Scanned) &&
                              (note.HasItem(ScanResultItem::Scanned) || note.FailedReads() != failedReads);
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Could not add scan-result: " + error.Message() +
                              (markKept ? std::wstring(kMarkKept) : std::wstring()));
    }
    return kContinue;
}

STATUS OnSmtpMessageAcceptAfter(const EMRECORD *record) {
    EmRecord copy(record);
    return kContinue;
}

bool IsScanned(NsfNote &note, Logger &logger) {
    // The presence test comes first, so a note without the mark is answered without reading a text
    // item.
    if (note.HasItem(ScanResultItem::Scanned) && note.GetTextItem(ScanResultItem::Scanned) == L"Yes") {
        if (logger.level >= LogLevel::High)
            logger.LogHigh(L"Scanned(Yes).");
        return true;
    }
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Scanned(No).");
    return false;
}

void ReloadSettings(ExtensionContext &context) {
    Logger &logger = context.logger;
    // One try spans both reloads: a ConfigurationError also skips the sender filter's reload for
    // this message.
    try {
        bool configurationReloaded = false;
        context.configuration.Reload(configurationReloaded);
        if (configurationReloaded) {
            const std::shared_ptr<const RVLConfiguration> configuration = context.configuration.Get();
            if (logger.level >= LogLevel::Normal)
                logger.LogNormal(L"Configuration reloaded: " + configuration->ToString());
            // Set after the line above, which is therefore still judged by the old level. Going
            // from Normal to Debug, the sender filter's outcome below is already logged at Debug
            // in this same call.
            logger.level = configuration->logLevel;
        } else if (logger.level >= LogLevel::Debug) {
            logger.LogDebug(L"Configuration not reloaded.");
        }
        bool filterReloaded = false;
        context.senderFilter.Reload(filterReloaded);
        if (filterReloaded) {
            if (logger.level >= LogLevel::Normal)
                logger.LogNormal(L"Sender Filter Cache reloaded");
            if (logger.level >= LogLevel::Debug) {
                std::wstring dump;
                context.senderFilter.ToString(dump, 5);
                logger.LogDebug(dump);
                std::wstring errors;
                context.senderFilter.LoadErrorsText(errors);
                logger.LogDebug(errors);
            }
        } else if (logger.level >= LogLevel::Debug) {
            logger.LogDebug(L"Sender Filter Cache not reloaded.");
        }
    } catch (RVLConfiguration::ConfigurationError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could notreload configuration: " + error.Message());
    } catch (SenderFilterCache::SenderFilterCacheError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load SenderFilter cache: " + error.Message());
    }
}

void ScanMessage(ExtensionContext &context, NsfNote &note, const MimeNote &message, const std::string &sender,
                 std::int32_t colour, const RVLConfiguration &configuration) {
    Logger &logger = context.logger;
    // A sender on either list skips the engine, so the writers then see probability 0 and language
    // 0 beside the colour.
    MessageScanResult result(0, 0, std::wstring(), std::wstring(), false, kSenderNone);
    result.senderColor = colour;
    if (colour == kSenderNone) {
        // The community credentials were given to the engine once, at start-up.
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(L"Before Scan.");
        std::wstring trace;
        const bool debug = configuration.logLevel == LogLevel::Debug;
        // The engine gets result as well as returning the probability. If it throws, neither
        // addresses nor verdict are written, and the note stays without a mark from this call.
        result.probability = context.engine.GetSpamProbability(result, message.FullText(),
                                                               configuration.languageNumberList, debug, debug, trace);
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(L"After scan.");
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(trace);
    }
    WriteAddresses(note, sender, ExtractAddress(message.GetTo()));
    WriteScanResult(note, result, configuration, logger);
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Scan-result: " + result.ToString());
}
