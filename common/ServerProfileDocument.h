// ServerProfileDocument - loads and updates the server profile note of the configuration database.
//
// One "rvserverprofile" profile note per server, keyed by the server name in UTF-8. Load fills an empty server name
// from notes.ini, then takes each of the four items that is present and not empty (an absent item keeps the field);
// the setters change one field and mark it; Update writes the marked fields and clears the marks. ToString dumps the
// document for logs and reports. No handle is kept between calls.
// Its failures (the note does not open, update or close, an item cannot be read or written, the database fails to
// open or close) are thrown as ServerProfileDocument::ServerProfileDocumentError.
#pragma once

#include <cstdint>
#include <string>

#include "common/ErrorBase.h"

class ServerProfileDocument {
public:
    RV_ERROR_CLASS(ServerProfileDocumentError);

    ServerProfileDocument() = default;

    void Load();
    // Stores the marked fields into this server's profile note and clears the marks once it is saved.
    void Update();
    // The dump: a title line, then one line per field led by indent tab characters; no final line feed.
    std::wstring ToString(std::int32_t indent) const;

    void SetServerName(std::wstring value);
    void SetDominoVersion(std::wstring value);
    void SetScanningEngineVersion(std::wstring value);
    void SetRvlVersion(std::wstring value);

    bool HasProductVersion() const { return !rvl_version.empty(); }
    std::wstring GetProductVersion() const { return rvl_version; }
    std::wstring ServerName() const { return server_name; }

    std::wstring server_name;
    std::wstring domino_version;
    std::wstring scanning_engine_version;
    std::wstring rvl_version;
    bool server_name_changed = false;
    bool domino_version_changed = false;
    bool scanning_engine_version_changed = false;
    bool rvl_version_changed = false;
};
