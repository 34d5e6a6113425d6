// RavelinStatistic - the hourly server statistics of the mail-file hook: the statistic document and its counters.
//
// One object per loaded hook library records the events of delivered messages for its server: Add finds this
// server's statistic note of the current hour in RURizi.zor and raises the event's counter on it, or creates the
// note with that counter at 1. Recordings of all threads are serialised by the library's statistics mutex.
// Its failures are thrown as RavelinStatistic::RavelinStatisticError with a message that the failing step builds.
#pragma once

#include <cstdint>
#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

// The number 0 to 9 of a server-statistic event; each kind has one counter item on the hourly statistic note.
using StatisticKind = std::int32_t;

class RavelinStatistic {
public:
    RV_ERROR_CLASS(RavelinStatisticError);

    // Stores the statistics switch and a copy of the server name (multi-byte, as the API gives it); not yet enabled.
    RavelinStatistic(bool statisticsSwitch, std::string serverName);
    RavelinStatistic(const RavelinStatistic &) = delete;
    RavelinStatistic &operator=(const RavelinStatistic &) = delete;
    ~RavelinStatistic() noexcept;

    // The event kinds, each named after its counter item on the hourly statistic note.
    static constexpr StatisticKind kScanned = 0;
    static constexpr StatisticKind kIncoming = 1;
    static constexpr StatisticKind kIdentifiedSpam = 2;
    static constexpr StatisticKind kIdentifiedLanguage = 3;
    static constexpr StatisticKind kIdentifiedInfected = 4;
    static constexpr StatisticKind kMarkedSpam = 5;
    static constexpr StatisticKind kMarkedInfected = 6;
    static constexpr StatisticKind kMarkedLanguage = 7;
    static constexpr StatisticKind kSenderFilter = 8;
    static constexpr StatisticKind kIdSenderFilter = 9;

    void Enable();

    // Records one event of the kind on this server's note of the current hour; RavelinStatisticError on failure.
    void Add(StatisticKind kind);

    // Search callback: the context is the statistic object, which keeps the id of the last match.
    static STATUS OnSearchMatch(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary);

    // The counter item of the kind ("scanned", "incoming", ...); std::out_of_range outside 0 to 9.
    static std::string CounterItemName(StatisticKind kind);

private:
    // Both run only inside Add, under the statistics mutex.
    void CreateNote(StatisticKind kind);
    void IncrementCounter(StatisticKind kind);

    bool enabled_ = false;
    std::string serverName_;
    NOTEID foundNoteId_ = 0;
    bool statisticsSwitch_ = false;
};
