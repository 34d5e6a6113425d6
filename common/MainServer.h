// MainServer - elects the main server through the MainServer documents of the configuration database.
//
// Load searches RURizi.zor for the documents of form "MainServer". With none, it writes one naming this server,
// which is then the main server; otherwise the document with the earliest "created" time names it (on equal times
// the first one the search delivers). IsMainServer compares that name with this server's exactly. Existing
// documents are never changed or removed, and no handle is kept between calls.
// A search for the documents, the creation of this server's own document or the reading of a found one that fails
// is thrown as MainServer::MainServerError.
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class MainServer {
public:
    RV_ERROR_CLASS(MainServerError);

    struct Candidate {
        std::wstring serverName;
        TIMEDATE created;
    };

    // Keeps a reference: the caller keeps the name alive and unchanged while the object lives.
    explicit MainServer(const std::wstring &ownServerName) : ownServerName_(ownServerName) {}
    MainServer(const MainServer &) = delete;
    MainServer &operator=(const MainServer &) = delete;

    // Runs the election once.
    void Load();
    // True once Load completed and the elected name equals this server's name exactly.
    bool IsMainServer() const;

    const std::wstring &GetMainServerName() const { return mainServerName_; }
    const std::vector<Candidate> &GetCandidates() const { return candidates_; }

private:
    void Create(const std::wstring &serverName);
    void ReadNotes(const std::vector<NOTEID> &noteIds);
    void SelectEarliest();

    const std::wstring &ownServerName_;
    std::wstring mainServerName_;
    bool loaded_ = false;
    std::vector<Candidate> candidates_;
};
