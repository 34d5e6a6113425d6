// ExtensionState - the library-wide state of the SMTP extension, one set per process that loads the library.
//
// The configuration is built when the library loads; the logger is made by the entry point; the engine, the two
// profiles and the sender filter are made by the start-up before the message handler is registered. The handler
// passes a gate for every call: while the gate is closed (before start-up ends, and from the start of the detach
// on) it answers at once, and the detach frees the objects only after the last call inside has left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "domino/em.h"
#include "domino/types.h"

#include "common/CustomerProfile.h"
#include "common/Logger.h"
#include "common/ScanningEngine.h"
#include "common/SenderFilterCache.h"
#include "common/ServerProfileDocument.h"
#include "common/SharedConfiguration.h"

// Counts the handler calls in progress and keeps them out while closed.
class HandlerGate {
public:
    // False when the gate is closed: the caller must not touch the library's objects.
    bool Enter();
    void Leave();
    void Open();
    // Closes the gate and waits until every call that entered has left.
    void CloseAndWait();
    std::int32_t Active() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool open_ = false;
    std::int32_t active_ = 0;
};

// Enter and Leave as one scope.
class GatePass {
public:
    explicit GatePass(HandlerGate &gate) : gate_(gate), entered_(gate.Enter()) {}
    ~GatePass() {
        if (entered_)
            gate_.Leave();
    }
    GatePass(const GatePass &) = delete;
    GatePass &operator=(const GatePass &) = delete;
    bool Entered() const { return entered_; }

private:
    HandlerGate &gate_;
    const bool entered_;
};

extern SharedConfiguration ExtensionConfiguration;
extern std::wstring TaskExecutableName;
extern std::int32_t ExtensionStarted;
extern std::unique_ptr<Logger> ExtensionLogger;
extern WORD ExtensionRecursionId;
extern HEMREGISTRATION ExtensionRegistration;
extern std::unique_ptr<ScanningEngine> ExtensionEngine;
extern std::unique_ptr<CustomerProfile> ExtensionCustomerProfile;
extern std::unique_ptr<ServerProfileDocument> ExtensionServerProfile;
extern std::unique_ptr<SenderFilterCache> ExtensionSenderFilter;
// The handler that the start-up registers, recorded when the library attaches.
extern EMHANDLER ExtensionHandler;
// The product folder of this installation, where the log and the debug copy of the last message live.
extern std::wstring ExtensionProductFolder;
extern HandlerGate ExtensionGate;
