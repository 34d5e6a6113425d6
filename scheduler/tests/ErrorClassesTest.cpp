#include "import/AddressBook.h"
#include "import/AddressBooks.h"
#include "import/DirectoryEntry.h"
#include "import/NabImport.h"
#include "import/ReadDirectory.h"
#include "import/UserProfileSynchronisation.h"

#include "scheduler/LogExport.h"
#include "scheduler/SoftwareUpdateTools.h"
#include "tests/support/ErrorClassTable.h"

TEST(ErrorClasses, SchedulerOwners) {
    ErrorClassTable<AddressBook::AddressBookError, AddressBooks::AddressBooksError, ReadDirectory::ReadDirectoryError,
                    DirectoryEntry::DirectoryEntryError, UserProfileSynchronisation::UserProfileSynchronisationError,
                    NAB::NabImport::NabImportAddItemError, NAB::NabImport::NabImportUpdateError,
                    NAB::NabImport::NabImportCreateError, NAB::NabImport::NabImportUpdateOrCreateError,
                    LogExport::LogExportError, SoftwareUpdateTools::SoftwareUpdateToolsError>::Check();
}
