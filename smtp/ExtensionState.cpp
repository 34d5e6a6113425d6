// ExtensionState - the globals.
#include "smtp/ExtensionState.h"

// The globals share one file, so C++ builds them from top to bottom and destroys them in reverse:
// objects still held here go before the logger and the configuration.
SharedConfiguration ExtensionConfiguration;
std::wstring TaskExecutableName;
std::int32_t ExtensionStarted = 0;
std::unique_ptr<Logger> ExtensionLogger;
WORD ExtensionRecursionId = 0;
HEMREGISTRATION ExtensionRegistration = 0;
std::unique_ptr<ScanningEngine> ExtensionEngine;
std::unique_ptr<CustomerProfile> ExtensionCustomerProfile;
std::unique_ptr<ServerProfileDocument> ExtensionServerProfile;
std::unique_ptr<SenderFilterCache> ExtensionSenderFilter;
EMHANDLER ExtensionHandler = nullptr;
std::wstring ExtensionProductFolder;
HandlerGate ExtensionGate;
