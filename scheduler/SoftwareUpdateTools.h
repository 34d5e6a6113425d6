// SoftwareUpdateTools - tests whether today's weekday and the current hour are those configured for updates and
// whether a component is wanted.
//
// The answers read the configuration passed with each call and keep nothing, so a reloaded configuration counts at
// the next call. Each "no" comes with its reason text for the log. A configuration whose lists are empty or hold
// unknown numbers simply answers no. A current time that cannot be split into its calendar parts is thrown as
// SoftwareUpdateTools::SoftwareUpdateToolsError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ErrorBase.h"

class RVLConfiguration;

class SoftwareUpdateTools {
public:
    RV_ERROR_CLASS(SoftwareUpdateToolsError);

    SoftwareUpdateTools() = delete;

    // True in the configured hour (local time, 0-23) of a configured weekday (1 = Sunday ... 7 = Saturday); the
    // reason is set whatever the answer.
    static bool IsUpdateTime(const std::vector<std::int32_t> &updateDays, std::int32_t updateHour,
                             std::wstring &reason);
    // True when it is update time and the scanning engine (component "1") is wanted; the reason is set only on false.
    static bool ShouldUpdateEngine(const RVLConfiguration &configuration, std::wstring &reason);
    // The same for the Domino module (component "2").
    static bool ShouldUpdateModule(const RVLConfiguration &configuration, std::wstring &reason);
};
