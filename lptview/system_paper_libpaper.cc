#include <paper.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lptview/system_paper.h"

namespace lptview {

SystemPaper systemPaper() {
  if (const char* name = std::getenv("PAPERSIZE"); name && *name) return {name, "PAPERSIZE"};
  const char* conf = std::getenv("PAPERCONF");
  std::string file = conf && *conf ? conf : "/etc/papersize";
  // libpaper reads its file to the end, and crashes on one without an end such as /dev/zero:
  // only a regular file goes to it.
  struct stat info {};
  if (stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return {paperNameInFile(file), file};
  }
  paperinit();
  std::string name;
  if (char* found = systempapername()) {
    name = found;
    std::free(found);
  }
  paperdone();
  return {name, file};
}

}  // namespace lptview
