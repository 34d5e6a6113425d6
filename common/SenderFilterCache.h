// SenderFilterCache - the global black and white lists of sender addresses and domains, from the "rvsenderfilter"
// documents of the configuration database.
//
// Each document the load's search hands to SearchCallback becomes, through AddEntry, one entry (key lower-cased,
// colour 0 black or 1 white), one load-error text, or nothing. A document that cannot be read, whatever the
// failure, is recorded as a load-error text and the search goes on: nothing leaves the search callback.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class SenderFilterCache {
public:
    RV_ERROR_CLASS(SenderFilterCacheError);
    RV_ERROR_CLASS(SenderFilterCacheInternalError);

    explicit SenderFilterCache(std::int32_t reloadInterval);
    SenderFilterCache(const SenderFilterCache &) = delete;
    SenderFilterCache &operator=(const SenderFilterCache &) = delete;

    // Search callback of a load: the parameter is the cache; reads the matched document. Always answers NOERROR.
    static STATUS SearchCallback(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);
    // Reads one sender-filter document into an entry or a load-error text.
    void AddEntry(NOTEID noteId);

    std::map<std::wstring, std::int32_t> entries; // key -> 0 black, 1 white
    const std::int32_t reloadInterval;            // seconds
    std::int64_t lastLoad = 0;                    // seconds since 1970, start of the last completed load
    std::vector<std::wstring> loadErrors;
    bool hasLoadErrors = false;

private:
    void ReadDocument(NOTEID noteId);
};
