// RavelinStatistic - recording server-statistic events on the hourly statistic notes of RURizi.zor.
//
// Add searches this server's note of the current hour and either raises one counter on it or creates it. Every step
// opens its own connection and closes it before it returns; nothing is cached. Each failure leaves as
// RavelinStatisticError whose message names the failing step; other exceptions pass unchanged after the clean-up.
#include "router/RavelinStatistic.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/DocumentSearch.h"
#include "common/DominoApiTools.h"
#include "common/FormulaQuote.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

namespace {

// Serialises every recording of the library, so the search and the raise or creation that follows it never
// interleave with another event's: no count is lost and no hour gets a second note.
std::mutex StatisticsMutex;

// Indexed by the kind, so each kind's name is its counter item's.
constexpr std::array<const char *, 10> kCounterItemNames = [] {
    std::array<const char *, 10> names{};
    names[RavelinStatistic::kScanned] = "scanned";
    names[RavelinStatistic::kIncoming] = "incoming";
    names[RavelinStatistic::kIdentifiedSpam] = "identified_spam";
    names[RavelinStatistic::kIdentifiedLanguage] = "identified_language";
    names[RavelinStatistic::kIdentifiedInfected] = "identified_infected";
    names[RavelinStatistic::kMarkedSpam] = "marked_spam";
    names[RavelinStatistic::kMarkedInfected] = "marked_infected";
    names[RavelinStatistic::kMarkedLanguage] = "marked_language";
    names[RavelinStatistic::kSenderFilter] = "sender_filter";
    names[RavelinStatistic::kIdSenderFilter] = "id_sender_filter";
    return names;
}();

} // namespace

RavelinStatistic::RavelinStatistic(bool statisticsSwitch, std::string serverName)
    : serverName_(std::move(serverName)), statisticsSwitch_(statisticsSwitch) {}

RavelinStatistic::~RavelinStatistic() noexcept {
    enabled_ = false;
}

void RavelinStatistic::Enable() {
    enabled_ = true;
}

std::string RavelinStatistic::CounterItemName(StatisticKind kind) {
    if (kind < 0 || static_cast<std::size_t>(kind) >= kCounterItemNames.size())
        throw std::out_of_range("statistic kind out of range");
    return kCounterItemNames[static_cast<std::size_t>(kind)];
}

STATUS RavelinStatistic::OnSearchMatch(void *context, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (context != nullptr && match != nullptr)
        static_cast<RavelinStatistic *>(context)->foundNoteId_ = match->ID.NoteID;
    return NOERROR;
}

void RavelinStatistic::Add(StatisticKind kind) {
    if (!statisticsSwitch_)
        throw RavelinStatisticError(L"Statistics are not enabled.");

    const std::lock_guard<std::mutex> lock(StatisticsMutex);
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        // The name is quoted so that no server name can close the literal and widen the selection.
        const std::string formula = "SELECT Form=\"Statistic\" & @Date(Date)=@Date(@Now) & @Hour(Date)=@Hour(@Now) & "
                                    "ServerName=\"" +
                                    FormulaQuote(serverName_) + "\"";
        foundNoteId_ = 0;
        const auto failure = SearchDocuments(connection.GetHandle(), formula, &RavelinStatistic::OnSearchMatch, this);
        if (failure)
            throw RavelinStatisticError(failure->Message(L"Could not compile formula for statistical note search: ",
                                                         L"Search for statistical notes failed: "));

        if (foundNoteId_ != 0)
            IncrementCounter(kind);
        else
            CreateNote(kind);
        connection.Close();
    } catch (RavelinStatisticError error) {
        throw RavelinStatisticError(L"Could not update or create statisticsnote: " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw RavelinStatisticError(
            L"Could not update or create statisticsnote - could not open database connection: " + error.Message());
    }
}

void RavelinStatistic::CreateNote(StatisticKind kind) {
    const std::string counterName = CounterItemName(kind);
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        NOTEHANDLE handle = NULLHANDLE;
        STATUS status = NSFNoteCreate(connection.GetHandle(), &handle);
        if (status != NOERROR)
            throw RavelinStatisticError(L"Could not create new statistical note: " +
                                        DominoApiTools::GetStatusText(status));
        NoteHandle note(handle);
        try {
            NsfNote items(note.GetHandle());
            items.SetTextItem("Form", "Statistic");
            TIMEDATE now;
            OSCurrentTIMEDATE(&now);
            items.SetTimeItem("Date", now);
            items.SetTextItem("Type", "Hour");
            items.SetNumberItem(counterName, 1.0);
            items.SetTextItem("ServerName", serverName_);
            items.SetTextItem("summarized", "0");
        } catch (NsfNote::DominoApiError error) {
            throw RavelinStatisticError(L"Could not add items to new note: " + error.Message());
        }
        status = NSFNoteUpdate(note.GetHandle(), UPDATE_FORCE);
        if (status != NOERROR) {
            throw RavelinStatisticError(L"Could not update newly created note: " +
                                        DominoApiTools::GetStatusText(status));
        }
        status = note.TryClose();
        if (status != NOERROR)
            throw RavelinStatisticError(L"Could not close newly created note: " +
                                        DominoApiTools::GetStatusText(status));
        connection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw RavelinStatisticError(L"Could not add items to new note - could not open database: " + error.Message());
    }
}

void RavelinStatistic::IncrementCounter(StatisticKind kind) {
    const std::string counterName = CounterItemName(kind);
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        NOTEHANDLE handle = NULLHANDLE;
        STATUS status = NSFNoteOpen(connection.GetHandle(), foundNoteId_, 0, &handle);
        if (status != NOERROR)
            throw RavelinStatisticError(L"Could not open statistic note");
        NoteHandle note(handle);
        NsfNote items(note.GetHandle());
        // A counter the API could not read looks absent: written as 1, the hour's count would be lost. The read the
        // API failed is named, rather than what the reader made of it.
        const auto failure = [&items](const std::wstring &message) {
            return L"Could not update statistical note: " +
                   (items.ReadFailure().empty() ? message : L"Could not read item: " + items.ReadFailure());
        };
        try {
            NUMBER value = 0.0;
            if (items.HasValue(counterName))
                value = items.GetNumberItem(counterName);
            if (!items.ReadFailure().empty())
                throw RavelinStatisticError(failure({}));
            items.SetNumberItem(counterName, value + 1.0);
        } catch (NsfNote::NsfNoteInvalidItemType error) {
            throw RavelinStatisticError(failure(error.Message()));
        } catch (NsfNote::NsfNoteItemNotPresent error) {
            throw RavelinStatisticError(failure(error.Message()));
        } catch (NsfNote::DominoApiError error) {
            throw RavelinStatisticError(failure(error.Message()));
        }
        status = NSFNoteUpdate(note.GetHandle(), UPDATE_FORCE);
        if (status != NOERROR) {
            throw RavelinStatisticError(L"Could not update statistic note." + DominoApiTools::GetStatusText(status));
        }
        status = note.TryClose();
        if (status != NOERROR)
            throw RavelinStatisticError(L"Could not close statistic note: " + DominoApiTools::GetStatusText(status));
        connection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw RavelinStatisticError(L"Could not update statistical note - could not open database: " + error.Message());
    }
}
