/*
 * Reads the system's details from uname; should that fail, the fields keep the defaults of OsInfo.
 */
#include "shell_services/os_info.h"

#include <sys/utsname.h>

namespace orvak::shell_services {

OsInfo os_info() {
  OsInfo info;
  struct utsname name {};
  if (uname(&name) == 0) {
    info.type = name.sysname;
    info.arch = name.machine;
    info.version = name.release;
    info.hostname = name.nodename;
  }
  return info;
}

}  // namespace orvak::shell_services
