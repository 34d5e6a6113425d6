// NsfDbInfo - reads and changes the information buffer of a database (title, template name, design class).
//
// The constructor reads the buffer of a database whose handle the caller keeps open; fields are read and replaced
// only through the API's field calls, and Save writes the whole buffer back, into the database's information and as
// the "$TITLE" item of its icon note. A failing Domino call in the constructor or in Save is thrown as
// NsfDbInfo::NsfDbInfoError: the step's fixed text followed by the status text.
#pragma once

#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbInfo {
public:
    RV_ERROR_CLASS(NsfDbInfoError);

    explicit NsfDbInfo(const DBHANDLE &database);

    // Field 2: the name under which the database is offered as a template; empty when it has none.
    std::string GetTemplateName() const;
    // One field of the buffer, at most 127 bytes.
    std::string GetField(WORD field) const;
    // Field 3: the template whose design the database inherits. Changes the buffer only.
    void SetDesignClass(const std::string &designClass);
    void Save();

private:
    char info_[NSF_INFO_SIZE] = {};
    const DBHANDLE &database_;
};
