// NsfDbInfo - reads and changes the information buffer of a database (title, template name, design class).
//
// A failing Domino call in its constructor or in its save is thrown as NsfDbInfo::NsfDbInfoError.
#pragma once

#include "common/ErrorBase.h"

class NsfDbInfo {
public:
    RV_ERROR_CLASS(NsfDbInfoError);
};
