// BenchDirectory - what the benchmarks of the user import and of the tools that run it share: a stop at any call
// that fails (BenchCheck.h), a names.nsf with one Person document and one mail file per user, and an import run to
// its end.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domino/api.h"

#include "import/NabImport.h"

#include "tests/support/BenchCheck.h"
#include "tests/support/TypedItems.h"

namespace benchdirectory {

constexpr std::int32_t kImportBatchSize = 50;
constexpr wchar_t kServerName[] = L"Mail1/Acme";

using bench::Check;

// Writes the item in place of those of its name.
inline void Write(NOTEHANDLE note, const test_support::TypedItem &item) {
    Check(test_support::SetItem(note, item), ("writing item " + item.name).c_str());
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The import of every Person document of names.nsf, in batches, to its end; a failed step stops the benchmark.
inline void RunImport() {
    NAB::NabImport job(kImportBatchSize, kServerName, false, true);
    job.Run();
    while (!job.IsDone()) {
        if (!job.Run()) {
            std::fprintf(stderr, "an import step failed\n");
            std::abort();
        }
    }
}

// Adds `users` Person documents to names.nsf in the data directory `data`. User n gets the mail file
// mail/user<n>.nsf, a copy of the empty database `emptyMailFile` (a path below `data`), with the title
// "Mail of user <n>" and the replica id {firstReplica + n, replicaHigh}. Answers the mail files' names.
inline std::vector<std::string> AddUsers(const std::string &data, const std::string &emptyMailFile, std::size_t users,
                                         DWORD replicaHigh, DWORD firstReplica) {
    std::vector<std::string> mailFiles;
    DBHANDLE names = NULLHANDLE;
    Check(NSFDbOpen("names.nsf", &names), "NSFDbOpen names.nsf");
    for (std::size_t n = 0; n < users; ++n) {
        // A copy of one empty mail file, given its own replica id and title, is quicker to make than a new one.
        const std::string mailFile = "mail/user" + std::to_string(n) + ".nsf";
        std::filesystem::copy_file(data + "/" + emptyMailFile, data + "/" + mailFile);
        DBHANDLE mail = NULLHANDLE;
        Check(NSFDbOpen(mailFile.c_str(), &mail), "NSFDbOpen mail file");
        char info[NSF_INFO_SIZE] = "";
        NSFDbInfoModify(info, INFOPARSE_TITLE, ("Mail of user " + std::to_string(n)).c_str());
        Check(NSFDbInfoSet(mail, info), "NSFDbInfoSet");
        DBREPLICAINFO replica{};
        replica.ID.Innards[1] = replicaHigh;
        replica.ID.Innards[0] = static_cast<DWORD>(firstReplica + n);
        Check(NSFDbReplicaInfoSet(mail, &replica), "NSFDbReplicaInfoSet");
        NSFDbClose(mail);
        mailFiles.push_back(mailFile);

        NOTEHANDLE person = NULLHANDLE;
        Check(NSFNoteCreate(names, &person), "NSFNoteCreate person");
        for (const test_support::TypedItem &item :
             {test_support::TextItem("Form", "Person"), test_support::TextItem("Type", "Person"),
              test_support::ListItem("FullName", {"CN=User " + std::to_string(n) + "/O=Acme"}),
              test_support::TextItem("MailServer", "Mail1/Acme"),
              test_support::TextItem("MailFile", "mail/user" + std::to_string(n))})
            Write(person, item);
        Check(NSFNoteUpdate(person, 0), "NSFNoteUpdate person");
        NSFNoteClose(person);
    }
    NSFDbClose(names);
    return mailFiles;
}

} // namespace benchdirectory
