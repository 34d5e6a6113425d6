// SharedConfiguration - one configuration read by many threads while one of them reloads it.
//
// Readers take a snapshot with Get() once per call and keep it to the end of the call; a snapshot never changes.
// Reload runs one at a time: it loads into a copy and then publishes the copy, so readers see either the old or the
// new configuration, never one half loaded. A failed reload publishes only its bookkeeping (reloading switched off)
// and throws the configuration's error on; the last good values stay.
#pragma once

#include <memory>
#include <mutex>

#include "common/RVLConfiguration.h"

class SharedConfiguration {
public:
    // Holds a configuration as constructed: no tables, no defaults, reloading off.
    SharedConfiguration();
    SharedConfiguration(const SharedConfiguration &) = delete;
    SharedConfiguration &operator=(const SharedConfiguration &) = delete;

    // Publishes a freshly initialised configuration.
    void Init();
    // As RVLConfiguration::Reload, on a copy that replaces the current snapshot.
    void Reload(bool &reloaded);
    std::shared_ptr<const RVLConfiguration> Get() const;

private:
    void Publish(std::shared_ptr<const RVLConfiguration> configuration);

    mutable std::mutex snapshotMutex_;
    std::mutex reloadMutex_;
    std::shared_ptr<const RVLConfiguration> current_;
};
