// ExtensionContext - the objects that one call of the SMTP extension's message handler works with.
//
// The library holds them from start-up to unload; the message handler, the settings reload and the scan reach them
// only through this record, so they run the same on the library's objects and on a test's. Only the library's entry
// points and its start-up touch the library-wide state.
#pragma once

#include <string>

class CustomerProfile;
class Logger;
class ScanningEngine;
class SenderFilterCache;
class SharedConfiguration;

struct ExtensionContext {
    SharedConfiguration &configuration;
    Logger &logger;
    ScanningEngine &engine;
    SenderFilterCache &senderFilter;
    CustomerProfile &customerProfile;
    // Where the debug copy of the last scanned message is written.
    const std::wstring &productFolder;
};
