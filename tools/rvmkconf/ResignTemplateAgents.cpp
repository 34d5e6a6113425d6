// ResignTemplateAgents - signs the agents of a template again, one copy per agent.
//
// The old note is changed in memory only (its "$UpdatedBy" and signature removed) and deleted once its signed copy
// is stored as a note of its own, so a failure before the store leaves the agent as it was. Texts that start a new line
// in the collected message begin with "\n"; the others follow the previous text directly.
#include "tools/rvmkconf/ResignTemplateAgents.h"

#include "domino/nsf.h"
#include "domino/search.h"

#include "common/DominoApiTools.h"
#include "common/NsfNote.h"

namespace {

constexpr WORD kAgentNoteClass = NOTE_CLASS_FILTER;

std::wstring StatusText(STATUS status) {
    return DominoApiTools::GetStatusText(status);
}

// The first entry of "$TITLE", or "Unknown" when the agent has no usable title. Failures are collected and
// answered with false.
bool ReadTitle(NsfNote &note, std::wstring &title, std::wstring &message) {
    std::vector<std::wstring> titles;
    try {
        if (note.HasValue("$TITLE")) {
            note.GetTextList("$TITLE", titles, true);
        }
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        message += L"\nItem not present: " + error.Message();
        return false;
    } catch (NsfNote::NsfNoteError error) {
        message += L"\nCould not read title: " + error.Message();
        return false;
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        // A title of another type is reported like any unreadable title.
        message += L"\nCould not read title: " + error.Message();
        return false;
    }
    title = titles.empty() ? L"Unknown" : titles.front();
    return true;
}

void CompareWithNames(const std::vector<std::wstring> &names, const std::wstring &title) {
    for (const std::wstring &name : names) {
        if (name == title) {
            break; // the outcome changes nothing that follows
        }
    }
}

} // namespace

STATUS CopyAndSignAgent(void *context, SEARCH_MATCH *match, ITEM_TABLE *) {
    if (context == nullptr || match == nullptr) {
        return ERR_SI_ARGUMENT;
    }
    AgentResignContext &resign = *static_cast<AgentResignContext *>(context);
    const NOTEID noteId = match->ID.NoteID;

    NOTEHANDLE oldNote = NULLHANDLE;
    STATUS status = NSFNoteOpen(resign.database, noteId, 0, &oldNote);
    if (status != NOERROR) {
        resign.message += L"\nCould not open note: " + StatusText(status);
        return status;
    }
    NsfNote note(oldNote);
    std::wstring title;
    if (!ReadTitle(note, title, resign.message)) {
        NSFNoteClose(oldNote);
        return NOERROR;
    }
    CompareWithNames(resign.names, title);

    // A note that was stored by an earlier run carries no "$UpdatedBy": nothing to remove is no failure.
    if (note.HasItem("$UpdatedBy") && !note.DeleteItem("$UpdatedBy")) {
        resign.message += L"Could not remove UpdateBy from note.";
    }
    status = NSFNoteUnsign(oldNote);
    if (status != NOERROR) {
        resign.message += L"Could not unsign note " + title + L": " + StatusText(status);
    }

    NOTEHANDLE copy = NULLHANDLE;
    status = NSFNoteCopy(oldNote, &copy);
    if (status != NOERROR) {
        resign.message += L"Could not copy note " + title + L": " + StatusText(status);
    } else {
        ORIGINATORID originatorId{};
        status = NSFDbGenerateOID(resign.database, &originatorId);
        if (status != NOERROR) {
            resign.message += L"Could not generate OID: " + StatusText(status);
        } else {
            NSFNoteSetInfo(copy, _NOTE_OID, &originatorId);
            NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
            // Neither call answers a status. A copy that kept the agent's id would be stored over the agent, which
            // is then deleted: only a copy known to have no id yet is stored.
            NOTEID copyId = noteId;
            NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
            if (copyId != 0) {
                resign.message += L"\nCould not copy note " + title + L": the copy kept the note's id.";
            } else if ((status = NSFNoteSign(copy)) != NOERROR) {
                resign.message += L"\nCould not sign note " + title + L": " + StatusText(status);
            } else if ((status = NSFNoteUpdate(copy, UPDATE_NOCOMMIT)) != NOERROR) {
                resign.message += L"\nCould not update note " + title + L": " + StatusText(status);
            } else if ((status = NSFNoteDelete(resign.database, noteId, UPDATE_NOCOMMIT)) != NOERROR) {
                resign.message += L"Could not delete  note " + title + L": " + StatusText(status);
            }
        }
        status = NSFNoteClose(copy);
        if (status != NOERROR) {
            resign.message += L"Could not close new  note: " + StatusText(status);
        }
    }
    status = NSFNoteClose(oldNote);
    if (status != NOERROR) {
        resign.message += L"\nCould not close note " + title + L": " + StatusText(status);
        return status;
    }
    return NOERROR;
}

bool ResignTemplateAgents(const DBHANDLE &database, std::vector<std::wstring> &names, std::wstring &message) {
    AgentResignContext context{database, names, std::wstring()};
    const STATUS status =
        NSFSearch(database, NULLHANDLE, nullptr, 0, kAgentNoteClass, nullptr, CopyAndSignAgent, &context, nullptr);
    if (status != NOERROR) {
        context.message += L"\nSearch failed: " + StatusText(status);
    }
    message = context.message;
    return message.empty();
}
