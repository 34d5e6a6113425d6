// CustomerProfile - loads and updates the customer profile note of the configuration database.
//
// Load reads the seven items of the "rvcustomerprofile" profile note (a missing or empty item gives an empty field);
// the setters change one field and mark it; Update writes the marked fields, and the replica id of the server's
// directory when the profile has none, then clears the marks. ToString dumps the profile for logs and reports,
// WriteToFile writes its ini section into a file. No handle is kept between calls.
// Its failures (the note does not open, update or close, an item cannot be read or written, the database fails to
// open or close, the replica id cannot be read) are thrown as CustomerProfile::CustomerProfileError.
#pragma once

#include <cstdint>
#include <string>

#include "common/ErrorBase.h"

class CustomerProfile {
public:
    RV_ERROR_CLASS(CustomerProfileError);

    CustomerProfile() = default;

    // Replaces the seven texts from the stored profile; clearReplicaId empties db_replica_id afterwards.
    void Load(bool clearReplicaId = false);
    // Stores the marked fields (and a missing replica id), saves the profile note and clears every mark.
    void Update();
    // The dump: a title line, then one line per field led by indent tab characters; no final line feed.
    std::wstring ToString(std::int32_t indent) const;
    bool HasLanguage() const { return !customer_language.empty(); }

    void SetOrganization(std::wstring value);
    void SetContact(std::wstring value);
    void SetEmail(std::wstring value);
    void SetLanguage(std::wstring value);
    void SetProductPath(std::wstring value);
    void SetProductVersion(std::wstring value);
    void ClearChangeFlags();

    // Writes the customer section of the profile information file, and one more line end, as the whole file.
    // path is the file name's bytes as given, used unchanged. A symbolic link there is refused, not replaced.
    void WriteToFile(const std::string &path) const;

    std::wstring customer_organization;
    std::wstring customer_contact;
    std::wstring customer_email;
    std::wstring customer_language;
    std::wstring db_replica_id;
    std::wstring product_path;
    std::wstring product_version;
    bool customer_organization_changed = false;
    bool customer_contact_changed = false;
    bool customer_email_changed = false;
    bool product_version_changed = false;
    bool product_path_changed = false;
    bool customer_language_changed = false;
};
