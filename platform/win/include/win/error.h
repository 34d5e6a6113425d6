// win/error.h - the calling thread's last-error value.
//
// One thread-local value serves GetLastError/SetLastError and the sockets layer's WSAGetLastError/WSASetLastError,
// as on Windows. Every call of this layer that fails sets it; a successful call may leave it unchanged.
#pragma once

#include "win/types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);

} // namespace win
