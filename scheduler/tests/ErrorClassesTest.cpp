#include "scheduler/LogExport.h"
#include "scheduler/SoftwareUpdateTools.h"
#include "scheduler/import/AddressBook.h"
#include "scheduler/import/AddressBooks.h"
#include "scheduler/import/DirectoryEntry.h"
#include "scheduler/import/NabImport.h"
#include "scheduler/import/ReadDirectory.h"
#include "scheduler/import/UserProfileSynchronisation.h"
#include "tests/support/ErrorClassTable.h"

TEST(ErrorClasses, SchedulerOwners) {
    ErrorClassTable<AddressBook::AddressBookError, AddressBooks::AddressBooksError, ReadDirectory::ReadDirectoryError,
                    DirectoryEntry::DirectoryEntryError, UserProfileSynchronisation::UserProfileSynchronisationError,
                    NAB::NabImport::NabImportAddItemError, NAB::NabImport::NabImportUpdateError,
                    NAB::NabImport::NabImportCreateError, NAB::NabImport::NabImportUpdateOrCreateError,
                    LogExport::LogExportError, SoftwareUpdateTools::SoftwareUpdateToolsError>::Check();
}
