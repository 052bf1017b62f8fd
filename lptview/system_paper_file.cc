// Without libpaper: the same places it looks, in its order.
#include <cstdlib>

#include "lptview/system_paper.h"

namespace lptview {

SystemPaper systemPaper() {
  if (const char* name = std::getenv("PAPERSIZE"); name && *name) return {name, "PAPERSIZE"};
  const char* conf = std::getenv("PAPERCONF");
  std::string file = conf && *conf ? conf : "/etc/papersize";
  return {paperNameInFile(file), file};
}

}  // namespace lptview
