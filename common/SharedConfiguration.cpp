// SharedConfiguration - copy, load, publish.
#include "common/SharedConfiguration.h"

#include "common/CurrentTime.h"

// Init and Reload hold reloadMutex_ for the whole load, while Get and Publish hold snapshotMutex_
// just to copy or swap the pointer, which is never null from construction on.
SharedConfiguration::SharedConfiguration() : current_(std::make_shared<const RVLConfiguration>()) {}

void SharedConfiguration::Init() {
    std::lock_guard<std::mutex> reloading(reloadMutex_);
    auto fresh = std::make_shared<RVLConfiguration>();
    fresh->Init();
    Publish(std::move(fresh));
}

void SharedConfiguration::Reload(bool &reloaded) {
    std::lock_guard<std::mutex> reloading(reloadMutex_);
    std::shared_ptr<const RVLConfiguration> current = Get();
    if (!current->ReloadDue(CurrentUnixTime())) {
        reloaded = false;
        return;
    }
    auto next = std::make_shared<RVLConfiguration>(*current);
    try {
        next->Reload(reloaded);
    } catch (...) {
        // The copy is published on failure too, because it carries the changed reload state; with
        // the old snapshot left in place, the next call would find the reload still due.
        Publish(std::move(next));
        throw;
    }
    Publish(std::move(next));
}

std::shared_ptr<const RVLConfiguration> SharedConfiguration::Get() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return current_;
}

void SharedConfiguration::Publish(std::shared_ptr<const RVLConfiguration> configuration) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    current_ = std::move(configuration);
}
