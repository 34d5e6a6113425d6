// ExtensionState - the library-wide state of the SMTP extension, one set per process that loads the library.
//
// The configuration is built when the library loads; the logger is made by the entry point; the engine, the two
// profiles and the sender filter are made by the start-up before the message handler is registered. The handler
// passes a gate for every call: while the gate is closed (before start-up ends, and from the start of the detach
// on) it answers at once, and the detach frees the objects only after the last call inside has left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domino/em.h"
#include "domino/types.h"

#include "common/CustomerProfile.h"
#include "common/HandlerGate.h"
#include "common/Logger.h"
#include "common/ScanningEngine.h"
#include "common/SenderFilterCache.h"
#include "common/ServerProfileDocument.h"
#include "common/SharedConfiguration.h"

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
