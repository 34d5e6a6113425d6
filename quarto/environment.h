// environment - keeps the Windows sockets layer started for as long as the object lives.
//
// The constructor starts the layer (version 1.1) and raises environment::subsystem_not_ready,
// environment::version_not_supported or environment::generic when it cannot; the destructor releases one start-up
// and never fails. Start-ups are counted, so nested objects are allowed.
#pragma once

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

private:
    win::WSADATA data_{};
};

} // namespace quarto::internet
