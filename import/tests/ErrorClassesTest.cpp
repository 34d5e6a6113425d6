// The error classes of the user import and synchronisation, each against the shape every error class shares.
#include "import/AddressBook.h"
#include "import/AddressBooks.h"
#include "import/DirectoryEntry.h"
#include "import/NabImport.h"
#include "import/ReadDirectory.h"
#include "import/UserProfileSynchronisation.h"

#include "tests/support/ErrorClassTable.h"

TEST(ErrorClasses, ImportOwners) {
    ErrorClassTable<AddressBook::AddressBookError, AddressBooks::AddressBooksError, ReadDirectory::ReadDirectoryError,
                    DirectoryEntry::DirectoryEntryError, UserProfileSynchronisation::UserProfileSynchronisationError,
                    NAB::NabImport::NabImportAddItemError, NAB::NabImport::NabImportUpdateError,
                    NAB::NabImport::NabImportCreateError, NAB::NabImport::NabImportUpdateOrCreateError>::Check();
}
