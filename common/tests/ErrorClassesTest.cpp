/*
 * Passes the error classes of several common headers as one type list to ErrorClassTable, whose
 * Check tests them together. A further error class is covered by including its header and adding
 * it to the list.
 */
#include "common/CreateEvent.h"
#include "common/CustomerProfile.h"
#include "common/DefaultRecipientProfile.h"
#include "common/GetUserByReplicaId.h"
#include "common/InstalledUpdateNote.h"
#include "common/MainServer.h"
#include "common/ProfileInformationFile.h"
#include "common/ServerProfileDocument.h"

#include "tests/support/ErrorClassTable.h"

TEST(ErrorClasses, CommonOwners) {
    ErrorClassTable<CustomerProfile::CustomerProfileError, ServerProfileDocument::ServerProfileDocumentError,
                    DefaultRecipientProfile::DefaultRecipientProfileError, MainServer::MainServerError,
                    ProfileInformationFileError, CreateEventError, GetUserByReplicaId::GetUserByReplicaIdError,
                    InstalledUpdateNote::InstalledUpdateNoteError>::Check();
}
