// InstalledUpdates - the installed-updates section of the diagnostics report: the installed-update notes of the
// configuration database.
//
// Report searches the notes of the form "rvinstallationupdatenote", reads server, component, version and date of
// each into a list kept in the search's order (nothing sorted or merged) and writes the list, one block per note, to
// the report's channels. It reads, never writes. A note that cannot be read is thrown as
// InstalledUpdates::InstalledUpdateLoadError with the lower message; any failure of the search, of the database or of
// one note ends the whole list as InstalledUpdates::InstalledUpdatesError, which Report writes instead of the list.
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class Logger;

class InstalledUpdates {
public:
    RV_ERROR_CLASS(InstalledUpdatesError);
    RV_ERROR_CLASS(InstalledUpdateLoadError);

    // One installed-update note; an absent or empty item gives an empty text.
    struct UpdateItem {
        std::wstring installed_on_server;
        std::wstring install_item;
        std::wstring update_version;
        std::wstring installed_date;

        // The server name, then the date, item and version lines, each led by indent + 1 tabs.
        std::wstring ToString(unsigned int indent) const;
    };

    // The whole section: "SEARCHING FOR INSTALLED UPDATES...", then the list or the error's message.
    static void Report(Logger &log, bool echo);

    InstalledUpdates() = default;

    void Load();
    void ReadNote(const NOTEID &noteId);
    // "INSTALLED UPDATES:" and per item a line feed, indent tabs and the item's block.
    std::wstring Print(unsigned int indent) const;

    const std::vector<UpdateItem> &Items() const { return items_; }

private:
    std::vector<UpdateItem> items_;
};
