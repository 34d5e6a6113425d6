// SenderFilterCache - the global black and white lists of sender addresses and domains, from the "rvsenderfilter"
// documents of the configuration database.
//
// Reload loads when the interval has passed since the start of the last completed load: a formula search hands
// every document to SearchCallback, which makes it, through AddEntry, one entry (key lower-cased, colour black or
// white), one load-error text, or nothing; a document that cannot be read, whatever the failure, is recorded as a
// load-error text that names it (an item the API failed to read: "NsfNote-error: Could not read item: " + the item
// and the API's failure) and the search goes on. Look-ups, dumps and the load-error text answer from the snapshot of
// the last completed load, published whole, so readers never wait for a load nor see one half done, and a failed reload
// (SenderFilterCacheError) keeps the previous filter. Looked-up keys are lower-cased as the stored ones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

    // Loads when due; reloaded tells whether a load ran and completed. Leaves reloaded alone when it raises.
    void Reload(bool &reloaded);
    // The SenderColor of an address or domain in any letter case.
    void GetColor(const std::wstring &key, std::int32_t &color) const;
    // Appends "SENDERFILTER CACHE" and one line per entry in key order, each after a line feed and indent tabs.
    void ToString(std::wstring &out, unsigned int indent) const;
    // Appends each load-error text of the last completed load after a line feed and a tab-led label.
    void LoadErrorsText(std::wstring &out) const;
    // Whether the last completed load recorded load errors; safe beside a running load.
    bool HasLoadErrors() const;

    // Search callback of a load: the parameter is the cache; reads the matched document. Always answers NOERROR.
    static STATUS SearchCallback(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);
    // Reads one sender-filter document into an entry or a load-error text.
    void AddEntry(NOTEID noteId);

    // What the current or last load has read (AddEntry's output); the filter answers from the published snapshot.
    std::map<std::wstring, std::int32_t> entries; // key -> kSenderBlack or kSenderWhite
    const std::int32_t reloadInterval;            // seconds
    std::int64_t lastLoad = 0;                    // seconds since 1970, start of the last completed load
    std::vector<std::wstring> loadErrors;
    bool hasLoadErrors = false;

private:
    struct Snapshot {
        std::map<std::wstring, std::int32_t> entries;
        std::vector<std::wstring> loadErrors;
        bool hasLoadErrors = false;
    };

    void ReadDocument(NOTEID noteId);
    void Load();
    static void Search(SenderFilterCache &cache);
    std::shared_ptr<const Snapshot> Current() const;

    std::mutex loadMutex;             // one load at a time; guards the load fields above
    mutable std::mutex snapshotMutex; // guards current
    std::shared_ptr<const Snapshot> current;
};
