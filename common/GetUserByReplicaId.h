// GetUserByReplicaId - finds the user profile document of the configuration database that carries the replica id
// of a given mail file.
//
// Find searches the "rvProfile" documents of RURizi.zor whose REPLICAID equals the text (the last match wins) and
// answers the note id, 0 when none matches. A lookup that cannot use the database, compile its selection formula or
// complete its search is thrown as GetUserByReplicaId::GetUserByReplicaIdError.
#pragma once

#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class GetUserByReplicaId {
public:
    RV_ERROR_CLASS(GetUserByReplicaIdError);

    // The text is referred to, not copied: it must outlive the object.
    explicit GetUserByReplicaId(const std::string &replicaId) : replicaId_(replicaId) {}

    NOTEID Find();

    NOTEID foundNoteId = 0;

private:
    const std::string &replicaId_;
};
