/* TaskProgram.cpp - start-up, notes.ini, status texts and console lines of the stand-in's task programs. */
#include "TaskProgram.h"

#include <cstdio>

#include "domino/api.h"
#include "domino/standin.h"

namespace host {

bool StartTask(const char *program, int argc, char **argv) {
    if (const STATUS status = NotesInitExtended(argc, argv); status != NOERROR) {
        std::fprintf(stderr, "%s: %s\n", program, StatusText(status).c_str());
        return false;
    }
    return true;
}

std::string Ini(const char *name, const std::string &fallback) {
    char value[kIniValueSize] = {0};
    if (!OSGetEnvironmentString(name, value, sizeof value) || value[0] == '\0')
        return fallback;
    return value;
}

std::string StatusText(STATUS status) {
    char text[256] = {0};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    return text;
}

void Log(const std::string &line) {
    NSTANDIN_ConsoleLog(line.c_str());
}

} // namespace host
