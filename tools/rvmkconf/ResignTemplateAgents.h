// ResignTemplateAgents - replaces every agent note of an open database by a freshly signed copy.
//
// One search over the agent notes calls CopyAndSignAgent for each: the copy loses "$UpdatedBy" and the old
// signature, gets a new originator id, is signed with the identity of the run and stored, and the old note is
// deleted. Nothing is thrown: each failure appends its text to one collected message, and the routine answers
// whether that message stayed empty. A failed open or close of an agent note ends the search.
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

struct AgentResignContext {
    const DBHANDLE &database;
    std::vector<std::wstring> &names;
    std::wstring message;
};

// Search callback: treats one agent note; a non-zero result ends the search.
STATUS CopyAndSignAgent(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary);

// Overwrites message with the collected failure texts; true when there were none.
bool ResignTemplateAgents(const DBHANDLE &database, std::vector<std::wstring> &names, std::wstring &message);
