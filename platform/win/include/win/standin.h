// win/standin.h - test controls of the Windows-services layer (not part of any emulated interface).
#pragma once

#include "win/types.h"

namespace win {

// Verification states that WinVerifyTrust left and no close has freed yet.
DWORD PLATWIN_OpenTrustStates();

} // namespace win
