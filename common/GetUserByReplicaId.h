// GetUserByReplicaId - finds the user profile document of the configuration database that carries the replica id
// of a given mail file.
//
// A lookup that cannot use the database, compile its selection formula or complete its search is thrown as
// GetUserByReplicaId::GetUserByReplicaIdError.
#pragma once

#include "common/ErrorBase.h"

class GetUserByReplicaId {
public:
    RV_ERROR_CLASS(GetUserByReplicaIdError);
};
