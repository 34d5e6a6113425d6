// ConfigurationDatabase - the name of the configuration database that every program of the product shares: the
// SMTP extension, the mail-file hook, the add-in task and the console tools open it under this one name.
//
// The name is the bare file name, so the API finds it in the data directory. Texts that quote it (messages, log
// lines) keep it inside their own wording. A name only: nothing here fails.
#pragma once

inline constexpr char kConfigurationDatabase[] = "RURizi.zor";
