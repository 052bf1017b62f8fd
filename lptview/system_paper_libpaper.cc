/*
 * Takes the paper name from libpaper, copying the string before freeing it; null gives an empty
 * name.
 */
#include <paper.h>

#include <cstdlib>

#include "lptview/system_paper.h"

namespace lptview {

std::string systemPaperName() {
  paperinit();
  std::string name;
  if (char* found = systempapername()) {
    name = found;
    std::free(found);
  }
  paperdone();
  return name;
}

}  // namespace lptview
