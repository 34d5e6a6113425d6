// SenderFilterCache - loading the sender-filter documents into entries and load-error texts, and answering from
// the snapshot of the last completed load (see SenderFilterCache.h).
#include "common/SenderFilterCache.h"

#include <cstring>

#include "domino/nsf.h"
#include "domino/os.h"
#include "domino/search.h"

#include "common/ConfigurationDatabase.h"
#include "common/CurrentTime.h"
#include "common/DocumentSearch.h"
#include "common/DominoApiTools.h"
#include "common/ErrorBase.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/SenderColor.h"
#include "common/TextHelpers.h"

namespace {

// A due load runs from Reload through Load and Search into a formula search, whose callback hands
// each note ID to AddEntry, and ReadDocument turns that note into an entry or an error. Failures
// end at two levels: those of one document become text in loadErrors and the search goes on, while
// those of the search itself climb to Reload's caller as SenderFilterCacheError. The loading steps
// fill plain members under loadMutex; the const methods read the published snapshot instead. The
// formula lower-cases the form name, so its literal must stay in lower case.
constexpr const char *kSearchFormula = "SELECT @LowerCase(Form) =\"rvsenderfilter\"";

// A sender-filter document names its key in filter_email_or_domain and its colour in filter_black_or_white.
constexpr NUMBER kActionNotSet = 0;
constexpr NUMBER kActionByEmail = 1;
constexpr NUMBER kActionByDomain = 2;
constexpr NUMBER kDocumentColourNotSet = 0;
// Document numbers are one higher than the SenderColor values, so ReadDocument maps them before
// storing. Stored raw, a black 1 would read as kSenderWhite and a white 2 as kSenderNone.
constexpr NUMBER kDocumentBlack = 1;
constexpr NUMBER kDocumentWhite = 2;

// Words the action for the invalid-item text. A number outside 0 to 2 gives the bare label,
// without the number.
std::wstring ActionText(NUMBER action) {
    if (action == kActionNotSet)
        return L"Filter action: Not set.";
    if (action == kActionByEmail)
        return L"Filter action: By email.";
    if (action == kActionByDomain)
        return L"Filter action: By domain.";
    return L"Filter action: ";
}

std::wstring ColourText(NUMBER colour) {
    if (colour == kDocumentColourNotSet)
        return L"Filter color: Not set.";
    if (colour == kDocumentBlack)
        return L"Filter color: Black.";
    if (colour == kDocumentWhite)
        return L"Filter color: White.";
    return L"Filter color: ";
}

} // namespace

SenderFilterCache::SenderFilterCache(std::int32_t reloadInterval)
    : reloadInterval(reloadInterval), current(std::make_shared<const Snapshot>()) {}

std::shared_ptr<const SenderFilterCache::Snapshot> SenderFilterCache::Current() const {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return current;
}

void SenderFilterCache::Reload(bool &reloaded) {
    std::lock_guard<std::mutex> lock(loadMutex);
    const std::int64_t now = CurrentUnixTime();
    // The difference is signed and 64 bits wide: with an interval of 300 and lastLoad 1000, 1299
    // gives -1 and skips, 1300 gives 0 and loads. With lastLoad still 0 the first call is normally
    // due. A caller that waited on loadMutex reads the time afterwards, so it sees the load just
    // finished and usually skips.
    if ((now - lastLoad) - static_cast<std::int64_t>(reloadInterval) < 0) {
        reloaded = false;
        return;
    }
    try {
        Load();
    } catch (SenderFilterCacheError error) {
        throw error;
    }
    // Reached only when Load did not throw, so a failed load leaves the old time and the next call
    // tries again at once.
    lastLoad = now;
    reloaded = true;
}

void SenderFilterCache::Load() {
    // These are the working copies; clearing them leaves GetColor and the other readers untouched,
    // since those use the snapshot.
    loadErrors.clear();
    entries.clear();
    try {
        Search(*this);
    } catch (SenderFilterCacheInternalError error) {
        // The previous snapshot stays published: an outage of the database does not empty the lists.
        throw SenderFilterCacheError(error.Message());
    }
    hasLoadErrors = !loadErrors.empty();
    auto loaded = std::make_shared<Snapshot>();
    loaded->entries = entries;
    loaded->loadErrors = loadErrors;
    loaded->hasLoadErrors = hasLoadErrors;
    // The copying is done before this lock is taken, so readers wait only for the pointer swap. A
    // reader still holding the old snapshot keeps it alive.
    std::lock_guard<std::mutex> lock(snapshotMutex);
    current = std::move(loaded);
}

void SenderFilterCache::Search(SenderFilterCache &cache) {
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        const auto failure =
            SearchDocuments(connection.GetHandle(), kSearchFormula, &SenderFilterCache::SearchCallback, &cache);
        if (failure)
            throw DominoApiTools::DominoApiError(
                failure->Message(L"Could not compile searchFormula: ", L"Search failed"));
        connection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw SenderFilterCacheInternalError(
            L"Could not complete search - could not open or close database-connection: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw SenderFilterCacheInternalError(L"Could not complete search: " + error.Message());
    }
}

// The lower-cased key is matched whole: an address does not fall back to its domain's entry, which
// is found only when the domain itself is passed.
void SenderFilterCache::GetColor(const std::wstring &key, std::int32_t &color) const {
    const std::shared_ptr<const Snapshot> snapshot = Current();
    std::wstring lower = key;
    LowerCase(lower);
    const auto found = snapshot->entries.find(lower);
    color = found == snapshot->entries.end() ? kSenderNone : found->second;
}

