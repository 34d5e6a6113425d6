// ExtensionState - the globals and the handler gate.
#include "smtp/ExtensionState.h"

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

bool HandlerGate::Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
        return false;
    ++active_;
    return true;
}

void HandlerGate::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0)
        idle_.notify_all();
}

void HandlerGate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

void HandlerGate::CloseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    idle_.wait(lock, [this] { return active_ == 0; });
}

std::int32_t HandlerGate::Active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}
