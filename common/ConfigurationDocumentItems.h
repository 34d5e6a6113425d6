// ConfigurationDocumentItems - the forms and item names of the documents that several programs share in the
// configuration database: the per-user profile document and note, the event document and the installed-update note.
//
// One name per item, each the exact text under which the item is stored: writer and reader meet only on the note,
// so a name spelt differently on one side is an item the other never sees. The texts are the stored names as they
// are, letter case included ("REPLICAID", "FilterSetting", "stat_incoming"). Names only: nothing here fails.
#pragma once

// The item every document names its form with.
inline constexpr char kFormItem[] = "Form";

// A user's profile document, written by the user import, completed by administrators and read by the mail-file hook;
// the user synchronisation exchanges its items with the user's profile note, which the hook counts on.
namespace UserProfileItem {

// The form of the document and the name of the profile note (keyed by the mail file's replica id).
inline constexpr char Form[] = "rvProfile";
// Written by the import from the directory entry.
inline constexpr char ReplicaId[] = "REPLICAID";
inline constexpr char Name[] = "NAME";
inline constexpr char FullName[] = "FULLNAME";
inline constexpr char Server[] = "Server";
inline constexpr char Type[] = "Type";
inline constexpr char FilePath[] = "FilePath";
inline constexpr char Subject[] = "Subject";
// Copied from the default recipient profile when the import creates the document; "1" switches the filter on.
inline constexpr char FilterSetting[] = "FilterSetting";
// Set by administrators; "1" switches the virus scan on.
inline constexpr char VirusScan[] = "VirusScan";
// The user's own sender lists, set by administrators.
inline constexpr char BlacklistEmail[] = "blacklist_email";
inline constexpr char BlacklistDomain[] = "blacklist_domain";
inline constexpr char WhitelistDomain[] = "whitelist_domain";
inline constexpr char WhitelistEmail[] = "whitelist_email";
// The hook's counters on the profile note, copied onto the document by the synchronisation.
inline constexpr char Incoming[] = "stat_incoming";
inline constexpr char Spam[] = "stat_spam";
inline constexpr char Infected[] = "stat_infected";
inline constexpr char Language[] = "stat_language";

} // namespace UserProfileItem

// An event document, written by the add-in task's jobs and listed by the diagnostics tool.
namespace EventItem {

inline constexpr char Form[] = "rvEvent";
inline constexpr char Subject[] = "Subject";
inline constexpr char Reported[] = "reported";
inline constexpr char Server[] = "Server";
inline constexpr char Category[] = "category";
inline constexpr char CategoryText[] = "category_text";
inline constexpr char Event[] = "event";

} // namespace EventItem

// An installed-update note, written by the update jobs and listed by the diagnostics tool.
namespace InstalledUpdateItem {

inline constexpr char Form[] = "rvinstallationupdatenote";
inline constexpr char Version[] = "update_version";
inline constexpr char Item[] = "install_item";
inline constexpr char Server[] = "installed_on_server";
inline constexpr char Subject[] = "Subject";
inline constexpr char Date[] = "installed_date";

} // namespace InstalledUpdateItem