void SenderFilterCache::ToString(std::wstring &out, unsigned int indent) const {
    const std::shared_ptr<const Snapshot> snapshot = Current();
    const std::wstring prefix = L"\n" + std::wstring(indent, L'\t');
    out += L"SENDERFILTER CACHE";
    for (const auto &[key, color] : snapshot->entries)
        out += prefix + EscapeControlCharacters(key) + L":" + SenderListTypeName(static_cast<std::uint32_t>(color));
}

void SenderFilterCache::LoadErrorsText(std::wstring &out) const {
    // The temporary pointer from Current lives to the end of this statement, which keeps the list
    // valid during the call.
    AppendTextList(Current()->loadErrors, out, L"\tSenderFilterEntryLoadError: ", true, false);
}

bool SenderFilterCache::HasLoadErrors() const {
    return Current()->hasLoadErrors;
}

STATUS SenderFilterCache::SearchCallback(void *parameter, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (parameter == nullptr || match == nullptr)
        return NOERROR;
    const SEARCH_MATCH copy = *match;
    try {
        static_cast<SenderFilterCache *>(parameter)->AddEntry(copy.ID.NoteID);
    } catch (...) {
        // AddEntry records every failure itself; nothing may cross the search that called us.
    }
    // Any other status would make the search stop at this document.
    return NOERROR;
}

// The inner handlers turn the known error classes into one class with a prefix naming the source;
// the outer ones store the text. Anything else is recorded as "Unknown exception".
void SenderFilterCache::AddEntry(NOTEID noteId) {
    try {
        try {
            ReadDocument(noteId);
        } catch (NsfDbConnection::DbConnectionError error) {
            throw SenderFilterCacheInternalError(L"DbConnection error: " + error.Message());
        } catch (DominoApiTools::DominoApiError error) {
            throw SenderFilterCacheInternalError(L"Domino API-error: " + error.Message());
        } catch (NsfNote::NsfNoteError error) {
            throw SenderFilterCacheInternalError(L"NsfNote-error: " + error.Message());
        } catch (NsfNote::NsfNoteInvalidItemType error) {
            // A number item of another type is one bad document, not the end of the load.
            throw SenderFilterCacheInternalError(L"NsfNote-error: " + error.Message());
        } catch (NsfNote::NsfNoteItemNotPresent error) {
            throw SenderFilterCacheInternalError(L"NsfNote-error: " + error.Message());
        }
    } catch (SenderFilterCacheInternalError error) {
        loadErrors.push_back(error.Message());
    } catch (...) {
        loadErrors.push_back(L"Unknown exception");
    }
}

void SenderFilterCache::ReadDocument(NOTEID noteId) {
    NsfDbConnection connection(kConfigurationDatabase);
    NOTEHANDLE noteHandle = NULLHANDLE;
    const STATUS status = NSFNoteOpen(connection.GetHandle(), noteId, 0, &noteHandle);
    if (status != NOERROR)
        throw DominoApiTools::DominoApiError(L"Could not open note" + DominoApiTools::GetStatusText(status));
    // Declared after the connection, so it is destroyed before it when an exception unwinds.
    NoteHandle open(noteHandle);
    NsfNote note(noteHandle);

    std::wstring input;
    NUMBER action = kActionNotSet;
    NUMBER colour = kDocumentColourNotSet;
    std::wstring key;
    // An item the API could not read looks absent, or ends the reads as one: the document would pass for an invalid
    // one, or for another entry. The failure is named instead.
    const auto readFailed = [&note] { return NsfNote::NsfNoteError(L"Could not read item: " + note.ReadFailure()); };
    try {
        if (note.HasValue("original_input"))
            input = note.GetTextItem("original_input");
        if (note.HasValue("filter_email_or_domain"))
            action = note.GetNumberItem("filter_email_or_domain");
        if (note.HasValue("filter_black_or_white"))
            colour = note.GetNumberItem("filter_black_or_white");
        // Without a colour the key item is not read, and without a known action there is no key
        // item; either way the document ends in the invalid-item text below.
        if (colour != kDocumentColourNotSet) {
            const char *keyItem = action == kActionByEmail    ? "filter_email"
                                  : action == kActionByDomain ? "filter_domain"
                                                              : nullptr;
            if (keyItem != nullptr && note.HasValue(keyItem))
                key = note.GetTextItem(keyItem);
        }
    } catch (const ErrorBase &) {
        // A failed read takes precedence over the exception it may have caused. Otherwise the bare
        // rethrow keeps the exact class, which AddEntry's handlers select by.
        if (!note.ReadFailure().empty())
            throw readFailed();
        throw;
    }
    if (!note.ReadFailure().empty())
        throw readFailed();

    if (colour != kDocumentColourNotSet && !key.empty()) {
        // Look-ups ignore case, so keys are stored lower-cased; blanks stay as written.
        LowerCase(key);
        // When two documents share a key, the one read later wins. A colour such as 3 with a key
        // adds neither an entry nor an error text.
        if (colour == kDocumentBlack)
            entries[key] = kSenderBlack;
        else if (colour == kDocumentWhite)
            entries[key] = kSenderWhite;
    } else {
        loadErrors.push_back(L"Invalid item (" + input + L"). Action(" + ActionText(action) + L"), FilterColor(" +
                             ColourText(colour) + L")");
    }

    // The entry is already stored here, so a failed close adds an error text beside it.
    if (const STATUS closed = open.TryClose(); closed != NOERROR)
        throw DominoApiTools::DominoApiError(L"Could not close note" + DominoApiTools::GetStatusText(closed));
    connection.Close();
}
