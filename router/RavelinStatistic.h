// RavelinStatistic - the hourly server statistics of the mail-file hook: the statistic document and its counters.
//
// Its failures are thrown as RavelinStatistic::RavelinStatisticError with a message that the failing step builds.
#pragma once

#include "common/ErrorBase.h"

class RavelinStatistic {
public:
    RV_ERROR_CLASS(RavelinStatisticError);
};
