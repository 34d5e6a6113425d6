// environment - keeps the Windows sockets layer started for as long as the object lives.
//
// The constructor starts the layer (version 1.1) and raises environment::subsystem_not_ready,
// environment::version_not_supported or environment::generic when it cannot; the destructor releases one start-up
// and never fails. Start-ups are counted, so nested objects are allowed. host_name and offline ask the system and
// need no instance: host_name raises environment::subsystem_not_ready before any start-up.
#pragma once

#include <string>

#include "win/winsock.h"

#include "quarto/exception.h"

namespace quarto::internet {

class environment : public environment_exceptions {
public:
    environment();
    environment(const environment &) = delete;
    environment &operator=(const environment &) = delete;
    ~environment();

    // Releases one start-up; a layer that is not started is no failure.
    void cleanup();

    // The local host name in the system's ANSI code page.
    static std::string host_name();
    // True only when the system is set to offline mode; a missing connection alone is not offline.
    static bool offline();

private:
    win::WSADATA data_{};
};

} // namespace quarto::internet
