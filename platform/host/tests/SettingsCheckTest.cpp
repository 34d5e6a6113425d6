/* SettingsCheckTest.cpp - the slips the server names in notes.ini: misspelt names with the known name meant, names
 * of the system's own prefixes that nothing reads, other programs' settings left alone, a known setting on a line
 * without '=', a password with a blank at an end (never its value), and a ServerTasks without tasks, without the
 * SMTP listener or with the listener but no router. */
#include "SettingsCheck.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// What an installation's notes.ini holds besides the line under test: nothing in it is a slip.
const Lines kInstallation = {"[Notes]",
                             "Directory=/srv/data",
                             "ServerName=Mail1/Acme",
                             "ServerTasks=Router,SMTP,nrvjobs",
                             "EXTMGR_ADDINS=rvsmtp.dll",
                             "NSF_HOOKS=rvrouter",
                             "rvl_community_account=4711"};

Lines With(const std::string &line) {
    Lines lines = kInstallation;
    lines.push_back(line);
    return lines;
}

TEST(SettingsCheck, NamesASlipWithTheSettingItIsMeantFor) {
    struct Case {
        const char *line;
        const char *slip; // "" when the line is no slip
    };
    const Case cases[] = {
        {"rvl_comunity_password=secret",
         "notes.ini: no program reads \"rvl_comunity_password\"; did you mean rvl_community_password?"},
        {"StandIn_SMTPPrt=2531", "notes.ini: no program reads \"StandIn_SMTPPrt\"; did you mean StandIn_SMTPPort?"},
        {"RVL_UPDATE_HOTS=updates.acme.test",
         "notes.ini: no program reads \"RVL_UPDATE_HOTS\"; did you mean rvl_update_host?"},
        {"ServerNmae=Mail2/Acme", "notes.ini: no program reads \"ServerNmae\"; did you mean ServerName?"},
        {"NSF_HOOK=rvrouter", "notes.ini: no program reads \"NSF_HOOK\"; did you mean NSF_HOOKS?"},
        {"Name=names", "notes.ini: no program reads \"Name\"; did you mean Names?"},
        // A blank before the '=' is part of the name, and the quotes show it.
        {"StandIn_SMTPPort =25", "notes.ini: no program reads \"StandIn_SMTPPort \"; did you mean StandIn_SMTPPort?"},
        // The system's own prefix, close to nothing: named without a guess.
        {"StandIn_Colour=blue", "notes.ini: no program reads \"StandIn_Colour\""},
        {"rvl_spam_threshold=80", "notes.ini: no program reads \"rvl_spam_threshold\""},
        {"StandIn_\x1b[2J=1", "notes.ini: no program reads \"StandIn_\\x1B[2J\""},
        // A byte order mark, as an editor writes it before the first line, is no part of the name.
        {"\xEF\xBB\xBFStandIn_SMTPPrt=2531",
         "notes.ini: no program reads \"StandIn_SMTPPrt\"; did you mean StandIn_SMTPPort?"},
        // A known setting on a line without '=' sets nothing; the rest of the line (a password, say) is not shown.
        {"StandIn_SMTPMaxSize 1000", "notes.ini: a line names StandIn_SMTPMaxSize but has no \"=\": it sets nothing"},
        {"rvl_community_password: secret",
         "notes.ini: a line names rvl_community_password but has no \"=\": it sets nothing"},
        {"servername\tMail1/Acme", "notes.ini: a line names servername but has no \"=\": it sets nothing"},
        // A password keeps blanks at its ends, so they are named; its value never is.
        {"rvl_community_password=secret ",
         "notes.ini: the value of rvl_community_password ends with a blank or tab, which is part of it"},
        {"RVL_COMMUNITY_PASSWORD=\tsecret",
         "notes.ini: the value of RVL_COMMUNITY_PASSWORD starts with a blank or tab, which is part of it"},
        {"rvl_community_password= ",
         "notes.ini: the value of rvl_community_password starts and ends with a blank or tab, which is part of it"},
        {"rvl_community_password=se cret", ""},
        // Any other value is read without the blanks at its ends: nothing to name.
        {"ServerName=Mail1/Acme \t", ""},
        {"KitType 1", ""},
        {"This file was written by hand", ""},
        // Known names in any case, other programs' settings, comments and section lines are no slips.
        {"standin_smtpport=2525", ""},
        {"SERVERNAME=Mail1/Acme", ""},
        {"KitType=1", ""},
        {"Domain=Acme", ""},
        {"Ports=TCPIP", ""},
        {"ServerTasksAt1=Catalog", ""},
        {"MailServer=CN=Mail1/O=Acme", ""},
        {"; StandIn_SMTPPrt=2531", ""},
        {"[StandIn_SMTPPrt]", ""},
        {"=StandIn_SMTPPrt", ""},
    };
    for (const Case &c : cases) {
        const Lines expected = *c.slip == '\0' ? Lines{} : Lines{c.slip};
        EXPECT_EQ(host::SettingsCheck::Slips(With(c.line)), expected) << c.line;
    }
}

TEST(SettingsCheck, SaysWhenServerTasksStartsNoTaskOrNoListener) {
    const std::string none = "notes.ini: no ServerTasks: the server starts no task and takes no mail";
    struct Case {
        Lines lines;
        Lines slips;
    };
    const Case cases[] = {
        {{"[Notes]", "ServerName=Mail1/Acme"}, {none}},
        {{"ServerTasks="}, {none}},
        {{"ServerTasks= , "}, {none}},
        {{"ServerTasks=Router,nrvjobs"},
         {"notes.ini: ServerTasks \"Router,nrvjobs\" has no SMTP task: the server takes no mail by SMTP"}},
        {{"ServerTasks=Router, smtp ,nrvjobs"}, {}},
        {{"ServerTasks=SMTP,nrvjobs"},
         {"notes.ini: ServerTasks \"SMTP,nrvjobs\" has no Router task: the server takes mail by SMTP and delivers "
          "none"}},
        {{"ServerTasks=smtp, ROUTER"}, {}},
        // The first line of a name is the one read.
        {{"ServerTasks=Router,SMTP", "ServerTasks=Router"}, {}},
        {{"ServerTasks=Router", "ServerTasks=Router,SMTP"},
         {"notes.ini: ServerTasks \"Router\" has no SMTP task: the server takes no mail by SMTP"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::SettingsCheck::Slips(c.lines), c.slips) << ::testing::PrintToString(c.lines);
}

// The slips of one file come in its order, one line each, the missing tasks last.
TEST(SettingsCheck, EachSlipOfAFileIsOneLineInItsOrder) {
    const Lines lines = {"[Notes]", "ServerName=Mail1/Acme", "ServerTask=Router,SMTP", "StandIn_SMTPPrt=2531",
                         "rvl_comunity_password=secret"};
    EXPECT_EQ(host::SettingsCheck::Slips(lines),
              (Lines{"notes.ini: no program reads \"ServerTask\"; did you mean ServerTasks?",
                     "notes.ini: no program reads \"StandIn_SMTPPrt\"; did you mean StandIn_SMTPPort?",
                     "notes.ini: no program reads \"rvl_comunity_password\"; did you mean rvl_community_password?",
                     "notes.ini: no ServerTasks: the server starts no task and takes no mail"}));
}

} // namespace
