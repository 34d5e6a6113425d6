// MainServer - the election over the MainServer documents of RURizi.zor.
//
// Create writes Subject, Form, rvmainserver and created, in this order, into a new document; ReadNotes collects the
// name and time of every found document in the search's order; SelectEarliest keeps the first of the earliest. On a
// failure path the note and the database are closed silently, so the caller receives the error of the failing step.
#include "common/MainServer.h"

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/DominoApiTools.h"
#include "common/FormulaSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

namespace {

constexpr char kSelection[] = "SELECT Form=\"MainServer\"";

} // namespace

void MainServer::Load() {
    try {
        FormulaSearch search(kConfigurationDatabase, kSelection);
        search.Execute();
        if (search.GetCount() < 1) {
            Create(ownServerName_);
        } else {
            ReadNotes(search.GetNoteIds());
            SelectEarliest();
        }
    } catch (FormulaSearch::FormulaSearchError error) {
        throw MainServerError(error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw MainServerError(error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw MainServerError(error.Message());
    }
}

bool MainServer::IsMainServer() const {
    return loaded_ && mainServerName_ == ownServerName_;
}

void MainServer::Create(const std::wstring &serverName) {
    NsfDbConnection database(kConfigurationDatabase);
    NOTEHANDLE created = NULLHANDLE;
    const STATUS status = NSFNoteCreate(database.GetHandle(), &created);
    if (status != NOERROR)
        throw MainServerError(L"Could not create Main server note: " + DominoApiTools::GetStatusText(status));
    try {
        NoteHandle handle(created);
        NsfNote note(handle.GetHandle());
        note.SetTextItemUtf8("Subject", serverName);
        note.SetTextItem("Form", "MainServer");
        note.SetTextItemUtf8("rvmainserver", serverName);
        note.SetTimeItemNow("created");
        handle.Update();
        mainServerName_ = serverName;
        loaded_ = true;
        handle.Close();
    } catch (NsfNote::DominoApiError error) {
        throw MainServerError(L"Could not create Main server note: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw MainServerError(L"Could not create Main server note: " + error.Message());
    } catch (NoteHandle::NoteHandleError error) {
        throw MainServerError(L"Could not create Main server note: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw MainServerError(L"Could not create Main server note: " + error.Message());
    }
    database.Close();
}

void MainServer::ReadNotes(const std::vector<NOTEID> &noteIds) {
    NsfDbConnection database(kConfigurationDatabase);
    try {
        for (const NOTEID noteId : noteIds) {
            NoteHandle handle(database, noteId);
            NsfNote note(handle.GetHandle());
            Candidate candidate;
            candidate.serverName = note.GetTextItemOrEmpty("rvmainserver");
            candidate.created = note.GetTimeItemOrNow("created");
            candidates_.push_back(candidate);
            handle.Close();
        }
    } catch (NoteHandle::NoteHandleError error) {
        throw MainServerError(L"Could not read field rvmainserver: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw MainServerError(L"Could not read field rvmainserver: " + error.Message());
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        throw MainServerError(L"Could not read field rvmainserver: " + error.Message());
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        throw MainServerError(L"Could not read field rvmainserver: " + error.Message());
    }
    database.Close();
}

void MainServer::SelectEarliest() {
    if (candidates_.empty())
        return; // Load calls this only after a search that found documents
    Candidate best = candidates_.front();
    for (const Candidate &candidate : candidates_) {
        // Only a strictly earlier time replaces the best one, so the first of equal times wins.
        if (TimeDateCompare(&best.created, &candidate.created) == 1)
            best = candidate;
    }
    mainServerName_ = best.serverName;
    loaded_ = true;
}
