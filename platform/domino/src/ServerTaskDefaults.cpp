/* ServerTaskDefaults.cpp - the default server-task start and end: a process that loads no libraries.
 *
 * The definitions are weak; the server-task loader of the stand-in defines the strong ones, which replace
 * these at link time. They cannot fail. */
#include "Runtime.h"

namespace standin {

__attribute__((weak)) void OnServerTaskInit() {}
__attribute__((weak)) void OnServerTaskTerm() {}

} // namespace standin
